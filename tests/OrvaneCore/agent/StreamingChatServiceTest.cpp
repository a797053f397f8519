/*
 * Drives the chat service and its event streams against a loopback HTTP server and checks both
 * what goes out (method, path, headers, body) and what comes back (decoded values, error kinds and
 * texts). The fixture points the endpoint setting at the server and waits for the key to load; a
 * test then registers a reply, makes a call, and waits for the answer the service delivers later.
 * REST tests mostly go through a helper that turns the callback into a return value, and stream
 * tests attach a recorder to the stream's signals. Limits and timeouts are lowered before the call
 * they apply to.
 */
#include <functional>

#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include "InMemoryApiKeyStore.h"
#include "LogCapture.h"
#include "TestHttpServer.h"
#include "Wait.h"
#include "agent/ApiKeyCache.h"
#include "agent/StreamingChatService.h"
#include "base/SettingsKeys.h"

namespace
{

using Reply = TestHttpServer::Reply;

// Canned replies that decode successfully for the calls they are registered with. A call whose
// reply is decoded reports failure if a required key is missing, so a key removed here breaks rows
// of the request table that check nothing about decoding.
const QByteArray kStart = R"({"sessionId":"s1","status":"starting"})";
const QByteArray kSent = R"({"status":"ok","sessionId":"s1","assistantMessageId":"m2"})";
const QByteArray kStatus = R"({"sessionId":"s1","status":"ready","exists":null,"model":"m"})";
const QByteArray kList = R"({"sessions":[{"id":"s1","agent_id":"a","status":"ready","model":"m","created_at":1,)"
                         R"("last_activity_at":2}],"total":1,"has_more":false})";
const QByteArray kProviders = R"([{"providerId":"p","name":"P","description":"d","configured":true,"enabled":true,)"
                              R"("models":[{"id":"x","name":"X"}]}])";
const QByteArray kModels = R"({"models":[{"id":"x","name":"X","reasoning":true}],"source":"api"})";

// Common ground for the REST and stream tests. Each test gets its own server, key store, cache and
// service, so request counts and stream indexes start from zero.
class StreamingChatServiceTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // The setting ends in a slash on purpose. The paths expected later begin with a single
        // slash, as in "/agents/a/chat/s1/stop", so the requests match only if the service drops
        // that slash before joining. Setting it here also undoes whatever endpoint an earlier test
        // left behind.
        QSettings().setValue(QStringLiteral("aiEndpoint"), QString(server.baseUrl() + u'/'));
        // The service reads the key ahead; event streams opened before that read ends go without it.
        ASSERT_TRUE(testsupport::waitUntil([&] { return keyCache.isLoaded(); }));
    }

    // Runs one call and waits for its answer; returns whether it succeeded, with the error's text otherwise.
    template <typename T>
    Expected<T, ChatServiceError> run(const std::function<void(StreamingChatService::Done<T>)>& call)
    {
        // Empty until the callback has run, which is what the wait looks at; a failed call fills
        // it too, with an error inside.
        std::optional<Expected<T, ChatServiceError>> result;
        call([&](Expected<T, ChatServiceError> r) { result.emplace(std::move(r)); });
        EXPECT_TRUE(testsupport::waitUntil([&] { return result.has_value(); }));
        // The result is moved out because it is a local that ends here.
        return std::move(*result);
    }

    // The simplest call for tests that care about transport, headers or errors rather than a
    // decoded value. It always goes to POST /agents/a/chat/s1/stop under the current endpoint, so
    // a test registers its reply for that path first.
    Expected<void, ChatServiceError> stop()
    {
        return run<void>(
            [&](auto done) { service.stopResponse(QStringLiteral("a"), QStringLiteral("s1"), &context, done); });
    }

    // Changes the key through the application, as the settings window does; returns whether the store took it.
    bool changeKey(const std::optional<QString>& key)
    {
        // Three states: empty while the store has not answered, then true or false for its answer.
        std::optional<bool> stored;
        const auto done = [&](Expected<void, KeychainError> r) { stored = r.hasValue(); };
        if (key)
            keyCache.save(*key, &context, done);
        else
            keyCache.remove(&context, done);
        EXPECT_TRUE(testsupport::waitUntil([&] { return stored.has_value(); }));
        // If the wait ran out there is no answer, and that counts as not stored.
        return stored.value_or(false);
    }

    // The order of these members matters. Each object is built from the one before it, and
    // destruction runs backwards: the context goes first, then the service, the cache and the
    // store, so none of them outlives what it works on.
    TestHttpServer server;
    InMemoryApiKeyStore keys { QStringLiteral("sk-test") };
    ApiKeyCache keyCache { keys };
    StreamingChatService service { keyCache };
    QObject context;
};

// One row of the request table: the call to make, the reply the server gives, and the request that
// must arrive. An empty optional in the body field means that no body may be sent at all, which
// differs from an empty JSON object.
struct CallCase
{
    const char* name;
    QByteArray method;
    QByteArray target;
    QByteArray reply;
    std::optional<QJsonObject> body;
    // Takes the service, the callback's context and a success flag callback, so that calls with
    // different result types fit in one table.
    std::function<void(StreamingChatService&, QObject*, std::function<void(bool)>)> call;
};

// Reduces a typed answer to success or failure for the table. T cannot be deduced from the
// argument, so each row names the result type of its call.
template <typename T> std::function<void(Expected<T, ChatServiceError>)> report(std::function<void(bool)> done)
{
    return [done](Expected<T, ChatServiceError> r) { done(r.hasValue()); };
}

