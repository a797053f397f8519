/*
 * Sets up a chat session manager with its real services against a scripted local server, and
 * records links that would otherwise open in the desktop. SetUp scripts the replies of one
 * session, s1 of agent a; startWith() or startIdle() brings it up, after which send() and
 * endTurn() play the server's side of the event stream. Each step is confirmed by polling, since
 * requests and events travel through the event loop. UrlRecorder catches opened links for as long
 * as it lives.
 */
#pragma once

#include <functional>

#include <QDesktopServices>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QUrl>
#include <QWidget>

#include <gtest/gtest.h>

#include "InMemoryApiKeyStore.h"
#include "ManualClock.h"
#include "TestHttpServer.h"
#include "Wait.h"
#include "agent/ApiKeyCache.h"
#include "agent/ChatSessionManager.h"
#include "agent/StreamingChatService.h"

// The chat views' services for real: the session manager talking to an agent server on 127.0.0.1 (a scripted
// TestHttpServer), the in-memory key store behind the key cache, and a clock whose timers run 100 times faster.
class ChatFixture : public testing::Test
{
protected:
    using Reply = TestHttpServer::Reply;

    // The "a" in these paths must match the agent id saved in SetUp, and "s1" the session id in
    // the scripted start reply; otherwise the requests go to paths without a reply.
    static inline const QByteArray kStartPath = "/agents/a/chat/start";
    static inline const QByteArray kStatusPath = "/agents/a/chat/s1/status";
    static inline const QByteArray kMessagePath = "/agents/a/chat/s1/message";
    static inline const QByteArray kStopPath = "/agents/a/chat/s1/stop";
    static inline const QByteArray kEventsPath = "/events/sessions/s1/events";
    static inline const QByteArray kProvidersPath = "/settings/providers";

    void SetUp() override
    {
        clock.setTimerSpeedUp(100);
        // Runs after the members below are built, but before a test starts a session, which is
        // when the address and the agent are needed.
        QSettings().setValue(QStringLiteral("aiEndpoint"), server.baseUrl());
        QSettings().setValue(QStringLiteral("chatAgentId"), QStringLiteral("a"));
        server.setReply("POST", kStartPath, Reply::json(200, R"({"sessionId":"s1","status":"starting"})"));
        server.setReply("GET", kStatusPath, Reply::json(200, R"({"sessionId":"s1","status":"ready"})"));
        server.setReply("POST", kMessagePath, Reply::json(200, R"({"status":"ok","sessionId":"s1"})"));
        server.setReply("POST", kStopPath, Reply::json(200, R"({"status":"ok"})"));
        // Answers with a stream that stays open, which is what lets send() push events later.
        server.setReply("GET", kEventsPath, Reply::stream());
    }

    static bool wait(const std::function<bool()>& condition) { return testsupport::waitUntil(condition); }

    /// Starts the session with a first message, as the views would; it is ready, streaming and generating.
    ChatSession* startWith(const QString& text)
    {
        // Counts on exactly one message request and one stream, so it fits only as the first
        // message of a test. On a timeout it records a failure and still returns the active
        // session, which may be null.
        manager.sendMessageWhenReady(text);
        EXPECT_TRUE(
            wait([&] { return server.requestsTo("POST", kMessagePath).size() == 1 && server.streamCount() == 1; }));
        return manager.activeSession();
    }
    /// Starts a session without a message (ready, not generating).
    ChatSession* startIdle()
    {
        manager.createNewSession();
        EXPECT_TRUE(wait([&] {
            // The session may not exist yet on the first polls, hence the check for it before its
            // status is read.
            return manager.activeSession() && manager.activeSession()->status() == SessionStatus::Ready
                && server.streamCount() == 1;
        }));
        return manager.activeSession();
    }
    // Sends on the newest stream: with one open that is index 0. At least one stream must be open,
    // which both start helpers wait for.
    void send(const QByteArray& json) { server.sendEvent(server.streamCount() - 1, json); }
    // Returns only once the session has taken in the end of the turn, so a test can check the
    // state after it directly.
    void endTurn(ChatSession* session)
    {
        send(R"({"type":"turn_end"})");
        ASSERT_TRUE(wait([&] { return !session->isGenerating(); }));
    }

    // Asks whether the widget would be visible if `within` were shown, so it also works on views
    // that are never put on screen.
    static bool shown(const QWidget* widget, const QWidget* within) { return widget && widget->isVisibleTo(within); }

    // The order matters: the later members are built with references to the earlier ones, and
    // destruction in reverse takes the manager down before the services and the server.
    TestHttpServer server;
    ManualClock clock;
    InMemoryApiKeyStore keys { QStringLiteral("sk-test") };
    ApiKeyCache keyCache { keys };
    StreamingChatService service { keyCache };
    ChatSessionManager manager { service, keyCache, clock };
};

// Stands in for the desktop's URL openers (QDesktopServices::setUrlHandler), so no test opens anything.
class UrlRecorder : public QObject
{
    Q_OBJECT

public:
    // Includes schemes that a reply must not open, so that such an attempt is recorded and can
    // fail a test.
    static inline const QStringList kSchemes { QStringLiteral("http"), QStringLiteral("https"),
        QStringLiteral("mailto"), QStringLiteral("file"), QStringLiteral("javascript"), QStringLiteral("data") };

    UrlRecorder();
    ~UrlRecorder() override;

    QList<QUrl> opened;

public slots:
    void open(const QUrl& url) { opened.append(url); }
};

inline UrlRecorder::UrlRecorder()
{
    // The handler is found by its slot name as text, so renaming open() would break this without a
    // compile error.
    for (const QString& scheme : kSchemes)
        QDesktopServices::setUrlHandler(scheme, this, "open");
}

inline UrlRecorder::~UrlRecorder()
{
    // URL handlers are global to the process; removing them keeps later tests from reaching a
    // destroyed recorder.
    for (const QString& scheme : kSchemes)
        QDesktopServices::unsetUrlHandler(scheme);
}
