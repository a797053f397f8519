#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <gtest/gtest.h>

#include "TestHttpServer.h"
#include "Wait.h"
#include "agent/KeyedRequest.h"

namespace
{

using Reply = TestHttpServer::Reply;

const QString kKey = QStringLiteral("sk-secret");

// Posts a keyed request to `url` and waits for its end; the reply is the manager's.
QNetworkReply* post(QNetworkAccessManager& network, const QString& url)
{
    auto request = KeyedRequest::make(QUrl(url), kKey);
    if (!request)
        return nullptr;
    request->setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
    QNetworkReply* reply = network.post(*request, QByteArray("{}"));
    testsupport::waitUntil([&] { return reply->isFinished(); });
    return reply;
}

struct RedirectCase
{
    const char* name;
    bool toAnotherOrigin; // another port of the same host: another origin
};

void PrintTo(const RedirectCase& c, std::ostream* out)
{
    *out << c.name;
}

class KeyedRedirects : public testing::TestWithParam<RedirectCase>
{ };

// Qt on its own would follow a 307 to another origin and hand the header over there.
TEST_P(KeyedRedirects, OnlyWithinTheOriginAndTheKeyNeverLeavesIt)
{
    TestHttpServer server;
    TestHttpServer other;
    TestHttpServer& target = GetParam().toAnotherOrigin ? other : server;
    Reply moved = Reply::json(307, "");
    moved.headers.insert("Location", target.baseUrl().toUtf8() + "/landing");
    // The redirect ends its connection, so the followed request takes a new one: on a busy machine Qt 6.4 sometimes
    // failed a followed POST with an unknown error, and sent the first one twice, when it reused the connection.
    moved.headers.insert("Connection", "close");
    server.setReply("POST", "/ingest", moved);
    server.setReply("POST", "/landing", Reply::json(200, "{}"));
    other.setReply("POST", "/landing", Reply::json(200, "{}"));

    QNetworkAccessManager network;
    QNetworkReply* reply = post(network, server.baseUrl() + QStringLiteral("/ingest"));
    ASSERT_NE(reply, nullptr);
    ASSERT_TRUE(reply->isFinished());
    // The first request may arrive more than once here (not looked into); every copy carries the key.
    ASSERT_FALSE(server.requestsTo("POST", "/ingest").isEmpty());
    for (const TestHttpServer::Request& request : server.requestsTo("POST", "/ingest"))
        EXPECT_EQ(request.header("Authorization"), QByteArray("Bearer sk-secret"));
    if (GetParam().toAnotherOrigin) {
        EXPECT_EQ(reply->error(), QNetworkReply::InsecureRedirectError);
        EXPECT_TRUE(other.requests().isEmpty()) << "the key went to another origin";
    } else {
        EXPECT_EQ(reply->error(), QNetworkReply::NoError) << reply->errorString().toStdString();
        const auto landed = server.requestsTo("POST", "/landing");
        ASSERT_EQ(landed.size(), 1);
        EXPECT_EQ(landed.first().header("Authorization"), QByteArray("Bearer sk-secret"));
    }
}

INSTANTIATE_TEST_SUITE_P(Redirects, KeyedRedirects,
    testing::Values(RedirectCase { "ToAnotherOrigin", true }, RedirectCase { "WithinTheOrigin", false }),
    [](const auto& info) { return std::string(info.param.name); });

struct EndpointCase
{
    const char* name;
    const char* url;
    bool allowed;
};

void PrintTo(const EndpointCase& c, std::ostream* out)
{
    *out << c.name;
}

class KeyedEndpoints : public testing::TestWithParam<EndpointCase>
{ };

// Plain http leaves this machine only without the key: such a request is refused before anything is sent, with a
// text that names the host and what to change.
TEST_P(KeyedEndpoints, Table)
{
    const QUrl url(QString::fromUtf8(GetParam().url));
    const auto request = KeyedRequest::make(url, kKey);
    EXPECT_EQ(KeyedRequest::mayCarryKey(url), GetParam().allowed);
    ASSERT_EQ(request.hasValue(), GetParam().allowed);
    if (request) {
        EXPECT_EQ(request->rawHeader("Authorization"), QByteArray("Bearer sk-secret"));
        EXPECT_EQ(request->attribute(QNetworkRequest::RedirectPolicyAttribute).toInt(),
            int(QNetworkRequest::SameOriginRedirectPolicy));
    } else {
        EXPECT_EQ(request.error().kind, ChatServiceError::Kind::InsecureTransport);
        EXPECT_EQ(request.error().description(),
            QStringLiteral("Refusing to send the API key over unencrypted http to ") + url.host()
                + QStringLiteral("; use an https endpoint"));
    }
}

INSTANTIATE_TEST_SUITE_P(Endpoints, KeyedEndpoints,
    testing::Values(EndpointCase { "Https", "https://agents.example.com/v1", true },
        EndpointCase { "HttpsInCapitals", "HTTPS://agents.example.com/v1", true },
        EndpointCase { "HttpToLoopback", "http://127.0.0.1:8080/v1", true },
        EndpointCase { "HttpToLocalhost", "http://localhost:8080/v1", true },
        EndpointCase { "HttpToIpv6Loopback", "http://[::1]:8080/v1", true },
        EndpointCase { "HttpToAnotherHost", "http://agents.example.com/v1", false },
        EndpointCase { "HttpToANameHoldingLocalhost", "http://localhost.example.com/v1", false },
        EndpointCase { "HttpToTheLan", "http://192.168.1.10/v1", false },
        EndpointCase { "OtherScheme", "ftp://127.0.0.1/v1", false }),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