// Text that does not parse as an object gives an empty object, so a typo in a row shows up as a
// body mismatch and not as a parse error.
QJsonObject json(const char* text)
{
    return QJsonDocument::fromJson(text).object();
}

// Identifiers with characters that would change the URL if they were inserted raw: the slash would
// add a path segment, the question mark would start a query and the hash a fragment. Encoded, they
// become a%2Fb%20c and s%3F1%23.
const QString kAgent = QStringLiteral("a/b c");
const QString kSession = QStringLiteral("s?1#");

class RequestTable : public StreamingChatServiceTest, public testing::WithParamInterface<CallCase>
{ };

// Compares everything the server saw of one call with its row. The reply is registered under the
// encoded target.
TEST_P(RequestTable, SendsExactlyTheRequest)
{
    const CallCase& c = GetParam();
    server.setReply(c.method, c.target, Reply::json(200, c.reply));
    std::optional<bool> ok;
    c.call(service, &context, [&](bool success) { ok = success; });
    ASSERT_TRUE(testsupport::waitUntil([&] { return ok.has_value(); }));
    EXPECT_TRUE(*ok);
    // One call makes exactly one request; a repeated or extra request fails here.
    ASSERT_EQ(server.requests().size(), 1);
    const auto& request = server.requests().first();
    EXPECT_EQ(request.method, c.method);
    // The target is compared as raw text, query included, so it also fixes which characters are
    // percent-encoded.
    EXPECT_EQ(request.target, c.target);
    // Expected on each row, also on GET requests and on those without a body.
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    EXPECT_EQ(request.header("Accept"), "application/json");
    EXPECT_EQ(request.header("Authorization"), "Bearer sk-test");
    if (c.body) {
        // Both sides are compared as parsed objects, so the order of the keys does not matter.
        EXPECT_EQ(QJsonDocument::fromJson(request.body).object(), *c.body);
        // A space anywhere counts as formatting, so the expected bodies must hold no space inside
        // their values either.
        EXPECT_FALSE(request.body.contains(' ')) << "compact JSON";
    } else {
        // No body at all: neither an empty one nor a chunked one.
        EXPECT_FALSE(request.hasBody);
        EXPECT_FALSE(request.hasHeader("Content-Length")) << request.header("Content-Length").toStdString();
        EXPECT_FALSE(request.hasHeader("Transfer-Encoding"));
    }
}

// The replies for Stop and UpdateModel are "not json" and empty, and both calls must still
// succeed: calls without a result look at the status, not at the body. The names at the end become
// part of the test names, so they must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(Calls, RequestTable,
    testing::Values(CallCase { "StartWithoutModel", "POST", "/agents/a%2Fb%20c/chat/start", kStart, std::nullopt,
                        [](auto& s, auto* c, auto done) {
                            // With neither a model nor a thinking level there is nothing to send,
                            // and the body is left out instead of being sent as {}.
                            s.startSession(kAgent, std::nullopt, std::nullopt, c, report<StartChatResponse>(done));
                        } },
        CallCase { "StartWithModelAndThinking", "POST", "/agents/a%2Fb%20c/chat/start", kStart,
            json(R"({"model":"m1","thinking_level":"high"})"),
            [](auto& s, auto* c, auto done) {
                s.startSession(
                    kAgent, QStringLiteral("m1"), QStringLiteral("high"), c, report<StartChatResponse>(done));
            } },
        CallCase { "Restart", "POST", "/agents/a%2Fb%20c/chat/s%3F1%23/restart", kStart, std::nullopt,
            [](auto& s, auto* c, auto done) {
                s.restartSession(kAgent, kSession, c, report<StartChatResponse>(done));
            } },
        CallCase { "MessageWithoutModel", "POST", "/agents/a%2Fb%20c/chat/s%3F1%23/message", kSent,
            json(R"({"message":"hi\"there\""})"),
            [](auto& s, auto* c, auto done) {
                // The quotes inside the message must be escaped in the JSON. The missing model
                // leaves its key out of the body; a null value would make the objects differ.
                s.sendMessage(kAgent, kSession, QStringLiteral("hi\"there\""), std::nullopt, c,
                    report<SendMessageResponse>(done));
            } },
        CallCase { "MessageWithModel", "POST", "/agents/a%2Fb%20c/chat/s%3F1%23/message", kSent,
            json(R"({"message":"x","model":"m"})"),
            [](auto& s, auto* c, auto done) {
                s.sendMessage(
                    kAgent, kSession, QStringLiteral("x"), QStringLiteral("m"), c, report<SendMessageResponse>(done));
            } },
        CallCase { "Stop", "POST", "/agents/a%2Fb%20c/chat/s%3F1%23/stop", "not json", std::nullopt,
            [](auto& s, auto* c, auto done) { s.stopResponse(kAgent, kSession, c, report<void>(done)); } },
        CallCase { "UpdateModel", "PATCH", "/agents/a%2Fb%20c/chat/s%3F1%23/model?model=gpt%2B4%26x%3D1", "",
            std::nullopt,
            [](auto& s, auto* c, auto done) {
                // The model travels in the query and must be encoded there: a raw & would start a
                // second parameter and a raw + can be read as a space. So gpt+4&x=1 becomes
                // gpt%2B4%26x%3D1.
                s.updateModel(kAgent, kSession, QStringLiteral("gpt+4&x=1"), c, report<void>(done));
            } },
        CallCase { "Status", "GET", "/agents/a%2Fb%20c/chat/s%3F1%23/status", kStatus, std::nullopt,
            [](auto& s, auto* c, auto done) {
                s.getSessionStatus(kAgent, kSession, c, report<SessionStatusResponse>(done));
            } },
        CallCase { "ListSessions", "GET", "/agents/a%2Fb%20c/chat/sessions?limit=20", kList, std::nullopt,
            [](auto& s, auto* c, auto done) { s.listSessions(kAgent, 20, c, report<ChatSessionListResponse>(done)); } },
        CallCase { "Providers", "GET", "/settings/providers", kProviders, std::nullopt,
            [](auto& s, auto* c, auto done) { s.fetchModelProviders(c, report<QList<ModelProvider>>(done)); } },
        CallCase { "ProviderModels", "GET", "/settings/providers/open%2Fai/models", kModels, std::nullopt,
            [](auto& s, auto* c, auto done) {
                // A provider identifier is one path segment as well, so its slash becomes %2F.
                s.fetchProviderModels(QStringLiteral("open/ai"), c, report<QList<ProviderModel>>(done));
            } }),
    [](const testing::TestParamInfo<CallCase>& info) { return std::string(info.param.name); });

