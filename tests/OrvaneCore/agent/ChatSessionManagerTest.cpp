/*
 * Drives the chat session manager over HTTP against a local test server whose replies and event
 * streams each test scripts. A first message starts a session, polls its status until it is ready,
 * opens the event stream and posts the text; the events then build the reply until the turn ends,
 * and text sent meanwhile waits in a queue or comes back as unsent. The manager's timers run a
 * hundred times faster than real time, while the stream's silence limit does not. Later tests feed
 * events straight into a session, or check the message types alone.
 */
#include <memory>

#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QSettings>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTimer>

#include <gtest/gtest.h>

#include "InMemoryApiKeyStore.h"
#include "ManualClock.h"
#include "TestHttpServer.h"
#include "Wait.h"
#include "agent/ApiKeyCache.h"
#include "agent/ChatSessionManager.h"
#include "agent/StreamingChatService.h"
#include "base/Clock.h"

namespace
{

using Reply = TestHttpServer::Reply;
using Kind = ZarvoSSEEvent::Kind;

// These paths carry agent a and session s1. SetUp stores that agent in the settings and the
// scripted start reply hands out that session id, so the three have to change together.
const QByteArray kStartPath = "/agents/a/chat/start";
const QByteArray kStatusPath = "/agents/a/chat/s1/status";
const QByteArray kMessagePath = "/agents/a/chat/s1/message";
const QByteArray kRestartPath = "/agents/a/chat/s1/restart";
const QByteArray kEventsPath = "/events/sessions/s1/events";

// Puts both values into the JSON as they are, without escaping, so they must not hold quotes or
// backslashes.
QByteArray status(const char* text, const char* model = "")
{
    return QByteArray(R"({"sessionId":"s1","status":")") + text + R"(","model":")" + model + "\"}";
}

// A body that is missing or is not a JSON object gives an empty string rather than an error, so a
// comparison with the expected text fails instead.
QString messageOf(const TestHttpServer::Request& request)
{
    return QJsonDocument::fromJson(request.body).object().value(QStringLiteral("message")).toString();
}

// The order of the members matters: the service refers to the key cache, and the manager to the
// service, the cache and the clock. Members are destroyed in reverse, so the manager goes first,
// while what it uses still exists.
class ChatSessionManagerTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // A manager timer of 1 s fires after 10 ms of real time.
        clock.setTimerSpeedUp(100);
        // The manager is a member and so already exists when SetUp runs. The endpoint and agent
        // stored here still take effect because they are read when they are needed, not when the
        // manager is built.
        QSettings().setValue(QStringLiteral("aiEndpoint"), server.baseUrl());
        QSettings().setValue(QStringLiteral("chatAgentId"), QStringLiteral("a"));
        // setReply gives the standing answer to a request; queueReply, used in the tests, gives a
        // single answer that goes out before it.
        server.setReply("POST", kStartPath, Reply::json(200, R"({"sessionId":"s1","status":"starting"})"));
        server.setReply("GET", kStatusPath, Reply::json(200, status("ready", "m9")));
        server.setReply("POST", kMessagePath, Reply::json(200, R"({"status":"ok","sessionId":"s1"})"));
        server.setReply("POST", kRestartPath, Reply::json(200, R"({"sessionId":"s1","status":"starting"})"));
        // This reply stays open, so that a test can push events into it, close it or drop it.
        server.setReply("GET", kEventsPath, Reply::stream());
    }

    bool wait(const std::function<bool()>& condition) { return testsupport::waitUntil(condition); }

    // Lets `times` of a manager's interval pass on its sped-up clock, for a test that shows what does not happen
    // meanwhile.
    bool letPass(std::chrono::milliseconds interval, int times)
    {
        QTimer settle;
        settle.setSingleShot(true);
        // An interval of 1 s passed twice takes 20 ms here. Starting the timer before the spy
        // exists loses nothing, since its timeout is delivered from the event loop, which runs
        // inside the wait below.
        settle.start(clock.timerInterval(interval) * times);
        QSignalSpy settled(&settle, &QTimer::timeout);
        return settled.wait();
    }

    // Sends the first message: the session starts, turns ready, its stream opens and the message goes out.
    ChatSession* startWith(const QString& text)
    {
        manager.sendMessageWhenReady(text);
        // The post and the stream reach the server in no fixed order, so the helper waits for
        // both. It expects exactly one message post, which is why it is meant for the first
        // message of a test.
        EXPECT_TRUE(
            wait([&] { return server.requestsTo("POST", kMessagePath).size() == 1 && server.streamCount() == 1; }));
        return manager.activeSession();
    }

    int lastStream() const { return server.streamCount() - 1; }

    // Qt's HTTP layer now and then takes a connection reset after a whole chunk for the end of the body, and the
    // reply then finishes without an error: the turn ends all the same, but without the lost-connection message.
    // When the error does come, it is that message.
    void expectLostConnectionIfReported(ChatSession* session)
    {
        const QList<ChatMessage*> errors = ofRole(session, MessageRole::Error);
        if (!errors.isEmpty()) {
            EXPECT_TRUE(errors.last()->content().startsWith(QStringLiteral("SSE connection lost: ")));
        }
    }

    // Keeps the order of the session, so first() is the oldest message of the role and last() the
    // newest.
    QList<ChatMessage*> ofRole(ChatSession* session, MessageRole role)
    {
        QList<ChatMessage*> found;
        for (ChatMessage* m : session->messages()) {
            if (m->role() == role)
                found.append(m);
        }
        return found;
    }

    TestHttpServer server;
    ManualClock clock;
    InMemoryApiKeyStore keys { QStringLiteral("sk") };
    ApiKeyCache keyCache { keys };
    StreamingChatService service { keyCache };
    ChatSessionManager manager { service, keyCache, clock };
};

TEST_F(ChatSessionManagerTest, StartPollReadyStreamAndReply)
{
    // The first poll gets this queued answer and the second the standing ready, hence the two
    // status requests expected below.
    server.queueReply("GET", kStatusPath, Reply::json(200, status("starting")));
    ChatSession* session = startWith(QStringLiteral("  hello\n"));
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(server.requestsTo("GET", kStatusPath).size(), 2);
    EXPECT_FALSE(server.requestsTo("POST", kStartPath).first().hasBody);
    // The spaces and the line break around the text are gone by the time it is posted.
    EXPECT_EQ(messageOf(server.requestsTo("POST", kMessagePath).first()), QStringLiteral("hello"));
    EXPECT_EQ(session->title(), QStringLiteral("Chat 1"));
    EXPECT_EQ(session->agentId(), QStringLiteral("a"));
    // The model name comes from the status reply that reported ready.
    EXPECT_EQ(session->model(), QStringLiteral("m9"));
    EXPECT_EQ(session->status(), SessionStatus::Ready);
    EXPECT_FALSE(manager.queuedMessage());
    // The session counts as generating before the first event has come.
    EXPECT_TRUE(session->isGenerating());

    // The text before and after the tool call belongs to one reply: Hel and lo must end up in a
    // single assistant message, while the tool call is a message of its own that tool_end finds by
    // its id.
    server.sendEvent(0, R"({"type":"thinking","data":{"thinking":"hm"}})");
    server.sendEvent(0, R"({"type":"text_delta","data":{"content":"Hel"}})");
    server.sendEvent(0, R"({"type":"tool_start","data":{"name":"search","tool_call_id":"t1"}})");
    server.sendEvent(0, R"({"type":"tool_end","data":{"tool_call_id":"t1","result":"found"}})");
    server.sendEvent(0, R"({"type":"text_delta","data":{"content":"lo"}})");
    server.sendEvent(0, R"({"type":"turn_end"})");
    ASSERT_TRUE(wait([&] { return !session->isGenerating(); }));

    const auto assistant = ofRole(session, MessageRole::Assistant);
    ASSERT_EQ(assistant.size(), 1);
    EXPECT_EQ(assistant[0]->content(), QStringLiteral("Hello"));
    EXPECT_FALSE(assistant[0]->isStreaming());
    ASSERT_EQ(ofRole(session, MessageRole::Thinking).size(), 1);
    const auto tools = ofRole(session, MessageRole::ToolCall);
    ASSERT_EQ(tools.size(), 1);
    EXPECT_EQ(tools[0]->id(), QStringLiteral("t1"));
    EXPECT_EQ(tools[0]->toolStatus(), ToolCallStatus::Completed);
    EXPECT_EQ(tools[0]->toolResult(), QStringLiteral("found"));
}

