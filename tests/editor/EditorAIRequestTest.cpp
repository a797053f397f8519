#include "EditorFixture.h"
#include "TestHttpServer.h"
#include "agent/StreamingChatService.h"
#include "editor/AiRequestRunner.h"

namespace
{

using Coordinator = BlockNoteEditorCoordinator;

// The page's assistant requests against a real HTTP server on 127.0.0.1, the configured agent server.
class EditorAIRequestTest : public EditorFixture
{
protected:
    void SetUp() override
    {
        EditorFixture::SetUp();
        QSettings().setValue(QString::fromLatin1(StreamingChatService::kEndpointSettingsKey), m_server.baseUrl());
        makeReadyView();
    }

    QString options(const QString& path = QStringLiteral("/ai")) const
    {
        return QString::fromUtf8(QJsonDocument(
            QJsonObject { { u"endpoint"_qs, QString(m_server.baseUrl() + path) }, { u"model"_qs, u"m"_qs } })
                                     .toJson());
    }

    /// The one answer the page got for `requestId`: "chunk:<text>:<done>" or "error:<text>".
    QString answer(const QString& requestId)
    {
        QString found;
        EXPECT_TRUE(editortest::waitFor(
            [&] {
                for (const QJsonValue& call : calls()) {
                    const QJsonObject arg = call[u"arg"].toObject();
                    if (arg[u"requestId"].toString() != requestId)
                        continue;
                    if (call[u"fn"].toString() == u"dispatchAIChunk")
                        found = u"chunk:"_qs + arg[u"chunk"].toString() + (arg[u"done"].toBool() ? u":done" : u":more");
                    else if (call[u"fn"].toString() == u"dispatchAIError")
                        found = u"error:"_qs + arg[u"error"].toString();
                }
                return !found.isEmpty();
            },
            std::chrono::seconds(30)))
            << qPrintable(requestId);
        return found;
    }

    TestHttpServer m_server;
};

} // namespace

TEST_F(EditorAIRequestTest, SendsTheExactRequest)
{
    const QString messages = QStringLiteral(R"({"messages":[{"role":"user","content":"Zürich \"quoted\""}]})");
    m_server.setReply("POST", "/ai", TestHttpServer::Reply::json(200, R"({"ok":true})"));

    m_view->coordinator()->handleAIRequest(QStringLiteral("r1"), messages, options());

    EXPECT_EQ(answer(QStringLiteral("r1")), uR"(chunk:{"ok":true}:done)"_qs);
    const auto requests = m_server.requestsTo("POST", "/ai");
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer secret-key");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    EXPECT_EQ(requests[0].body, messages.toUtf8());
}