// A 200 status is not enough for calls with a result: the body must also hold the required keys.
// Optional ones may be null.
TEST_F(StreamingChatServiceTest, DecodesRecordsAndRejectsMissingRequiredKeys)
{
    server.setReply("GET", "/agents/a/chat/s1/status", Reply::json(200, kStatus));
    auto status = run<SessionStatusResponse>(
        [&](auto done) { service.getSessionStatus(QStringLiteral("a"), QStringLiteral("s1"), &context, done); });
    ASSERT_TRUE(status.hasValue());
    EXPECT_EQ(status->status, QStringLiteral("ready"));
    // The reply holds "exists":null, which must be accepted and must not read as true.
    EXPECT_FALSE(status->exists);
    EXPECT_EQ(status->model, QStringLiteral("m"));

    // Registering the same method and path again replaces the earlier reply. This one lacks
    // "status".
    server.setReply("GET", "/agents/a/chat/s1/status", Reply::json(200, R"({"sessionId":"s1"})"));
    status = run<SessionStatusResponse>(
        [&](auto done) { service.getSessionStatus(QStringLiteral("a"), QStringLiteral("s1"), &context, done); });
    ASSERT_FALSE(status.hasValue());
    EXPECT_EQ(status.error().kind, ChatServiceError::Kind::Decoding);

    // The empty list is not the problem here; the missing "source" is. An empty provider list is
    // accepted below.
    server.setReply("GET", "/settings/providers/p/models", Reply::json(200, R"({"models":[]})"));
    auto models = run<QList<ProviderModel>>(
        [&](auto done) { service.fetchProviderModels(QStringLiteral("p"), &context, done); });
    EXPECT_FALSE(models.hasValue()) << "\"source\" is required";

    server.setReply("GET", "/settings/providers", Reply::json(200, "[]"));
    auto providers = run<QList<ModelProvider>>([&](auto done) { service.fetchModelProviders(&context, done); });
    ASSERT_TRUE(providers.hasValue());
    EXPECT_TRUE(providers->isEmpty());
}

// Runs the same call against a series of statuses and checks the text a user would see for each.
TEST_F(StreamingChatServiceTest, AcceptsOnly2xxAndDescribesErrors)
{
    const QByteArray target = "/agents/a/chat/s1/stop";
    // A null description marks a row that must succeed. The check is for null and not for empty,
    // so a failing row needs a real string.
    struct Row
    {
        int status;
        QByteArray body;
        QString description;
    };
    // Longer than the 200 characters an error text shows, so the 500 row proves the cut.
    const QByteArray longBody(300, 'b');
    // 300 is already an error, as only 200 to 299 count as success. 401 and 404 have fixed texts
    // that ignore the body. The two bytes of the 502 row are not valid UTF-8, and nothing of them
    // appears after the prefix.
    const QList<Row> rows = {
        { 204, "", {} },
        { 202, "", {} },
        { 300, "x", QStringLiteral("HTTP 300: x") },
        { 401, "{\"error\":\"nope\"}", QStringLiteral("Unauthorized (401) — check your API key") },
        { 404, "whatever", QStringLiteral("Not found (404) — check agent ID and endpoint") },
        { 500, longBody, QStringLiteral("HTTP 500: ") + QString::fromLatin1(longBody.left(200)) },
        { 502, "\xFF\xFE", QStringLiteral("HTTP 502: ") },
    };
    for (const Row& row : rows) {
        server.setReply("POST", target, Reply::json(row.status, row.body));
        auto result = stop();
        if (row.description.isNull()) {
            EXPECT_TRUE(result.hasValue()) << row.status;
        } else {
            ASSERT_FALSE(result.hasValue()) << row.status;
            EXPECT_EQ(result.error().description(), row.description);
        }
    }
}