TEST_F(ChatSessionManagerTest, AnEndedStreamIsReopenedForTheNextMessage)
{
    ChatSession* session = startWith(QStringLiteral("one"));
    server.sendEvent(0, R"({"type":"delta","text":"partial"})");
    // A normal close in the middle of a reply ends the turn instead of leaving "generating" on.
    server.closeStream(0);
    ASSERT_TRUE(wait([&] { return !session->isGenerating(); }));
    ASSERT_FALSE(ofRole(session, MessageRole::Assistant).isEmpty());
    EXPECT_FALSE(ofRole(session, MessageRole::Assistant).first()->isStreaming());

    // Sending reopens the stream that ended. Both the second stream and the second post are
    // awaited, as either can arrive first.
    manager.sendMessageWhenReady(QStringLiteral("two"));
    ASSERT_TRUE(wait([&] { return server.streamCount() == 2 && server.requestsTo("POST", kMessagePath).size() == 2; }));
    server.sendEvent(1, R"({"type":"delta","text":"second reply"})");
    server.sendEvent(1, R"({"type":"turn_end"})");
    ASSERT_TRUE(wait([&] { return !session->isGenerating(); }));
    EXPECT_EQ(ofRole(session, MessageRole::Assistant).last()->content(), QStringLiteral("second reply"));

    // A dropped connection: an error message ends the turn; the stream is open again for the next message (reopened
    // after the pause, or by the post if that comes first).
    manager.sendMessageWhenReady(QStringLiteral("three"));
    ASSERT_TRUE(wait([&] { return session->isGenerating(); }));
    // Qt's HTTP layer now and then sends the dropped stream's request once more on a new connection, a reply the
    // client has already given up; so the reopened stream is the one whose events the session takes.
    const int streamsBefore = server.streamCount();
    server.dropStream(1);
    ASSERT_TRUE(wait([&] { return !session->isGenerating(); }));
    expectLostConnectionIfReported(session);
    manager.sendMessageWhenReady(QStringLiteral("four"));
    ASSERT_TRUE(wait([&] { return server.requestsTo("POST", kMessagePath).size() == 4 && session->isGenerating(); }));
    // The condition runs again and again while waiting, so it also picks up streams that open
    // later; the set makes sure that a stream gets the events once. Starting at streamsBefore
    // leaves out the dropped stream and the one before it.
    QSet<int> answered;
    ASSERT_TRUE(wait([&] {
        for (int i = streamsBefore; i < server.streamCount(); ++i) {
            if (server.isStreamOpen(i) && !answered.contains(i)) {
                answered.insert(i);
                server.sendEvent(i, R"({"type":"delta","text":"fourth reply"})");
                server.sendEvent(i, R"({"type":"turn_end"})");
            }
        }
        return !session->isGenerating();
    }));
    EXPECT_EQ(ofRole(session, MessageRole::Assistant).last()->content(), QStringLiteral("fourth reply"));
}

TEST_F(ChatSessionManagerTest, ACompletedSessionIsRestartedBeforeTheMessage)
{
    ChatSession* session = startWith(QStringLiteral("one"));
    server.sendEvent(0, R"({"type":"session_complete"})");
    ASSERT_TRUE(wait([&] { return session->status() == SessionStatus::Completed; }));
    EXPECT_FALSE(session->isGenerating());

    // Forgets the requests of the first message, so the counts below belong to the second alone.
    server.clearRequests();
    manager.sendMessageWhenReady(QStringLiteral("after"));
    ASSERT_TRUE(wait([&] { return server.requestsTo("POST", kMessagePath).size() == 1; }));
    EXPECT_FALSE(manager.queuedMessage()) << "nothing is left waiting";
    QList<QByteArray> order;
    // The posts alone show the order; the status polls between them are checked separately.
    for (const auto& r : server.requests()) {
        if (r.method == "POST")
            order.append(r.target);
    }
    EXPECT_EQ(order, (QList<QByteArray> { kRestartPath, kMessagePath }));
    EXPECT_EQ(messageOf(server.requestsTo("POST", kMessagePath).first()), QStringLiteral("after"));
    EXPECT_FALSE(server.requestsTo("GET", kStatusPath).isEmpty()) << "the restart is polled";
}

TEST_F(ChatSessionManagerTest, WaitingMessagesAreKeptTogetherAndSentAfterTheTurn)
{
    ChatSession* session = startWith(QStringLiteral("one"));
    // The first reply is still open, so both texts wait and are joined with an empty line between
    // them.
    manager.sendMessageWhenReady(QStringLiteral("two"));
    manager.sendMessageWhenReady(QStringLiteral("three"));
    EXPECT_EQ(manager.queuedMessage(), QStringLiteral("two\n\nthree"));

    // An error event ends the turn while the connection stays up. The waiting text is not sent on
    // its own in that case, unlike after turn_end or a lost stream; it moves from the queue to the
    // unsent slot.
    server.sendEvent(0, R"({"type":"error","data":{"message":"model overloaded"}})");
    ASSERT_TRUE(wait([&] { return !session->isGenerating(); }));
    EXPECT_EQ(ofRole(session, MessageRole::Error).last()->content(), QStringLiteral("model overloaded"));
    // The stream stays open: the reply failed for good, and what waited behind it comes back.
    ASSERT_TRUE(wait([&] { return manager.unsentMessage().has_value(); }));
    EXPECT_EQ(manager.unsentMessage(), QStringLiteral("two\n\nthree"));
    EXPECT_FALSE(manager.queuedMessage());

    // The next message goes alone.
    manager.sendMessageWhenReady(QStringLiteral("four"));
    ASSERT_TRUE(wait([&] { return server.requestsTo("POST", kMessagePath).size() == 2; }));
    EXPECT_EQ(messageOf(server.requestsTo("POST", kMessagePath).last()), QStringLiteral("four"));

    // Queued behind the reply to four; this time the turn ends normally, so the text goes out by
    // itself.
    manager.sendMessageWhenReady(QStringLiteral("five"));
    server.sendEvent(0, R"({"type":"turn_end"})");
    ASSERT_TRUE(wait([&] { return !manager.queuedMessage(); }));
    ASSERT_TRUE(wait([&] { return server.requestsTo("POST", kMessagePath).size() == 3; }));
    EXPECT_EQ(messageOf(server.requestsTo("POST", kMessagePath).last()), QStringLiteral("five"));
}