TEST_F(EditorAIRequestTest, OutcomeTable)
{
    const QString unusual = u"quote \" backslash \\ cr \r lf \n sep \u2028 end"_qs;
    const QByteArray longBody(300, 'x');
    TestHttpServer::Reply plain;
    plain.headers.insert("Content-Type", "text/plain");
    auto reply = [&](int status, const QByteArray& body) {
        TestHttpServer::Reply r = plain;
        r.status = status;
        r.body = body;
        return r;
    };
    m_server.setReply("POST", "/fail", reply(500, "server broke"));
    m_server.setReply("POST", "/long", reply(502, longBody));
    m_server.setReply("POST", "/empty", reply(200, ""));
    m_server.setReply("POST", "/latin1", reply(200, "caf\xe9"));
    m_server.setReply("POST", "/unusual", reply(200, unusual.toUtf8()));
    m_server.setReply("POST", "/relative", reply(200, "under the server"));
    m_server.holdRequests("POST", "/stall");
    const QString invalid = u"error:"_qs + AiRequestRunner::invalidConfigurationText();
    const QString otherPort = QStringLiteral(R"({"endpoint":"http://127.0.0.1:1/ai"})");

    const struct
    {
        const char* name;
        QString options;
        QString expected;
    } cases[] = {
        { "error status", options(QStringLiteral("/fail")), QStringLiteral("error:HTTP 500: server broke") },
        { "long error body", options(QStringLiteral("/long")), u"error:HTTP 502: "_qs + QString(200, u'x') },
        { "empty 200", options(QStringLiteral("/empty")), QStringLiteral("chunk::done") },
        { "not UTF-8", options(QStringLiteral("/latin1")), QStringLiteral("error:Empty response from AI backend") },
        { "unusual characters", options(QStringLiteral("/unusual")), u"chunk:"_qs + unusual + u":done" },
        { "empty object", QStringLiteral("{}"), invalid },
        { "numeric endpoint", QStringLiteral(R"({"endpoint":5})"), invalid },
        { "not JSON", QStringLiteral("endpoint"), invalid },
        { "ftp", QStringLiteral(R"({"endpoint":"ftp://127.0.0.1/ai"})"), invalid },
        { "other origin", otherPort, invalid },
        { "other host", QStringLiteral(R"({"endpoint":"https://example.test/ai"})"), invalid },
        { "relative", QStringLiteral(R"({"endpoint":"relative"})"), QStringLiteral("chunk:under the server:done") },
        { "relative to another host", QStringLiteral(R"({"endpoint":"//example.test/ai"})"), invalid },
    };
    int id = 0;
    for (const auto& c : cases)
        m_view->coordinator()->handleAIRequest(QString::number(++id), QStringLiteral("{}"), c.options);
    id = 0;
    for (const auto& c : cases)
        EXPECT_EQ(answer(QString::number(++id)), c.expected) << c.name;

    // A stalled server: the transfer timeout (60 s, ten times faster here) ends it with an error.
    m_view->coordinator()->handleAIRequest(
        QStringLiteral("stall"), QStringLiteral("{}"), options(QStringLiteral("/stall")));
    EXPECT_TRUE(answer(QStringLiteral("stall")).startsWith(u"error:"));
    EXPECT_TRUE(m_server.requestsTo("POST", "/ai").isEmpty());
}

TEST_F(EditorAIRequestTest, NoUsableKeyTable)
{
    const struct
    {
        const char* name;
        std::optional<QString> key;
        bool failing;
    } cases[] = {
        { "no key", std::nullopt, false },
        { "empty key", QString(), false },
        { "keyring failure", QStringLiteral("k"), true },
    };
    for (const auto& c : cases) {
        InMemoryApiKeyStore store(c.key);
        if (c.failing)
            store.setFailure(KeychainError { KeychainError::Kind::ReadFailed, -1, {} });
        ApiKeyCache keys(store);
        Coordinator coordinator(*m_state, keys, m_clock);
        coordinator.setWebView(m_view->webView());
        coordinator.handleAIRequest(QString::fromLatin1(c.name), QStringLiteral("{}"), options());
        EXPECT_EQ(answer(QString::fromLatin1(c.name)), u"error:"_qs + AiRequestRunner::noKeyText()) << c.name;
    }
    EXPECT_TRUE(m_server.requests().isEmpty());
}

TEST_F(EditorAIRequestTest, ARelativeEndpointIsUnderTheServersPath)
{
    QSettings().setValue(
        QString::fromLatin1(StreamingChatService::kEndpointSettingsKey), QString(m_server.baseUrl() + u"/v1/"));
    m_server.setReply("POST", "/v1/chat/completions", TestHttpServer::Reply::json(200, R"({"ok":1})"));

    m_view->coordinator()->handleAIRequest(
        QStringLiteral("r"), QStringLiteral("{}"), QStringLiteral(R"({"endpoint":"chat/completions"})"));

    EXPECT_EQ(answer(QStringLiteral("r")), uR"(chunk:{"ok":1}:done)"_qs);
    EXPECT_EQ(m_server.requestsTo("POST", "/v1/chat/completions").size(), 1);
}

TEST_F(EditorAIRequestTest, APageClosedFirstGetsNothing)
{
    m_server.holdRequests("POST", "/ai");
    m_view->coordinator()->handleAIRequest(QStringLiteral("gone"), QStringLiteral("{}"), options());
    ASSERT_TRUE(editortest::waitFor([this] { return m_server.heldCount() == 1; }));

    // The request goes with its page: its connection is closed, so its reply has nowhere to arrive.
    m_view.reset();
    EXPECT_TRUE(editortest::waitFor([this] { return m_server.openHeldCount() == 0; }));
    m_server.writeHeld(0, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    testsupport::drainEvents();

    // The page opened next answers a later request and has had no call for the closed page's.
    makeReadyView();
    m_server.setReply("POST", "/after", TestHttpServer::Reply::json(200, "{}"));
    m_view->coordinator()->handleAIRequest(QStringLiteral("after"), QStringLiteral("{}"), options(u"/after"_qs));
    EXPECT_EQ(answer(QStringLiteral("after")), u"chunk:{}:done"_qs);
    for (const QJsonValue& call : calls())
        EXPECT_NE(call[u"arg"].toObject()[u"requestId"].toString(), u"gone") << call[u"fn"].toString().toStdString();
}