// Changes the endpoint and the key step by step, so the order of the steps matters: each one
// builds on the setting and the key left by the one before.
TEST_F(StreamingChatServiceTest, EndpointRulesAndTheKey)
{
    server.setReply("POST", "/agents/a/chat/s1/stop", Reply::json(200, ""));
    server.setReply("POST", "//agents/a/chat/s1/stop", Reply::json(200, ""));

    // Two trailing slashes: only one is removed.
    QSettings().setValue(QStringLiteral("aiEndpoint"), QString(server.baseUrl() + QStringLiteral("//")));
    EXPECT_EQ(StreamingChatService::baseURL(), server.baseUrl() + u'/');

    // No key: only the JSON headers.
    QSettings().setValue(QStringLiteral("aiEndpoint"), server.baseUrl());
    ASSERT_TRUE(changeKey(std::nullopt));
    EXPECT_TRUE(stop().hasValue());
    // Looks at the last request, since earlier ones stay in the server's list.
    EXPECT_FALSE(server.requests().last().hasHeader("Authorization"));

    // A key that cannot be read counts as none.
    {
        InMemoryApiKeyStore failing { QStringLiteral("sk-unread") };
        // Set before the cache and the service are built, because the key is read ahead and the
        // failure must already be in place by then.
        failing.setFailure(KeychainError { KeychainError::Kind::ReadFailed, -1, {} });
        ApiKeyCache failingCache { failing };
        StreamingChatService unkeyed { failingCache };
        const auto result = run<void>(
            [&](auto done) { unkeyed.stopResponse(QStringLiteral("a"), QStringLiteral("s1"), &context, done); });
        // The unreadable key neither blocks the request nor fails it; it goes out without the
        // header.
        EXPECT_TRUE(result.hasValue());
        EXPECT_FALSE(server.requests().last().hasHeader("Authorization"));
    }

    // The key never travels over plain http to a host that is not loopback; nothing is sent.
    ASSERT_TRUE(changeKey(QStringLiteral("sk-test")));
    // Counted once for both refusals below, so the comparison after them shows that neither sent
    // anything here.
    const qsizetype before = server.requests().size();
    QSettings().setValue(QStringLiteral("aiEndpoint"), QStringLiteral("http://agents.example:%1").arg(server.port()));
    auto insecure = stop();
    ASSERT_FALSE(insecure.hasValue());
    EXPECT_EQ(insecure.error().kind, ChatServiceError::Kind::InsecureTransport);
    // Error texts may end up in the interface or in logs, so the key must not be part of them.
    EXPECT_FALSE(insecure.error().description().contains(QStringLiteral("sk-test")));

    // An endpoint that is not a URL fails with an error, no crash.
    QSettings().setValue(QStringLiteral("aiEndpoint"), QStringLiteral("not a url"));
    auto invalid = stop();
    ASSERT_FALSE(invalid.hasValue());
    EXPECT_EQ(invalid.error().kind, ChatServiceError::Kind::InvalidURL);
    EXPECT_EQ(server.requests().size(), before);

    // Without the setting the built-in default applies.
    QSettings().remove(QStringLiteral("aiEndpoint"));
    EXPECT_EQ(StreamingChatService::baseURL(), SettingsKeys::kAgentEndpoint.fallback);
}

// Following the redirect would carry the Authorization header along, so the service refuses and
// reports where it was sent.
TEST_F(StreamingChatServiceTest, KeyedRequestsFollowRedirectsOnlyToTheSameOrigin)
{
    // Same host, but a port of its own, which is enough to make it another origin.
    TestHttpServer other;
    Reply away = Reply::json(302, "");
    away.headers.insert("Location", other.baseUrl().toUtf8() + "/agents/a/chat/s1/stop");
    server.setReply("POST", "/agents/a/chat/s1/stop", away);
    // This server would answer with success, so a followed redirect turns the call into a success
    // and fails the check below.
    other.setReply("POST", "/agents/a/chat/s1/stop", Reply::json(200, ""));
    auto refused = stop();
    ASSERT_FALSE(refused.hasValue());
    EXPECT_EQ(refused.error().kind, ChatServiceError::Kind::Transport);
    EXPECT_EQ(refused.error().description(),
        QStringLiteral("Refused a redirect to another origin: ") + other.baseUrl()
            + QStringLiteral("/agents/a/chat/s1/stop"));
    EXPECT_TRUE(other.requests().isEmpty()) << "the key went to another origin";
}

// Without an HTTP status to report, the failure must still reach the callback, as a transport
// error and not as an HTTP error.
TEST_F(StreamingChatServiceTest, TransportFailuresReachTheCaller)
{
    server.setReply("POST", "/agents/a/chat/s1/stop", Reply::drop());
    auto result = stop();
    ASSERT_FALSE(result.hasValue());
    EXPECT_EQ(result.error().kind, ChatServiceError::Kind::Transport);
}