TEST_F(ChatSessionManagerTest, StartFailuresShowTheirTexts)
{
    struct Row
    {
        int status;
        QString text;
    };
    // Both failures must leave no session behind, so the list is still empty after each round.
    for (const Row& row :
        { Row { 401, QStringLiteral("Failed to start session: Unauthorized (401) — check your API key") },
            Row { 404, QStringLiteral("Failed to start session: Not found (404) — check agent ID and endpoint") } }) {
        server.setReply("POST", kStartPath, Reply::json(row.status, "{}"));
        manager.createNewSession();
        ASSERT_TRUE(wait([&] { return !manager.isStartingSession(); }));
        EXPECT_EQ(manager.errorMessage(), row.text);
        EXPECT_TRUE(manager.sessions().isEmpty());
    }

    // Without a key nothing is sent: the error is there as soon as the call returns, and the text
    // is handed back as unsent instead of waiting in the queue.
    std::optional<bool> removed;
    keyCache.remove(&manager, [&](Expected<void, KeychainError> r) { removed = r.hasValue(); });
    ASSERT_TRUE(wait([&] { return removed == true; }));
    manager.sendMessageWhenReady(QStringLiteral("hi"));
    EXPECT_EQ(manager.errorMessage(), QStringLiteral("No API key configured. Open Settings to add one."));
    EXPECT_FALSE(manager.queuedMessage());
    EXPECT_EQ(manager.unsentMessage(), QStringLiteral("hi"));
    EXPECT_FALSE(manager.isStartingSession());
}

TEST_F(ChatSessionManagerTest, APollThatNeverSeesReadyGivesUp)
{
    // completed is neither ready nor failed, so the manager goes on asking until it has used up
    // its polls.
    server.setReply("GET", kStatusPath, Reply::json(200, status("completed")));
    manager.createNewSession();
    ASSERT_TRUE(wait([&] { return manager.errorMessage().has_value(); }));
    EXPECT_EQ(manager.errorMessage(), QStringLiteral("Session startup timed out"));
    EXPECT_EQ(server.requestsTo("GET", kStatusPath).size(), ChatSessionManager::kMaxStatusPolls);
    EXPECT_EQ(manager.activeSession()->status(), SessionStatus::Failed);

    // failed, in contrast, ends the polling. The unknown status in the start reply is taken as
    // starting, and the new session is placed ahead of the older one.
    server.setReply("GET", kStatusPath, Reply::json(200, status("failed")));
    server.setReply("POST", kStartPath, Reply::json(200, R"({"sessionId":"s1","status":"weird"})"));
    manager.createNewSession();
    ASSERT_TRUE(wait([&] { return manager.sessions().size() == 2; }));
    EXPECT_EQ(manager.sessions().first()->title(), QStringLiteral("Chat 2"));
    EXPECT_EQ(manager.sessions().first()->status(), SessionStatus::Starting);
    ASSERT_TRUE(wait([&] { return manager.errorMessage() == QStringLiteral("Session failed to start"); }));
}

// ---- A question that cannot go out comes back to the user, and goes out once when sent again

enum class Failure { NoKey, RefusedAddress, StartServerError, SessionFailsToStart, ReplyEndsInError, PostFails };

// One way in which a question fails to go out. The name becomes the end of the test's name, so it
// has to be unique and free of spaces and punctuation.
struct UnsentCase
{
    const char* name;
    Failure failure;
    QString error; ///< the start of what the chat shows: the manager's error, else the session's last error row
};

// Runs each test below once for each failure. sendIntoFailure sets up the cause and sends the
// question, shownError reads what the user would see, fixCause takes the cause away, and
// postsOfQuestion collects what reached the server.
class ChatUnsentTest : public ChatSessionManagerTest, public testing::WithParamInterface<UnsentCase>
{
protected:
    static inline const QString kQuestion = QStringLiteral("What did we decide about the launch?");

    /// Sends kQuestion so that the case's failure keeps it from going out.
    void sendIntoFailure()
    {
        switch (GetParam().failure) {
        // Waits for the removal to finish, so that the question meets a cache that knows there is
        // no key.
        case Failure::NoKey: {
            std::optional<bool> removed;
            keyCache.remove(&manager, [&](Expected<void, KeychainError> r) { removed = r.hasValue(); });
            ASSERT_TRUE(wait([&] { return removed == true; }));
            break;
        }
        case Failure::RefusedAddress: {
            // Listening and closing again gives a port number on which nothing answers, so
            // connecting to it is refused.
            QTcpServer closed;
            ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
            const quint16 port = closed.serverPort();
            closed.close();
            QSettings().setValue(QStringLiteral("aiEndpoint"), QStringLiteral("http://127.0.0.1:%1").arg(port));
            break;
        }
        case Failure::StartServerError:
            server.setReply("POST", kStartPath, Reply::json(500, "no agents"));
            break;
        case Failure::SessionFailsToStart:
            server.setReply("GET", kStatusPath, Reply::json(200, status("failed")));
            break;
        // This case needs a healthy session first. The question waits behind the reply to another
        // one, so the function returns without reaching the common send at the end.
        case Failure::ReplyEndsInError:
            // Typed while the reply to another question streams, which then fails.
            startWith(QStringLiteral("first"));
            manager.sendMessageWhenReady(kQuestion);
            server.sendEvent(0, R"({"type":"error","data":{"message":"model overloaded"}})");
            return;
        case Failure::PostFails:
            // Typed while the post of another question is under way, which the server then refuses.
            manager.createNewSession();
            // Readiness comes first: before it, the text would wait for the session instead of for
            // a post under way.
            ASSERT_TRUE(wait(
                [&] { return manager.activeSession() && manager.activeSession()->status() == SessionStatus::Ready; }));
            server.setReply("POST", kMessagePath, Reply::json(503, "busy"));
            manager.sendMessageWhenReady(QStringLiteral("first"));
            manager.sendMessageWhenReady(kQuestion);
            return;
        }
        manager.sendMessageWhenReady(kQuestion);
    }
    void fixCause()
    {
        switch (GetParam().failure) {
        case Failure::NoKey: {
            std::optional<bool> saved;
            keyCache.save(
                QStringLiteral("sk"), &manager, [&](Expected<void, KeychainError> r) { saved = r.hasValue(); });
            ASSERT_TRUE(wait([&] { return saved == true; }));
            break;
        }
        case Failure::RefusedAddress:
            QSettings().setValue(QStringLiteral("aiEndpoint"), server.baseUrl());
            break;
        case Failure::StartServerError:
            server.setReply("POST", kStartPath, Reply::json(200, R"({"sessionId":"s1","status":"starting"})"));
            break;
        case Failure::SessionFailsToStart:
            server.setReply("GET", kStatusPath, Reply::json(200, status("ready")));
            break;
        // The server's replies were never changed in this case, so there is nothing to put back.
        case Failure::ReplyEndsInError:
            break;
        case Failure::PostFails:
            server.setReply("POST", kMessagePath, Reply::json(200, R"({"status":"ok","sessionId":"s1"})"));
            break;
        }
    }
    QString shownError()
    {
        // A session's last error row wins over the manager's error. Failures before a session
        // exists, such as a missing key, have no row and fall back to the manager's text.
        ChatSession* session = manager.activeSession();
        if (session && !ofRole(session, MessageRole::Error).isEmpty())
            return ofRole(session, MessageRole::Error).last()->content();
        return manager.errorMessage().value_or(QString());
    }
    /// The posts whose message holds the question.
    QStringList postsOfQuestion() const
    {
        QStringList found;
        for (const TestHttpServer::Request& request : server.requestsTo("POST", kMessagePath)) {
            // Looks for the question inside the text, so a post that joined it with another
            // message is found too and makes the exact comparison in the tests fail.
            if (messageOf(request).contains(kQuestion))
                found.append(messageOf(request));
        }
        return found;
    }
};

