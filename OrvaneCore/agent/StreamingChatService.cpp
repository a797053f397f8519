/*
 * Turns each chat operation into an HTTP request to the configured endpoint and its reply into a
 * typed result or a ChatServiceError. A REST method builds a path and an optional JSON body and
 * calls send(), which waits for the key; sendNow() then checks the URL, issues the request and
 * leaves the reply to RestReplyReader. connectSSE() shares prepare() with them, but does not wait
 * for the key and hands its request to an SSEStream. REST failures reach the caller through
 * `done`, stream failures as an error event on the returned stream.
 */
#include "agent/StreamingChatService.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSettings>
#include <QTimer>
#include <QUrl>

#include "agent/ApiKeyCache.h"
#include "agent/KeyedRequest.h"
#include "agent/RestReplyReader.h"
#include "agent/SSEStreamDelegate.h"
#include "base/SettingsKeys.h"

namespace
{

// Encodes "/", "?" and "#" too, so an identifier stays inside its own path segment or query value:
// "a/b" becomes "a%2Fb".
QString encoded(const QString& identifier)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(identifier));
}

// A "." or ".." segment would be resolved away before the request leaves, even percent-encoded (the URL layer
// decodes the dots), and the request would reach another resource: such a path is refused.
bool hasDotSegment(const QUrl& url)
{
    // Full decoding turns "%2F" back into a slash as well, so the identifier "a/../b" is refused
    // although it was encoded, while "a..b" passes, since whole segments are compared.
    const QStringList segments = url.path(QUrl::FullyDecoded).split(u'/');
    return segments.contains(QLatin1StringView(".")) || segments.contains(QLatin1StringView(".."));
}

QString agentPath(const QString& agentId)
{
    return QStringLiteral("/agents/") + encoded(agentId);
}

QString sessionPath(const QString& agentId, const QString& sessionId, const char* last)
{
    return agentPath(agentId) + QStringLiteral("/chat/") + encoded(sessionId) + u'/' + QLatin1StringView(last);
}

QByteArray compactJson(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Needs a T with a static fromJson(). A body that is not a JSON object and an object that does not
// fit T both come back as a decoding error, with the parser's own message.
template <typename T> Expected<T, ChatServiceError> decodeRecord(const QByteArray& body)
{
    auto object = parseJsonObject(body);
    if (!object)
        return makeUnexpected(ChatServiceError::decoding(object.error().message));
    auto record = T::fromJson(*object);
    if (!record)
        return makeUnexpected(ChatServiceError::decoding(record.error().message));
    return std::move(record).value();
}

} // namespace

struct StreamingChatService::Prepared
{
    QNetworkRequest request;
};

StreamingChatService::StreamingChatService(ApiKeyCache& keys, QObject* parent)
    : QObject(parent)
    , m_keys(keys)
    , m_maxPendingSSEBytes(SSEStreamDelegate::kDefaultMaxPendingBytes)
{
    // Read ahead, so that the key is known before the first request or stream needs it.
    m_keys.load();
}

StreamingChatService::~StreamingChatService() = default;

// Read from the settings at each call, so a changed endpoint counts from the next request on. One
// trailing slash goes, because the paths added to it begin with one: ".../api/" plus "/agents/7"
// gives ".../api/agents/7".
QString StreamingChatService::baseURL()
{
    QString url = SettingsKeys::kAgentEndpoint.read(QSettings());
    if (url.endsWith(u'/'))
        url.chop(1);
    return url;
}

Expected<StreamingChatService::Prepared, ChatServiceError> StreamingChatService::prepare(
    const QString& urlText, const QByteArray& accept)
{
    // Strict mode refuses a malformed URL instead of repairing it. An endpoint without scheme or
    // host fails here too, for instance when the text is just a relative "/agents/7/chat/start".
    const QUrl url(urlText, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty())
        return makeUnexpected(ChatServiceError::invalidURL(urlText));
    if (hasDotSegment(url))
        return makeUnexpected(ChatServiceError::invalidURL(urlText
            + QStringLiteral(" (an identifier or the endpoint holds a \".\" or "
                             "\"..\" path segment)")));

    // The key as the cache knows it (a failed read counts as no key: the server then answers 401, which names the
    // key). REST requests wait for the cache's read first; an event stream takes the key as it stands.
    const std::optional<QString> key = m_keys.key();
    QNetworkRequest request(url);
    if (key) {
        auto keyed = KeyedRequest::make(url, *key);
        if (!keyed)
            return makeUnexpected(keyed.error());
        request = std::move(keyed).value();
    } else {
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    }
    // Set after the branch, because the keyed request replaces the whole object and would drop a
    // header set earlier.
    request.setRawHeader("Accept", accept);
    return Prepared { request };
}