// Holds back the key read to show that calls made meanwhile wait for it without blocking, then
// follows the key through later requests and a change.
TEST_F(StreamingChatServiceTest, TheKeyringIsReadOnceAndNeverOnThisThread)
{
    server.setReply("POST", "/agents/a/chat/s1/stop", Reply::json(200, ""));
    // A keyring that does not answer yet: the calls return and this thread's event loop runs on.
    InMemoryApiKeyStore slowKeys { QStringLiteral("sk-test") };
    // Reads are held before the cache exists; otherwise the read could finish before the two calls
    // are made.
    slowKeys.holdReads();
    ApiKeyCache slowCache { slowKeys };
    StreamingChatService slowService { slowCache };
    int answered = 0;
    // Two calls during the same pending read must share it; the count of reads at the end would
    // show a second one.
    for (int i = 0; i < 2; ++i) {
        slowService.stopResponse(QStringLiteral("a"), QStringLiteral("s1"), &context, [&](auto r) {
            EXPECT_TRUE(r.hasValue());
            ++answered;
        });
    }
    bool ticked = false;
    QTimer::singleShot(0, &context, [&] { ticked = true; });
    // The tick proves that the event loop runs, and the entry in the thread list proves that the
    // read has begun. Only with both does the empty request list below show that the requests are
    // waiting.
    ASSERT_TRUE(testsupport::waitUntil([&] { return ticked && !slowKeys.readThreads().isEmpty(); }));
    EXPECT_TRUE(server.requests().isEmpty()) << "the requests wait for the key";

    slowKeys.releaseReads();
    ASSERT_TRUE(testsupport::waitUntil([&] { return answered == 2; }));
    for (const auto& request : server.requests())
        EXPECT_EQ(request.header("Authorization"), "Bearer sk-test");

    // Later requests use the known key; a key changed through the application is used from the next request.
    const auto stopOnce = [&] {
        return run<void>(
            [&](auto done) { slowService.stopResponse(QStringLiteral("a"), QStringLiteral("s1"), &context, done); });
    };
    EXPECT_TRUE(stopOnce().hasValue());
    std::optional<bool> saved;
    // Saving must also update the key held in memory: the next request carries the new one
    // although the store is not read again.
    slowCache.save(QStringLiteral("sk-new"), &context, [&](auto r) { saved = r.hasValue(); });
    ASSERT_TRUE(testsupport::waitUntil([&] { return saved.has_value(); }));
    EXPECT_TRUE(stopOnce().hasValue());
    EXPECT_EQ(server.requests().last().header("Authorization"), "Bearer sk-new");
    // The list has one entry per read, so one entry covers the two waiting calls, the later ones
    // and the save.
    const QList<QThread*> reads = slowKeys.readThreads();
    ASSERT_EQ(reads.size(), 1) << "read once";
    EXPECT_NE(reads.first(), QThread::currentThread());
}

// Deleting the context while a request is outstanding must drop the callback and also cancel the
// request.
TEST_F(StreamingChatServiceTest, ACallbackNeverRunsOnceItsContextIsBeingDestroyed)
{
    // Headers, then a body that never comes: the request stays outstanding.
    server.setReply("POST", "/agents/a/chat/s1/stop", Reply::stream());
    // Captures log output, since reading a reply after its abort shows only as a Qt warning that
    // the device is not open.
    LogCapture log({ QStringLiteral("default") });
    auto* owner = new QObject;
    bool ran = false;
    service.stopResponse(QStringLiteral("a"), QStringLiteral("s1"), owner, [&](auto) { ran = true; });
    // Wait until the request has reached the server; deleting the owner earlier would test a
    // request that was never under way.
    ASSERT_TRUE(testsupport::waitUntil([&] { return server.streamCount() == 1; }));
    delete owner;
    // Gives a callback that was queued before the deletion its chance to run, so that the check
    // below means something.
    testsupport::drainEvents();
    EXPECT_FALSE(ran);
    EXPECT_TRUE(testsupport::waitUntil([&] { return !server.isStreamOpen(0); })) << "the request is cancelled";
    EXPECT_TRUE(log.matching(QStringLiteral("not open")).isEmpty()) << "no read after the abort";
}

// Once a success status has arrived, a body that is cut off or stalls must still turn the call
// into a failure.
TEST_F(StreamingChatServiceTest, AFailureAfterTheHeadersIsATransportFailure)
{
    // Part of an announced body, then the connection is reset, or closed.
    const QByteArray target = "/agents/a/chat/s1/status";
    server.holdRequests("GET", target);
    for (bool reset : { true, false }) {
        std::optional<Expected<SessionStatusResponse, ChatServiceError>> result;
        service.getSessionStatus(QStringLiteral("a"), QStringLiteral("s1"), &context,
            [&](Expected<SessionStatusResponse, ChatServiceError> r) { result.emplace(std::move(r)); });
        // The connection of the earlier round is gone by now, so one open connection means that
        // the new request has arrived.
        ASSERT_TRUE(testsupport::waitUntil([&] { return server.openHeldCount() == 1; }));
        // The total count includes connections already ended, so the newest request has the last
        // index.
        const int index = server.heldCount() - 1;
        // The announced length is 100 bytes more than what is sent, yet the part sent is a
        // complete, valid status record. A client that decoded whatever it had would wrongly
        // report success.
        server.writeHeld(index,
            "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: "
                + QByteArray::number(kStatus.size() + 100) + "\r\n\r\n" + kStatus);
        if (reset)
            server.dropHeld(index);
        else
            server.closeHeld(index);
        ASSERT_TRUE(testsupport::waitUntil([&] { return result.has_value(); }));
        ASSERT_FALSE(result->hasValue()) << (reset ? "reset" : "closed");
        EXPECT_EQ(result->error().kind, ChatServiceError::Kind::Transport);
    }

    // A 2xx whose body stops coming after the headers: a timeout, not an empty success.
    service.setTimeouts(std::chrono::milliseconds(200), StreamingChatService::kResourceTimeout);
    server.setReply("POST", "/agents/a/chat/s1/stop", Reply::stream(200));
    // This call ignores the body, so a service that stopped at the headers would report success
    // here.
    auto stalled = stop();
    ASSERT_FALSE(stalled.hasValue());
    EXPECT_EQ(stalled.error().description(), QStringLiteral("The request timed out"));
}