TEST_P(ChatUnsentTest, TheQuestionComesBackUnsentAndARetryAfterTheFixSendsItOnce)
{
    sendIntoFailure();
    // The error text alone is not enough: the failed start must be over as well before the retry
    // begins.
    ASSERT_TRUE(wait([&] { return !shownError().isEmpty() && !manager.isStartingSession(); }));
    EXPECT_TRUE(shownError().startsWith(GetParam().error)) << shownError().toStdString();
    ASSERT_TRUE(wait([&] { return manager.unsentMessage().has_value(); }));
    EXPECT_EQ(manager.unsentMessage(), kQuestion);
    EXPECT_FALSE(manager.queuedMessage()) << "nothing is left to go out unseen with a later message";
    EXPECT_TRUE(postsOfQuestion().isEmpty());

    fixCause();
    manager.resendUnsentMessage();
    // Resending empties the unsent slot at once, before the server has seen the post.
    EXPECT_FALSE(manager.unsentMessage());
    ASSERT_TRUE(wait([&] { return !postsOfQuestion().isEmpty(); }));
    // Long enough for a second post (a waiting copy, a restart's) to arrive.
    ASSERT_TRUE(letPass(ChatSessionManager::kRestartSettle, 2));
    // One entry equal to the question means it went out once and with no other text joined to it.
    EXPECT_EQ(postsOfQuestion(), QStringList { kQuestion });
    EXPECT_FALSE(manager.unsentMessage());
    EXPECT_FALSE(manager.queuedMessage());
}

// The user who saw the failure types the question again once the cause is fixed: the server gets it once, with
// nothing left waiting from the first attempt.
TEST_P(ChatUnsentTest, RetypingTheQuestionAfterTheFixSendsItOnce)
{
    sendIntoFailure();
    ASSERT_TRUE(wait([&] { return !shownError().isEmpty() && !manager.isStartingSession(); }));
    EXPECT_TRUE(shownError().startsWith(GetParam().error)) << shownError().toStdString();
    testsupport::drainEvents();

    fixCause();
    // The copy from the first attempt may still be in the unsent slot; it must not be joined to
    // the text typed now.
    manager.sendMessageWhenReady(kQuestion);
    ASSERT_TRUE(wait([&] { return !postsOfQuestion().isEmpty(); }));
    ASSERT_TRUE(letPass(ChatSessionManager::kRestartSettle, 2));
    EXPECT_EQ(postsOfQuestion(), QStringList { kQuestion }) << postsOfQuestion().join(u'|').toStdString();
    EXPECT_FALSE(manager.queuedMessage());
}

// The expected texts are compared as beginnings. For the refused address the rest is the network
// layer's own wording, so the text stops at the colon.
INSTANTIATE_TEST_SUITE_P(Failures, ChatUnsentTest,
    testing::Values(
        UnsentCase { "NoKey", Failure::NoKey, QStringLiteral("No API key configured. Open Settings to add one.") },
        UnsentCase { "RefusedAddress", Failure::RefusedAddress, QStringLiteral("Failed to start session: ") },
        UnsentCase { "StartServerError", Failure::StartServerError,
            QStringLiteral("Failed to start session: HTTP 500: no agents") },
        UnsentCase { "SessionFailsToStart", Failure::SessionFailsToStart, QStringLiteral("Session failed to start") },
        UnsentCase { "ReplyEndsInError", Failure::ReplyEndsInError, QStringLiteral("model overloaded") },
        UnsentCase { "PostFails", Failure::PostFails, QStringLiteral("HTTP 503: busy") }),
    [](const testing::TestParamInfo<UnsentCase>& info) { return std::string(info.param.name); });

TEST_F(ChatSessionManagerTest, UnsentQuestionsAreKeptTogetherUntilTakenBack)
{
    std::optional<bool> removed;
    keyCache.remove(&manager, [&](Expected<void, KeychainError> r) { removed = r.hasValue(); });
    ASSERT_TRUE(wait([&] { return removed == true; }));
    // The spy starts after the key is gone, so its count covers just the two sends: one change for
    // each text added.
    QSignalSpy changes(&manager, &ChatSessionManager::unsentMessageChanged);
    manager.sendMessageWhenReady(QStringLiteral("one"));
    manager.sendMessageWhenReady(QStringLiteral("two"));
    EXPECT_EQ(manager.unsentMessage(), QStringLiteral("one\n\ntwo"));
    EXPECT_EQ(changes.count(), 2);
    EXPECT_EQ(manager.takeUnsentMessage(), QStringLiteral("one\n\ntwo"));
    EXPECT_FALSE(manager.unsentMessage());
    // Taking the text empties the slot, so a second take gets nothing and the resend has nothing
    // to post.
    EXPECT_FALSE(manager.takeUnsentMessage());
    manager.resendUnsentMessage();
    EXPECT_TRUE(server.requests().isEmpty()) << "nothing to resend sends nothing";
}

TEST_F(ChatSessionManagerTest, AWaitingMessageGoesOutWhenTheStreamEndsMidReply)
{
    ChatSession* session = startWith(QStringLiteral("one"));
    server.sendEvent(0, R"({"type":"delta","text":"partial"})");
    manager.sendMessageWhenReady(QStringLiteral("two"));
    ASSERT_EQ(manager.queuedMessage(), QStringLiteral("two"));
    // A stream that closes in the middle of a reply ends the turn, and the waiting text is then
    // posted without help from the user. That differs from an error event, which hands the waiting
    // text back as unsent.
    server.closeStream(0);
    ASSERT_TRUE(wait([&] { return server.requestsTo("POST", kMessagePath).size() == 2; }));
    EXPECT_EQ(messageOf(server.requestsTo("POST", kMessagePath).last()), QStringLiteral("two"));
    EXPECT_FALSE(manager.queuedMessage());
    // True again because of the second message, not left over from the first.
    EXPECT_TRUE(session->isGenerating());
    // The stream reads on its own thread, so the reopened one reaches the server a little later.
    ASSERT_TRUE(wait([&] { return server.streamCount() == 2; })) << "the post reopened the stream";

    // A lost connection: its error ends the reply, then the waiting text goes out.
    server.sendEvent(1, R"({"type":"delta","text":"partial"})");
    manager.sendMessageWhenReady(QStringLiteral("three"));
    ASSERT_EQ(manager.queuedMessage(), QStringLiteral("three"));
    server.dropStream(1);
    ASSERT_TRUE(wait([&] { return server.requestsTo("POST", kMessagePath).size() == 3; }));
    EXPECT_EQ(messageOf(server.requestsTo("POST", kMessagePath).last()), QStringLiteral("three"));
    expectLostConnectionIfReported(session);
    // Qt's HTTP layer may send the dropped stream's request once more on a new connection (see above), so the
    // reopened stream is the third or the fourth the server sees.
    EXPECT_TRUE(wait([&] { return server.streamCount() >= 3; }));
}

// ---- The stream's silence limit, shortened here from its 90 s; it runs on the real clock