// First half of every REST call. The callback may run after this function has returned, so it
// holds copies of the path and body, not the caller's references.
void StreamingChatService::send(Method method, const QString& path, const std::optional<QByteArray>& body,
    QObject* context, std::function<void(Expected<QByteArray, ChatServiceError>)> done)
{
    // The key is read off this thread the first time; every request waits for it, none reads the keyring here.
    // The service may go while the read is under way (the cache outlives it): then nothing is sent.
    m_keys.whenLoaded(context,
        [self = QPointer<StreamingChatService>(this), method, path, body, context, done = std::move(done)](
            const auto&) mutable {
            if (self)
                self->sendNow(method, path, body, context, std::move(done));
        });
}

void StreamingChatService::sendNow(Method method, const QString& path, const std::optional<QByteArray>& body,
    QObject* context, std::function<void(Expected<QByteArray, ChatServiceError>)> done)
{
    auto prepared = prepare(baseURL() + path, "application/json");
    if (!prepared) {
        // Answer from the event loop, as every other outcome is.
        QTimer::singleShot(0, context, [done, error = prepared.error()]() { done(makeUnexpected(error)); });
        return;
    }
    QNetworkRequest request = prepared->request;
    request.setRawHeader("Content-Type", "application/json");
    // RestReplyReader keeps the time: a timeout of its own is told apart from a cancellation.
    request.setTransferTimeout(0);

    QNetworkReply* reply = nullptr;
    // Sent as custom requests, POST and PATCH can go without a body; `body` is not looked at for a
    // GET.
    switch (method) {
    case Method::Get:
        reply = m_network.get(request);
        break;
    case Method::Post:
        reply
            = body ? m_network.sendCustomRequest(request, "POST", *body) : m_network.sendCustomRequest(request, "POST");
        break;
    case Method::Patch:
        reply = body ? m_network.sendCustomRequest(request, "PATCH", *body)
                     : m_network.sendCustomRequest(request, "PATCH");
        break;
    }
    // The reader is the reply's child and goes with it. Deferred deletion lets the other
    // finished() handlers run first, so they can still read the body.
    connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
    // The limits are filled by position: m_requestTimeout bounds a silence without progress,
    // m_resourceTimeout the whole exchange.
    RestReplyReader::watch(
        reply, { m_maxReplyBytes, kMaxErrorBodyBytes, m_requestTimeout, m_resourceTimeout }, context, std::move(done));
}

// A failure of the exchange passes through unchanged, and a successful reply can still end as a
// decoding error, so a caller finds both kinds in the same result.
template <typename T>
void StreamingChatService::sendForObject(
    Method method, const QString& path, const std::optional<QByteArray>& body, QObject* context, Done<T> done)
{
    send(method, path, body, context, [done](Expected<QByteArray, ChatServiceError> reply) {
        if (!reply)
            done(makeUnexpected(reply.error()));
        else
            done(decodeRecord<T>(*reply));
    });
}

void StreamingChatService::startSession(const QString& agentId, const std::optional<QString>& model,
    const std::optional<QString>& thinkingLevel, QObject* context, Done<StartChatResponse> done)
{
    std::optional<QByteArray> body;
    // With neither option the request has no body at all, rather than an empty object; with a
    // thinking level of "high" alone the body is {"thinking_level":"high"}.
    if (model || thinkingLevel) {
        QJsonObject object;
        if (model)
            object.insert(QLatin1StringView("model"), *model);
        if (thinkingLevel)
            object.insert(QLatin1StringView("thinking_level"), *thinkingLevel);
        body = compactJson(object);
    }
    sendForObject<StartChatResponse>(
        Method::Post, agentPath(agentId) + QStringLiteral("/chat/start"), body, context, std::move(done));
}

void StreamingChatService::restartSession(
    const QString& agentId, const QString& sessionId, QObject* context, Done<StartChatResponse> done)
{
    sendForObject<StartChatResponse>(
        Method::Post, sessionPath(agentId, sessionId, "restart"), std::nullopt, context, std::move(done));
}

void StreamingChatService::sendMessage(const QString& agentId, const QString& sessionId, const QString& message,
    const std::optional<QString>& model, QObject* context, Done<SendMessageResponse> done)
{
    QJsonObject object { { QStringLiteral("message"), message } };
    if (model)
        object.insert(QLatin1StringView("model"), *model);
    sendForObject<SendMessageResponse>(
        Method::Post, sessionPath(agentId, sessionId, "message"), compactJson(object), context, std::move(done));
}