TEST_F(StreamingChatServiceTest, OnlyTheFirstBytesOfAnErrorBodyAreWaitedFor)
{
    // An error body far larger than anything shown, sent in part and never finished.
    server.setReply("POST", "/agents/a/chat/s1/stop", Reply::stream(500));
    std::optional<Expected<void, ChatServiceError>> result;
    service.stopResponse(QStringLiteral("a"), QStringLiteral("s1"), &context,
        [&](Expected<void, ChatServiceError> r) { result.emplace(std::move(r)); });
    ASSERT_TRUE(testsupport::waitUntil([&] { return server.streamCount() == 1; }));
    // Far more than the 200 characters shown, and the stream stays open. The answer must come
    // without waiting for the end of the body.
    server.sendToStream(0, QByteArray(64 * 1024, 'e'));
    ASSERT_TRUE(testsupport::waitUntil([&] { return result.has_value(); }));
    ASSERT_FALSE(result->hasValue());
    EXPECT_EQ(result->error().description(), QStringLiteral("HTTP 500: ") + QString(200, u'e'));
    EXPECT_TRUE(testsupport::waitUntil([&] { return !server.isStreamOpen(0); })) << "the rest is not read";
}

// Checks the size limit for a reply with a known length and for one that just keeps coming, then
// shows that a large reply within the limit is accepted.
TEST_F(StreamingChatServiceTest, ABodyOverTheBoundFails)
{
    service.setMaxReplyBytes(1024);
    // Valid JSON with both required keys, so only its size can make it fail: 35 bytes before the
    // padding, 2048 of padding and 2 after it make 2085, over the limit of 1024.
    const QByteArray padded = R"({"models":[],"source":"api","pad":")" + QByteArray(2048, 'p') + "\"}";
    const auto models = [&] {
        return run<QList<ProviderModel>>(
            [&](auto done) { service.fetchProviderModels(QStringLiteral("p"), &context, done); });
    };
    // Announced by its length.
    server.setReply("GET", "/settings/providers/p/models", Reply::json(200, padded));
    auto announced = models();
    ASSERT_FALSE(announced.hasValue());
    EXPECT_EQ(announced.error().description(), QStringLiteral("The server's reply is too large (over 1024 bytes)"));

    // Not announced: cut once it passes the bound, the rest never read.
    server.setReply("GET", "/settings/providers/p/models", Reply::stream());
    std::optional<Expected<QList<ProviderModel>, ChatServiceError>> result;
    service.fetchProviderModels(QStringLiteral("p"), &context, [&](auto r) { result.emplace(std::move(r)); });
    ASSERT_TRUE(testsupport::waitUntil([&] { return server.streamCount() == 1; }));
    // The stream is never closed, so the failure must come from counting the bytes received and
    // not from the end of the reply.
    server.sendToStream(0, padded);
    ASSERT_TRUE(testsupport::waitUntil([&] { return result.has_value(); }));
    ASSERT_FALSE(result->hasValue());
    EXPECT_EQ(result->error().description(), QStringLiteral("The server's reply is too large (over 1024 bytes)"));
    EXPECT_TRUE(testsupport::waitUntil([&] { return !server.isStreamOpen(0); }));

    // Within the bound it is read whole, however many pieces it arrives in.
    service.setMaxReplyBytes(StreamingChatService::kMaxReplyBytes);
    // About 3 MiB, which passes only because the default limit was restored above.
    const QByteArray large = R"({"models":[],"source":"api","pad":")" + QByteArray(3 * 1024 * 1024, 'p') + "\"}";
    server.setReply("GET", "/settings/providers/p/models", Reply::json(200, large));
    EXPECT_TRUE(models().hasValue());
}

// Only the limit on time without progress is shortened; the one for the whole request keeps its
// default, so the quick failure comes from the first.
TEST_F(StreamingChatServiceTest, TimeoutsSayTheyTimedOut)
{
    const QByteArray target = "/agents/a/chat/s1/stop";
    // A server that never answers: the time without progress runs out.
    service.setTimeouts(std::chrono::milliseconds(200), StreamingChatService::kResourceTimeout);
    server.holdRequests("POST", target);
    auto silent = stop();
    ASSERT_FALSE(silent.hasValue());
    EXPECT_EQ(silent.error().kind, ChatServiceError::Kind::Transport);
    EXPECT_EQ(silent.error().description(), QStringLiteral("The request timed out"));
    EXPECT_TRUE(testsupport::waitUntil([&] { return server.openHeldCount() == 0; })) << "the request is cancelled";
}

// The reverse setup: the limit on silence keeps its default and the whole request gets 300 ms. A
// byte every 20 ms keeps the reply moving, so only the overall deadline can end it.
TEST_F(StreamingChatServiceTest, AReplyThatKeepsTricklingMeetsTheDeadline)
{
    service.setTimeouts(StreamingChatService::kRequestTimeout, std::chrono::milliseconds(300));
    server.setReply("POST", "/agents/a/chat/s1/stop", Reply::stream());
    QTimer trickle;
    QObject::connect(&trickle, &QTimer::timeout, &server, [&] {
        // Ticks before the request has arrived do nothing, as there is no stream 0 to write to
        // yet.
        if (server.streamCount() == 1)
            server.sendToStream(0, " ");
    });
    trickle.start(20);
    auto result = stop();
    ASSERT_FALSE(result.hasValue());
    EXPECT_EQ(result.error().description(), QStringLiteral("The request timed out"));
}