class ChatQuietStreamTest : public ChatSessionManagerTest
{
protected:
    // Long enough that a loaded machine answers well within it.
    static constexpr std::chrono::milliseconds kLimit { 800 };

    void SetUp() override
    {
        ChatSessionManagerTest::SetUp();
        // The limit is set before any test opens a stream, so the first one already runs with it.
        service.setSSEIdleTimeout(kLimit);
    }
    /// Lets the real clock run for `span`.
    static void idle(std::chrono::milliseconds span)
    {
        // The condition never holds, so the wait lasts the whole span.
        testsupport::waitUntil([] { return false; }, span);
    }
    /// Answers the events on every open stream from `from` on, once each, until the turn has ended: the stream the
    /// session follows is among them (Qt's HTTP layer may have sent a dropped stream's request once more).
    bool answerOnOpenStreams(int from, ChatSession* session, const QList<QByteArray>& events)
    {
        // Remembers the streams already answered, because the condition is evaluated many times
        // and a repeated event would double the text.
        QSet<int> answered;
        return wait([&] {
            for (int i = from; i < server.streamCount(); ++i) {
                if (server.isStreamOpen(i) && !answered.contains(i)) {
                    answered.insert(i);
                    for (const QByteArray& event : events)
                        server.sendEvent(i, event);
                }
            }
            return !session->isGenerating();
        });
    }
};

TEST_F(ChatQuietStreamTest, BetweenRepliesAQuietStreamStaysOpenAndADroppedOneIsReopenedQuietly)
{
    ChatSession* session = startWith(QStringLiteral("hello"));
    server.sendEvent(0, R"({"type":"text_delta","data":{"content":"Hi there"}})");
    server.sendEvent(0, R"({"type":"turn_end"})");
    ASSERT_TRUE(wait([&] { return !session->isGenerating(); }));

    // The user reads for several limits; the server sends nothing, not even heartbeats.
    idle(kLimit * 3);
    // 2.4 s have passed against a limit of 0.8 s. With no reply awaited, silence is not taken for
    // a lost connection: no error, and still the first stream.
    EXPECT_TRUE(ofRole(session, MessageRole::Error).isEmpty());
    EXPECT_TRUE(server.isStreamOpen(0));
    EXPECT_EQ(server.streamCount(), 1);

    // The connection is lost between replies: the stream comes back without a word and without a message.
    server.dropStream(0);
    ASSERT_TRUE(wait([&] { return server.streamCount() >= 2; }));
    testsupport::drainEvents();
    // Reopening a stream must not post the earlier message again.
    EXPECT_EQ(server.requestsTo("POST", kMessagePath).size(), 1);
    EXPECT_TRUE(ofRole(session, MessageRole::Error).isEmpty());
    EXPECT_FALSE(manager.errorMessage());
    EXPECT_EQ(server.streamRequest(server.streamCount() - 1).target, kEventsPath);

    // The next question is answered on it.
    const int from = 1;
    manager.sendMessageWhenReady(QStringLiteral("next"));
    ASSERT_TRUE(wait([&] { return server.requestsTo("POST", kMessagePath).size() == 2; }));
    // Number 0 is the dropped stream, so answering starts at 1.
    ASSERT_TRUE(answerOnOpenStreams(
        from, session, { R"({"type":"text_delta","data":{"content":"again"}})", R"({"type":"turn_end"})" }));
    EXPECT_EQ(ofRole(session, MessageRole::Assistant).last()->content(), QStringLiteral("again"));
    EXPECT_TRUE(ofRole(session, MessageRole::Error).isEmpty());
}

// A server that refuses the stream between replies is asked again less and less often, and never in a word to the
// user; once it takes the stream again, the stream is back.
TEST_F(ChatQuietStreamTest, AStreamRefusedBetweenRepliesIsTriedAgainLessAndLessOften)
{
    ChatSession* session = startWith(QStringLiteral("hello"));
    server.sendEvent(0, R"({"type":"turn_end"})");
    ASSERT_TRUE(wait([&] { return !session->isGenerating(); }));
    // The refusal is in place before the stream closes, so the first attempt to reconnect already
    // meets it.
    server.setReply("GET", kEventsPath, Reply::json(503, "busy"));
    server.closeStream(0);
    // The pauses double from kReconnectDelay: 1 + 2 + 4 + ... s to 60 s, a hundredth of that on this clock.
    idle(std::chrono::milliseconds(1500));
    // 1500 ms are 150 s on the manager's clock. Pauses of 1, 2, 4, 8, 16, 32 and 60 s add up to
    // 123 s, which makes about seven tries; the bounds leave room for slow answers. One request is
    // taken off for the stream opened at the start.
    const qsizetype tries = server.requestsTo("GET", kEventsPath).size() - 1;
    EXPECT_GE(tries, 4);
    EXPECT_LE(tries, 10);
    EXPECT_TRUE(ofRole(session, MessageRole::Error).isEmpty());
    EXPECT_FALSE(manager.errorMessage());

    server.setReply("GET", kEventsPath, Reply::stream());
    ASSERT_TRUE(wait([&] { return server.streamCount() == 2 && server.isStreamOpen(1); }));
    // An event that changes the session proves that it follows the reopened stream, beyond the
    // stream being open on the server.
    server.sendEvent(1, R"({"type":"status_changed","data":{"newStatus":"running"}})");
    ASSERT_TRUE(wait([&] { return session->status() == SessionStatus::Running; }));
}

TEST_F(ChatQuietStreamTest, ALongToolCallIsWaitedForButASilentServerStillEndsTheReply)
{
    ChatSession* session = startWith(QStringLiteral("run the report"));
    server.sendEvent(0, R"({"type":"tool_start","data":{"name":"report","tool_call_id":"t1"}})");
    ASSERT_TRUE(wait([&] { return !ofRole(session, MessageRole::ToolCall).isEmpty(); }));
    // The tool runs for several limits without a byte on the stream.
    idle(kLimit * 3);
    // The silence limit is suspended while a tool is running: three limits without a byte leave
    // the reply open and the stream connected.
    EXPECT_TRUE(session->isGenerating());
    EXPECT_TRUE(ofRole(session, MessageRole::Error).isEmpty());
    EXPECT_TRUE(server.isStreamOpen(0));

    server.sendEvent(0, R"({"type":"tool_end","data":{"tool_call_id":"t1","result":"done"}})");
    server.sendEvent(0, R"({"type":"text_delta","data":{"content":"the answer"}})");
    server.sendEvent(0, R"({"type":"turn_end"})");
    ASSERT_TRUE(wait([&] { return !ofRole(session, MessageRole::Assistant).isEmpty() && !session->isGenerating(); }));
    EXPECT_EQ(ofRole(session, MessageRole::Assistant).last()->content(), QStringLiteral("the answer"));
    EXPECT_EQ(ofRole(session, MessageRole::ToolCall).first()->toolStatus(), ToolCallStatus::Completed);
    EXPECT_TRUE(ofRole(session, MessageRole::Error).isEmpty());

    // A reply awaited with nothing from the server still counts as lost after the limit.
    const QString lost = QStringLiteral("SSE connection lost: no data from the server for 0.8 s");
    manager.sendMessageWhenReady(QStringLiteral("and then?"));
    ASSERT_TRUE(wait([&] { return session->isGenerating(); }));
    // The server sends nothing here, so it is the silence limit that ends this reply. The 0.8 s in
    // the text is kLimit.
    ASSERT_TRUE(wait([&] { return !session->isGenerating(); }));
    ASSERT_EQ(ofRole(session, MessageRole::Error).size(), 1);
    EXPECT_EQ(ofRole(session, MessageRole::Error).last()->content(), lost);

    // So does a silence after a tool has ended (on the stream reopened meanwhile).
    ASSERT_TRUE(wait([&] { return !server.isStreamOpen(0) && server.streamCount() == 2 && server.isStreamOpen(1); }));
    // Stream 0 is closed and stream 1 open by now, so the events below go to the stream the
    // session listens to.
    manager.sendMessageWhenReady(QStringLiteral("once more"));
    ASSERT_TRUE(wait([&] { return server.requestsTo("POST", kMessagePath).size() == 3; }));
    server.sendEvent(1, R"({"type":"tool_start","data":{"name":"report","tool_call_id":"t2"}})");
    // With the tool over, the limit counts again, and the missing turn_end makes the reply end in
    // the same error. The tool call itself stays completed.
    server.sendEvent(1, R"({"type":"tool_end","data":{"tool_call_id":"t2"}})");
    ASSERT_TRUE(wait([&] { return ofRole(session, MessageRole::ToolCall).size() == 2; }));
    ASSERT_TRUE(wait([&] { return !session->isGenerating(); }));
    EXPECT_EQ(ofRole(session, MessageRole::ToolCall).last()->toolStatus(), ToolCallStatus::Completed);
    ASSERT_EQ(ofRole(session, MessageRole::Error).size(), 2);
    EXPECT_EQ(ofRole(session, MessageRole::Error).last()->content(), lost);
}