void StreamingChatService::stopResponse(
    const QString& agentId, const QString& sessionId, QObject* context, Done<void> done)
{
    // The content of a successful reply is ignored: that the exchange succeeded is the whole
    // answer.
    send(Method::Post, sessionPath(agentId, sessionId, "stop"), std::nullopt, context,
        [done](Expected<QByteArray, ChatServiceError> reply) {
            done(reply ? Expected<void, ChatServiceError>() : makeUnexpected(reply.error()));
        });
}

void StreamingChatService::updateModel(
    const QString& agentId, const QString& sessionId, const QString& model, QObject* context, Done<void> done)
{
    // The model travels in the query, where encoding keeps a "&" from starting another parameter:
    // "a&b" goes as "a%26b". The dot-segment check looks at the path alone and does not concern
    // it.
    send(Method::Patch, sessionPath(agentId, sessionId, "model") + QStringLiteral("?model=") + encoded(model),
        std::nullopt, context, [done](Expected<QByteArray, ChatServiceError> reply) {
            done(reply ? Expected<void, ChatServiceError>() : makeUnexpected(reply.error()));
        });
}

void StreamingChatService::getSessionStatus(
    const QString& agentId, const QString& sessionId, QObject* context, Done<SessionStatusResponse> done)
{
    sendForObject<SessionStatusResponse>(
        Method::Get, sessionPath(agentId, sessionId, "status"), std::nullopt, context, std::move(done));
}

void StreamingChatService::listSessions(
    const QString& agentId, int limit, QObject* context, Done<ChatSessionListResponse> done)
{
    sendForObject<ChatSessionListResponse>(Method::Get,
        agentPath(agentId) + QStringLiteral("/chat/sessions?limit=") + QString::number(limit), std::nullopt, context,
        std::move(done));
}

void StreamingChatService::fetchModelProviders(QObject* context, Done<QList<ModelProvider>> done)
{
    // Uses send() directly, because parseModelProviders() takes the raw body, while
    // sendForObject() insists on a JSON object at the top; a parse failure is still reported as a
    // decoding error.
    send(Method::Get, QStringLiteral("/settings/providers"), std::nullopt, context,
        [done](Expected<QByteArray, ChatServiceError> reply) {
            if (!reply) {
                done(makeUnexpected(reply.error()));
                return;
            }
            auto providers = parseModelProviders(*reply);
            if (!providers)
                done(makeUnexpected(ChatServiceError::decoding(providers.error().message)));
            else
                done(std::move(providers).value());
        });
}

void StreamingChatService::fetchProviderModels(
    const QString& providerId, QObject* context, Done<QList<ProviderModel>> done)
{
    sendForObject<ProviderModelsResponse>(Method::Get,
        QStringLiteral("/settings/providers/") + encoded(providerId) + QStringLiteral("/models"), std::nullopt, context,
        [done](Expected<ProviderModelsResponse, ChatServiceError> reply) {
            if (!reply)
                done(makeUnexpected(reply.error()));
            else
                done(std::move(reply).value().models);
        });
}

// Returns a stream even when the request cannot be made, so the caller learns of any failure in
// one way. Both failSoon() and the reader's batches go through the event loop, which leaves the
// caller time to connect the signals after this returns.
SSEStream* StreamingChatService::connectSSE(const QString& sessionId, QObject* parent)
{
    auto* stream = new SSEStream({ m_maxPendingSSEBytes, m_sseIdleTimeout }, parent);
    const QString urlText
        = baseURL() + QStringLiteral("/events/sessions/") + encoded(sessionId) + QStringLiteral("/events");
    auto prepared = prepare(urlText, "text/event-stream");
    if (!prepared) {
        const ChatServiceError& error = prepared.error();
        // For an invalid URL the text is built from the URL itself, so the reason prepare() adds
        // for a dot segment is left out; other errors keep their description.
        stream->failSoon(error.kind == ChatServiceError::Kind::InvalidURL
                ? QStringLiteral("Invalid SSE URL: ") + urlText
                : error.description());
        return stream;
    }
    QNetworkRequest request = prepared->request;
    request.setRawHeader("Cache-Control", "no-cache");
    // The stream stays open between replies: no transfer timeout (the stream's own watchdog ends a silent one).
    request.setTransferTimeout(0);
    // Sent through the stream's own network manager, so open streams never hold the REST calls' connections.
    stream->start(request);
    return stream;
}