// The limit of 200 counts code points and not UTF-16 units, so the cut never splits a surrogate
// pair.
TEST(ChatServiceErrorTest, TheCutOfAnErrorBodyCountsCodePoints)
{
    // One code point that takes two UTF-16 units in a QString.
    const QString face = QStringLiteral(u"\U0001F600");
    // 199 letters and the face make 200 code points but 201 units. A cut at 200 units would leave
    // half of the pair; the right one keeps the face and drops the tail.
    const QString body = QString(199, u'a') + face + QStringLiteral("tail");
    EXPECT_EQ(
        ChatServiceError::httpError(500, body).description(), QStringLiteral("HTTP 500: ") + QString(199, u'a') + face);
    QString faces;
    for (int i = 0; i < 300; ++i)
        faces += face;
    // 300 faces are cut to 200, which is 400 units, hence left(400).
    EXPECT_EQ(ChatServiceError::httpError(500, faces).description(), QStringLiteral("HTTP 500: ") + faces.left(400));
    EXPECT_EQ(ChatServiceError::httpError(500, faces).debugDescription(),
        QStringLiteral("httpError(statusCode: 500, body: ") + faces.left(400) + u')');
}

// Collects the events of one stream and notes its end. The handlers capture this object but are
// tied to the stream's lifetime, so a recorder must not be copied and must stay alive as long as
// its stream can still emit.
struct StreamRecorder
{
    explicit StreamRecorder(SSEStream* s)
        : stream(s)
    {
        QObject::connect(s, &SSEStream::eventReceived, s, [this](const ZarvoSSEEvent& e) { events.append(e); });
        QObject::connect(s, &SSEStream::finished, s, [this]() { finished = true; });
    }
    SSEStream* stream;
    QList<ZarvoSSEEvent> events;
    bool finished = false;
};

// Follows three streams through their possible ends: disconnected by the consumer, dropped by the
// server and closed normally.
TEST_F(StreamingChatServiceTest, EachConsumerHasItsOwnStream)
{
    server.setReply("GET", "/events/sessions/s%2F1/events", Reply::stream());
    server.setReply("GET", "/events/sessions/s2/events", Reply::stream());
    StreamRecorder first(service.connectSSE(QStringLiteral("s/1"), &context));
    StreamRecorder second(service.connectSSE(QStringLiteral("s2"), &context));
    ASSERT_TRUE(testsupport::waitUntil([&] { return server.streamCount() == 2; }));
    // The two requests may arrive in either order, so the index is found by path; with exactly two
    // streams the other index is 1 - i1.
    const int i1 = server.streamRequest(0).target.contains("s%2F1") ? 0 : 1;
    const int i2 = 1 - i1;
    const auto request = server.streamRequest(i1);
    EXPECT_EQ(request.header("Accept"), "text/event-stream");
    EXPECT_EQ(request.header("Cache-Control"), "no-cache");
    EXPECT_EQ(request.header("Authorization"), "Bearer sk-test");
    // Unlike the REST calls, a stream request does not announce a content type.
    EXPECT_FALSE(request.hasHeader("Content-Type"));

    server.sendEvent(i1, R"({"type":"delta","text":"one"})");
    server.sendEvent(i2, R"({"type":"delta","text":"two"})");
    ASSERT_TRUE(testsupport::waitUntil([&] { return first.events.size() == 1 && second.events.size() == 1; }));
    EXPECT_EQ(first.events[0].text, QStringLiteral("one"));
    EXPECT_EQ(second.events[0].text, QStringLiteral("two"));

    // One consumer's disconnect leaves the other's stream running.
    first.stream->disconnectSSE();
    // Checked without waiting: the end is signalled before disconnectSSE returns.
    EXPECT_TRUE(first.finished);
    EXPECT_EQ(first.events.size(), 1) << "a disconnect brings no error event";
    // An event that still arrives shows that the second stream survived the first one's
    // disconnect.
    server.sendEvent(i2, R"({"type":"turn_end"})");
    ASSERT_TRUE(testsupport::waitUntil([&] { return second.events.size() == 2; }));
    EXPECT_FALSE(second.finished);

    // A dropped connection ends with the lost-connection error; a normal close ends without one. (Qt's HTTP layer
    // now and then takes a reset after a whole chunk for the end of the body: the stream then just finishes.)
    server.dropStream(i2);
    ASSERT_TRUE(testsupport::waitUntil([&] { return second.finished; }));
    // Two events if the reset was taken for a normal end, three if the error was reported; both
    // are accepted, but a third event must be the lost-connection error.
    ASSERT_GE(second.events.size(), 2);
    ASSERT_LE(second.events.size(), 3);
    if (second.events.size() == 3) {
        EXPECT_TRUE(second.events[2].message.startsWith(QStringLiteral("SSE connection lost: ")));
    }

    // Another session's stream, told apart by its path: Qt's HTTP layer now and then sends a dropped stream's
    // request once more, a reply the client has already given up.
    server.setReply("GET", "/events/sessions/s3/events", Reply::stream());
    StreamRecorder third(service.connectSSE(QStringLiteral("s3"), &context));
    // Stays -1 until a request for s3 is found, so a repeated s2 request cannot be mistaken for
    // it.
    int i3 = -1;
    ASSERT_TRUE(testsupport::waitUntil([&] {
        for (int i = 0; i < server.streamCount(); ++i) {
            if (server.streamRequest(i).target.contains("s3"))
                i3 = i;
        }
        return i3 >= 0;
    }));
    // The second ping has no empty line after it, so its block is incomplete when the connection
    // closes and must not become an event.
    server.sendToStream(i3, "data: {\"type\":\"ping\"}\n\ndata: {\"type\":\"ping\"}");
    server.closeStream(i3);
    ASSERT_TRUE(testsupport::waitUntil([&] { return third.finished; }));
    ASSERT_EQ(third.events.size(), 1) << "the unfinished block is dropped";
    EXPECT_EQ(third.events[0].kind, ZarvoSSEEvent::Kind::Heartbeat);
}