TEST_F(ChatSessionManagerTest, StopEndsTheReplyAtOnceAndTellsTheServer)
{
    const QByteArray stopPath = "/agents/a/chat/s1/stop";
    // The server refuses the stop, which must not reach the user: the reply has already ended on
    // the client's side.
    server.setReply("POST", stopPath, Reply::json(500, "{}"));
    ChatSession* session = startWith(QStringLiteral("one"));
    server.sendEvent(0, R"({"type":"delta","text":"partial"})");
    ASSERT_TRUE(wait([&] { return !ofRole(session, MessageRole::Assistant).isEmpty(); }));
    manager.sendMessageWhenReady(QStringLiteral("later"));

    manager.stopResponse();
    // Checked without waiting: stopping ends the reply in the manager and does not depend on the
    // server's answer.
    EXPECT_FALSE(session->isGenerating());
    EXPECT_FALSE(ofRole(session, MessageRole::Assistant).last()->isStreaming());
    EXPECT_EQ(manager.queuedMessage(), QStringLiteral("later")) << "the waiting slot is not touched";
    ASSERT_TRUE(wait([&] { return server.requestsTo("POST", stopPath).size() == 1; }));
    EXPECT_FALSE(server.requestsTo("POST", stopPath).first().hasBody);
    testsupport::drainEvents();
    EXPECT_EQ(session->status(), SessionStatus::Ready);
    EXPECT_FALSE(manager.errorMessage()) << "a failed stop is only a diagnostic";
    EXPECT_TRUE(ofRole(session, MessageRole::Error).isEmpty());
}

// A reply that never ends is held to the streamed-text cap: what passes it is not kept, the server is told to stop,
// an error row says why, and nothing more of that turn becomes a message until it ends.
TEST_F(ChatSessionManagerTest, AnEndlessReplyStopsAtTheCap)
{
    server.setReply("POST", "/agents/a/chat/s1/stop", Reply::json(200, R"({"status":"ok"})"));
    ChatSession* session = startWith(QStringLiteral("go on"));
    ASSERT_NE(session, nullptr);
    const QByteArray piece
        = R"({"type":"text_delta","data":{"content":")" + QByteArray("word ").repeated(20'000) + "\"}}";
    // A piece is 20,000 times the five characters of the word and its space, so 100,000. With a
    // cap of 1,000,000 that makes 10 + 5 = 15 pieces, five more than fit.
    const int kPieces = static_cast<int>(StreamingChatService::kMaxStreamedTextLength / 100'000) + 5;
    for (int i = 0; i < kPieces; ++i)
        server.sendEvent(0, piece);
    ASSERT_TRUE(wait([&] { return !ofRole(session, MessageRole::Error).isEmpty(); }));
    EXPECT_EQ(
        ofRole(session, MessageRole::Error).last()->content(), QStringLiteral("Reply stopped at 1,000,000 characters"));
    EXPECT_FALSE(session->isGenerating());
    ASSERT_TRUE(wait([&] { return !server.requestsTo("POST", "/agents/a/chat/s1/stop").isEmpty(); }));

    // The rest of the endless turn is dropped; its end lets the next reply in.
    server.sendEvent(0, piece);
    server.sendEvent(0, R"({"type":"turn_end"})");
    server.sendEvent(0, R"({"type":"text_delta","data":{"content":"next"}})");
    // Had the late piece been kept, there would be a message more or the first one would be
    // longer. The turn_end closes the stopped turn, so next starts a second reply.
    ASSERT_TRUE(wait([&] { return ofRole(session, MessageRole::Assistant).size() == 2; }));
    const QList<ChatMessage*> replies = ofRole(session, MessageRole::Assistant);
    EXPECT_EQ(replies.first()->content().size(), StreamingChatService::kMaxStreamedTextLength);
    EXPECT_FALSE(replies.first()->isStreaming());
    EXPECT_EQ(replies.last()->content(), QStringLiteral("next"));
}