// A stream has no result callback, so a refusal by the server and an unusable endpoint both arrive
// as a single error event followed by the end.
TEST_F(StreamingChatServiceTest, ARefusedStreamBecomesAnErrorEvent)
{
    server.setReply("GET", "/events/sessions/s1/events", Reply::json(401, R"({"error":"bad key"})"));
    StreamRecorder refused(service.connectSSE(QStringLiteral("s1"), &context));
    ASSERT_TRUE(testsupport::waitUntil([&] { return refused.finished; }));
    ASSERT_EQ(refused.events.size(), 1);
    EXPECT_EQ(refused.events[0].kind, ZarvoSSEEvent::Kind::Error);
    // The same text a REST call gives for 401; the reply's own body is not shown.
    EXPECT_EQ(refused.events[0].message, QStringLiteral("Unauthorized (401) — check your API key"));

    QSettings().setValue(QStringLiteral("aiEndpoint"), QStringLiteral("not a url"));
    StreamRecorder invalid(service.connectSSE(QStringLiteral("s1"), &context));
    // The caller can connect to the signals only after connectSSE has returned, so an error
    // emitted inside it would be lost.
    EXPECT_TRUE(invalid.events.isEmpty()) << "nothing is emitted inside connectSSE";
    ASSERT_TRUE(testsupport::waitUntil([&] { return invalid.finished; }));
    ASSERT_EQ(invalid.events.size(), 1);
    EXPECT_EQ(invalid.events[0].message, QStringLiteral("Invalid SSE URL: not a url/events/sessions/s1/events"));
}

TEST_F(StreamingChatServiceTest, AStreamThatNeverEndsABlockIsCut)
{
    service.setMaxPendingSSEBytes(1024);
    server.setReply("GET", "/events/sessions/s1/events", Reply::stream());
    StreamRecorder stream(service.connectSSE(QStringLiteral("s1"), &context));
    ASSERT_TRUE(testsupport::waitUntil([&] { return server.streamCount() == 1; }));
    // 2054 bytes without a line end, so no block is ever completed; the pending bytes alone exceed
    // the limit of 1024.
    server.sendToStream(0, "data: " + QByteArray(2048, 'x'));
    ASSERT_TRUE(testsupport::waitUntil([&] { return stream.finished; }));
    ASSERT_EQ(stream.events.size(), 1);
    EXPECT_EQ(stream.events[0].kind, ZarvoSSEEvent::Kind::Error);
}

// Such identifiers must be refused before anything is sent, since a resolved path would address a
// different resource.
TEST_F(StreamingChatServiceTest, DotIdentifiersAreRefused)
{
    // The URL layer resolves "." and ".." segments (percent-encoded or not) before the request leaves.
    server.setReply("GET", "/status", Reply::json(200, kStatus));
    // These are the paths the first two rows would resolve to: /agents/../chat/../status becomes
    // /status, and /agents/./chat/./status becomes /agents/chat/status. With replies waiting
    // there, a missed check shows up as a success.
    server.setReply("GET", "/agents/chat/status", Reply::json(200, kStatus));
    struct Row
    {
        QString agent;
        QString session;
    };
    // The last row has a valid agent and only a bad session, so each identifier must be checked
    // and not just the first.
    for (const Row& row : { Row { QStringLiteral(".."), QStringLiteral("..") },
             Row { QStringLiteral("."), QStringLiteral(".") }, Row { QStringLiteral("a"), QStringLiteral("..") } }) {
        auto result = run<SessionStatusResponse>(
            [&](auto done) { service.getSessionStatus(row.agent, row.session, &context, done); });
        ASSERT_FALSE(result.hasValue()) << row.agent.toStdString() << ' ' << row.session.toStdString();
        EXPECT_EQ(result.error().kind, ChatServiceError::Kind::InvalidURL);
        EXPECT_TRUE(result.error().description().endsWith(
            QStringLiteral("(an identifier or the endpoint holds a \".\" or \"..\" path segment)")));
    }
    EXPECT_TRUE(server.requests().isEmpty());

    // Dots inside an identifier are plain characters.
    server.setReply("GET", "/agents/a.b/chat/.../status", Reply::json(200, kStatus));
    // Three dots are not a special segment, and neither is a dot between letters, so this request
    // must go out unchanged.
    EXPECT_TRUE(run<SessionStatusResponse>([&](auto done) {
        service.getSessionStatus(QStringLiteral("a.b"), QStringLiteral("..."), &context, done);
    }).hasValue());

    // The event stream's path too.
    StreamRecorder stream(service.connectSSE(QStringLiteral(".."), &context));
    ASSERT_TRUE(testsupport::waitUntil([&] { return stream.finished; }));
    ASSERT_EQ(stream.events.size(), 1);
    // The message shows the address as it was put together, with the dots unresolved, so the cause
    // can be seen.
    EXPECT_EQ(stream.events[0].message,
        QStringLiteral("Invalid SSE URL: ") + server.baseUrl() + QStringLiteral("/events/sessions/../events"));
    EXPECT_EQ(server.streamCount(), 0);
}

} // namespace