TEST_F(ChatSessionManagerTest, WithoutAnActiveSessionStopAndModelChangesSendNothing)
{
    // Both calls need a session to name in the request, so without one they return without a
    // request.
    manager.stopResponse();
    manager.updateModel(QStringLiteral("m2"));
    testsupport::drainEvents();
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(ChatSessionManagerTest, UpdateModelSetsItAtOnceAndTellsTheServer)
{
    // The name goes into the query percent-encoded: the slash becomes %2F and the space %20.
    const QByteArray modelPath = "/agents/a/chat/s1/model?model=gpt%2F5%20mini";
    server.setReply("PATCH", modelPath, Reply::json(200, ""));
    ChatSession* session = startWith(QStringLiteral("one"));
    manager.updateModel(QStringLiteral("gpt/5 mini"));
    // The session shows the new model before the server has answered.
    EXPECT_EQ(session->model(), QStringLiteral("gpt/5 mini"));
    ASSERT_TRUE(wait([&] { return server.requestsTo("PATCH", modelPath).size() == 1; }));
    EXPECT_FALSE(server.requestsTo("PATCH", modelPath).first().hasBody);
}

TEST_F(ChatSessionManagerTest, SwitchingFollowsOnlyALiveSession)
{
    ChatSession* first = startWith(QStringLiteral("one"));
    // A second session whose start fails on the server.
    server.queueReply("POST", kStartPath, Reply::json(200, R"({"sessionId":"s2","status":"starting"})"));
    // The start reply for s2 is queued once. Its status is failed, so it does not become ready and
    // opens no stream: the count stays at 1.
    server.setReply("GET", "/agents/a/chat/s2/status", Reply::json(200, R"({"sessionId":"s2","status":"failed"})"));
    manager.createNewSession();
    ASSERT_TRUE(wait([&] { return manager.errorMessage() == QStringLiteral("Session failed to start"); }));
    ChatSession* failed = manager.activeSession();
    ASSERT_EQ(failed->id(), QStringLiteral("s2"));
    EXPECT_EQ(failed->status(), SessionStatus::Failed);
    EXPECT_EQ(server.streamCount(), 1);

    QSignalSpy activeChanges(&manager, &ChatSessionManager::activeSessionChanged);
    manager.switchToSession(first);
    EXPECT_EQ(manager.activeSession(), first);
    // By now the first stream is closed and a second one, again for s1, is open.
    ASSERT_TRUE(wait([&] { return server.streamCount() == 2 && !server.isStreamOpen(0); }));
    EXPECT_EQ(server.streamRequest(1).target, kEventsPath);

    manager.switchToSession(first);
    EXPECT_EQ(activeChanges.count(), 1) << "switching to the active session does nothing";

    // The failed session gets no stream; the one followed before is closed.
    manager.switchToSession(failed);
    EXPECT_EQ(manager.activeSession(), failed);
    ASSERT_TRUE(wait([&] { return !server.isStreamOpen(1); }));
    testsupport::drainEvents();
    EXPECT_EQ(server.streamCount(), 2);

    // Back to the running one: its stream is reconnected and its events apply to it again.
    manager.switchToSession(first);
    ASSERT_TRUE(wait([&] { return server.streamCount() == 3; }));
    // Streams are numbered in the order they opened, so the third one is number 2.
    server.sendEvent(2, R"({"type":"delta","text":"again"})");
    ASSERT_TRUE(wait([&] { return !ofRole(first, MessageRole::Assistant).isEmpty(); }));
    EXPECT_EQ(ofRole(first, MessageRole::Assistant).last()->content(), QStringLiteral("again"));
}

TEST_F(ChatSessionManagerTest, ProvidersAreFilteredToTheConfiguredOnes)
{
    // p2 is not configured and must go; p3 is configured but switched off and must stay, so
    // enabled plays no part in the filter.
    const QByteArray providers
        = R"([{"providerId":"p1","name":"One","description":"","configured":true,"enabled":true,"models":[]},)"
          R"({"providerId":"p2","name":"Two","description":"","configured":false,"enabled":true,"models":[]},)"
          R"({"providerId":"p3","name":"Three","description":"","configured":true,"enabled":false,"models":[]}])";
    server.setReply("GET", "/settings/providers", Reply::json(200, providers));
    QSignalSpy loading(&manager, &ChatSessionManager::isLoadingProvidersChanged);
    manager.loadProviders();
    // The second call comes while the first load is under way and is ignored. The two signals
    // counted below are the start and the end of that one load.
    manager.loadProviders();
    EXPECT_TRUE(manager.isLoadingProviders());
    ASSERT_TRUE(wait([&] { return !manager.isLoadingProviders(); }));
    EXPECT_EQ(loading.count(), 2);
    EXPECT_EQ(server.requestsTo("GET", "/settings/providers").size(), 1) << "one load at a time";
    QStringList ids;
    for (const ModelProvider& provider : manager.providers())
        ids.append(provider.providerId);
    EXPECT_EQ(ids, (QStringList { QStringLiteral("p1"), QStringLiteral("p3") }));

    // A failed load keeps the list it had.
    server.setReply("GET", "/settings/providers", Reply::json(500, "{}"));
    manager.loadProviders();
    ASSERT_TRUE(wait([&] { return server.requestsTo("GET", "/settings/providers").size() == 2; }));
    ASSERT_TRUE(wait([&] { return !manager.isLoadingProviders(); }));
    EXPECT_EQ(manager.providers().size(), 2);
}

TEST_F(ChatSessionManagerTest, ProviderModelsAreFetchedOnce)
{
    const QByteArray path = "/settings/providers/p1/models";
    // The first request gets this failure, later ones the standing list. With the third call
    // answered from memory, that makes two requests in total.
    server.queueReply("GET", path, Reply::json(500, "{}"));
    server.setReply("GET", path, Reply::json(200, R"({"models":[{"id":"x","name":"X"}],"source":"api"})"));
    manager.loadModelsForProvider(QStringLiteral("p1"));
    ASSERT_TRUE(wait([&] { return server.requestsTo("GET", path).size() == 1; }));
    testsupport::drainEvents();
    EXPECT_FALSE(manager.providerModels().contains(QStringLiteral("p1"))) << "a failure is not kept";

    QSignalSpy changes(&manager, &ChatSessionManager::providerModelsChanged);
    manager.loadModelsForProvider(QStringLiteral("p1"));
    ASSERT_TRUE(changes.wait());
    ASSERT_EQ(manager.providerModels().value(QStringLiteral("p1")).size(), 1);
    EXPECT_EQ(manager.providerModels().value(QStringLiteral("p1")).first().id, QStringLiteral("x"));

    manager.loadModelsForProvider(QStringLiteral("p1"));
    testsupport::drainEvents();
    EXPECT_EQ(server.requestsTo("GET", path).size(), 2) << "known models are not fetched again";
}

TEST_F(ChatSessionManagerTest, CleanupStopsTheStreamAndThePollButKeepsTheSessions)
{
    ChatSession* session = startWith(QStringLiteral("one"));
    manager.sendMessageWhenReady(QStringLiteral("waiting"));
    // cleanup closes the stream without treating it as an ended turn, so the waiting text stays in
    // the queue.
    manager.cleanup();
    ASSERT_TRUE(wait([&] { return !server.isStreamOpen(0); }));
    // Sent into a closed stream: a late event must not reach the session.
    server.sendEvent(0, R"({"type":"delta","text":"late"})");
    testsupport::drainEvents();
    EXPECT_TRUE(ofRole(session, MessageRole::Assistant).isEmpty());
    EXPECT_EQ(manager.sessions().size(), 1);
    EXPECT_EQ(manager.activeSession(), session);
    EXPECT_EQ(manager.queuedMessage(), QStringLiteral("waiting"));

    // A session that stays starting: its poll ends with cleanup.
    server.queueReply("POST", kStartPath, Reply::json(200, R"({"sessionId":"s2","status":"starting"})"));
    const QByteArray s2Status = "/agents/a/chat/s2/status";
    server.setReply("GET", s2Status, Reply::json(200, R"({"sessionId":"s2","status":"starting"})"));
    manager.createNewSession();
    ASSERT_TRUE(wait([&] { return server.requestsTo("GET", s2Status).size() >= 1; }));
    manager.cleanup();
    const qsizetype polls = server.requestsTo("GET", s2Status).size();
    // Longer than several poll intervals.
    ASSERT_TRUE(letPass(ChatSessionManager::kPollInterval, 5));
    EXPECT_LE(server.requestsTo("GET", s2Status).size(), polls + 1) << "at most the request already under way";
    EXPECT_FALSE(manager.errorMessage());
}

TEST_F(ChatSessionManagerTest, DeletingTheManagerWithARequestOutstandingRunsNoCallback)
{
    // The start is answered with headers and a body that never comes.
    server.setReply("POST", kStartPath, Reply::stream());
    // The test owns this manager, so it can delete it while the service, the key cache and the
    // clock it was given live on.
    auto doomed = std::make_unique<ChatSessionManager>(service, keyCache, clock);
    doomed->createNewSession();
    ASSERT_TRUE(wait([&] { return server.streamCount() == 1; }));
    doomed.reset();
    ASSERT_TRUE(wait([&] { return !server.isStreamOpen(0); })) << "the request is cancelled";
    // Gives a late callback the chance to run; it would touch the deleted manager.
    testsupport::drainEvents();
}

// Event handling on a session of its own, without a server.
class ChatEventTest : public ChatSessionManagerTest
{
protected:
    // Takes the event through the real parser, so the JSON in these tests has the form the stream
    // delivers, and hands it to the manager directly.
    void send(const char* json)
    {
        const auto event = ZarvoSSEEvent::parse(QString::fromUtf8(json));
        ASSERT_TRUE(event) << json;
        manager.handleEvent(*event, &session);
    }

    // Lives in the fixture and is not in the manager's list. It is ready but not generating, and a
    // test that needs a running reply sets that itself.
    ChatSession session { QStringLiteral("s1"), QStringLiteral("a"), QStringLiteral("Chat 1"),
        QStringLiteral("default"), SessionStatus::Ready, {}, QDateTime() };
};

TEST_F(ChatEventTest, RefreshesAreCoalesced)
{
    QSignalSpy notices(&session, &ChatSession::changed);
    // The first delta creates the message, which is announced at once. The other 49 append to it
    // and share one delayed notice, so 50 events cause two signals and no text is lost.
    for (int i = 0; i < 50; ++i)
        send(R"({"type":"delta","text":"x"})");
    EXPECT_EQ(notices.count(), 1) << "only the new message announced itself";
    ASSERT_TRUE(wait([&] { return notices.count() == 2; }));
    testsupport::drainEvents();
    EXPECT_EQ(notices.count(), 2);
    EXPECT_EQ(ofRole(&session, MessageRole::Assistant).first()->content(), QString(50, u'x'));
}

TEST_F(ChatEventTest, ToolCallsThinkingStepsAndStatus)
{
    send(R"({"type":"thinking","thinking":"a"})");
    send(R"({"type":"tool_start","data":{"name":"one"}})");
    send(R"({"type":"tool_start","data":{"name":"two"}})");
    // No running call has this id, and the calls were started without ids. The end then goes to
    // the newest running call, two, while one keeps running.
    send(R"({"type":"tool_end","data":{"tool_call_id":"nobody"}})");
    const auto tools = ofRole(&session, MessageRole::ToolCall);
    EXPECT_EQ(tools[0]->toolStatus(), ToolCallStatus::Running);
    EXPECT_EQ(tools[1]->toolStatus(), ToolCallStatus::Completed) << "the newest running call";
    // The text may sit in the field thinking or in data under text, and new thinking goes on in
    // the existing message even with tool calls in between.
    send(R"({"type":"thinking","data":{"text":"b"}})");
    EXPECT_EQ(ofRole(&session, MessageRole::Thinking).size(), 1);
    const QString thinking = ofRole(&session, MessageRole::Thinking).first()->content();
    EXPECT_EQ(thinking, QStringLiteral("ab")) << thinking.size();

    // A step becomes an error row when it failed and has a result to show. The failure without a
    // result and the success with one both leave no row.
    send(R"({"type":"step_end","data":{"success":false}})");
    send(R"({"type":"step_end","data":{"success":true,"result":"ok"}})");
    EXPECT_TRUE(ofRole(&session, MessageRole::Error).isEmpty());
    send(R"({"type":"step_end","data":{"success":false,"result":"boom"}})");
    EXPECT_EQ(ofRole(&session, MessageRole::Error).size(), 1);

    session.setGenerating(true);
    // Status names are matched exactly, so the capitals are ignored as unknown. The correct name
    // changes the status but does not end the reply.
    send(R"({"type":"status_changed","data":{"newStatus":"IDLE"}})");
    EXPECT_EQ(session.status(), SessionStatus::Ready);
    send(R"({"type":"status_changed","data":{"newStatus":"idle"}})");
    EXPECT_EQ(session.status(), SessionStatus::Idle);
    EXPECT_TRUE(session.isGenerating());
    const qsizetype count = session.messages().size();
    // None of these three adds a message: a heartbeat, the greeting of the stream and a type with
    // no meaning here.
    send(R"({"type":"heartbeat"})");
    send(R"({"type":"connected","session_id":"s1"})");
    send(R"({"type":"mystery"})");
    EXPECT_EQ(session.messages().size(), count);
    send(R"({"type":"response_aborted"})");
    EXPECT_FALSE(session.isGenerating());
}

TEST(ChatModelTest, RawValuesAreExact)
{
    // Each text must match exactly: another case, a camel-case form or a leading space gives no
    // value rather than a near guess.
    EXPECT_EQ(messageRoleFromRawValue(u"tool_call"), MessageRole::ToolCall);
    EXPECT_FALSE(messageRoleFromRawValue(u"toolCall"));
    EXPECT_FALSE(messageRoleFromRawValue(u"User"));
    EXPECT_FALSE(sessionStatusFromRawValue(u" ready"));
    EXPECT_FALSE(sessionStatusFromRawValue(u"READY"));
    for (SessionStatus s : { SessionStatus::Starting, SessionStatus::Running, SessionStatus::Ready })
        EXPECT_TRUE(isActive(s));
    for (SessionStatus s : { SessionStatus::Completed, SessionStatus::Failed, SessionStatus::Idle })
        EXPECT_FALSE(isActive(s));
    // For an error message the content doubles as the error text, so it is present even when it is
    // empty; the user message further down has none.
    ChatMessage error(QStringLiteral("1"), MessageRole::Error, QString(), false, std::nullopt, ToolCallStatus::Idle,
        std::nullopt, std::nullopt, QDateTime());
    ASSERT_TRUE(error.errorMessage());
    EXPECT_TRUE(error.errorMessage()->isEmpty());
    ChatMessage user(QStringLiteral("2"), MessageRole::User, QStringLiteral("x"), false, std::nullopt,
        ToolCallStatus::Idle, std::nullopt, std::nullopt, QDateTime());
    EXPECT_FALSE(user.errorMessage());
    QSignalSpy spy(&user, &ChatMessage::contentChanged);
    // Setting the same text twice still signals twice, so the setter does not skip unchanged text.
    user.setContent(QStringLiteral("y"));
    user.setContent(QStringLiteral("y"));
    EXPECT_EQ(spy.count(), 2);
}

TEST(ChatModelTest, AppendedContentNotifiesAsAnAssignment)
{
    ChatMessage reply(QStringLiteral("1"), MessageRole::Assistant, QStringLiteral("Hel"), true, std::nullopt,
        ToolCallStatus::Idle, std::nullopt, std::nullopt, QDateTime());
    QSignalSpy content(&reply, &ChatMessage::contentChanged);
    QSignalSpy changes(&reply, &ChatMessage::changed);
    // Appending nothing signals as well, which makes two signals for content and two for changed.
    reply.appendContent(QStringLiteral("lo"));
    reply.appendContent(QString());
    EXPECT_EQ(reply.content(), QStringLiteral("Hello"));
    EXPECT_EQ(content.count(), 2);
    EXPECT_EQ(changes.count(), 2);
}

TEST(ChatAgentSettingTest, DefaultsToTheBuiltInAgent)
{
    // Without a stored setting the built-in agent is used.
    QSettings().remove(QStringLiteral("chatAgentId"));
    EXPECT_EQ(ChatSessionManager::defaultAgentId(), QStringLiteral("velmar"));
    ChatSessionManager::setDefaultAgentId(QStringLiteral(""));
    EXPECT_EQ(ChatSessionManager::defaultAgentId(), QString());
}

} // namespace
