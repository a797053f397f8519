#pragma once

#include <chrono>
#include <functional>
#include <optional>

#include <QByteArray>
#include <QList>
#include <QNetworkAccessManager>
#include <QObject>
#include <QString>

#include "Expected.h"
#include "agent/ChatServiceError.h"
#include "agent/ChatServiceResponses.h"
#include "agent/SSEStream.h"
#include "base/SharedInstance.h"

class ApiKeyCache;
class QNetworkReply;
class QNetworkRequest;

// The one client of the agent server: each REST operation is one request under the base URL from the setting
// "aiEndpoint", with JSON headers and the API key as a bearer token, accepting only a 2xx reply. It holds no chat
// state; every event stream belongs to the consumer that opened it (SSEStream).
//
// Identifiers are percent-encoded into paths and queries; a path with a "." or ".." segment (an identifier that is
// one of those) is refused, so that no identifier leaves its path segment. The key comes from the key cache (read off
// this thread, never here), is never logged, is sent only over https or to a loopback host over http, and requests that
// carry it follow redirects only to the same origin.
//
// A REST reply is bounded: its body up to kMaxReplyBytes, only the first kMaxErrorBodyBytes of an error body,
// kRequestTimeout without progress and kResourceTimeout in all (RestReplyReader). An event stream is bounded per
// block (SSEStream), and the text a consumer gathers from one reply's deltas (a chat reply, a meeting summary) is
// held to kMaxStreamedTextLength by the one rule streamedTextFits(): the delta that would pass it ends the reply
// with ChatServiceError::replyTooLong() instead of being kept.
//
// Every operation returns at once and calls `done` later on this object's thread, exactly once, unless `context`
// was destroyed first (which also cancels the request): a callback never runs once its context is being destroyed.
//
// Thread rule: GUI thread (the thread the service lives on).
class StreamingChatService : public QObject, public SharedInstance<StreamingChatService>
{
    Q_OBJECT

public:
    template <typename T> using Done = std::function<void(Expected<T, ChatServiceError>)>;

    /// The largest REST reply body read.
    static constexpr qsizetype kMaxReplyBytes = 4 * 1024 * 1024;
    /// The most characters (UTF-16 code units, so 2 MB held) kept of one streamed reply. A real summary or reply is a
    /// few thousand words; only a faulty or hostile server comes near it.
    static constexpr qsizetype kMaxStreamedTextLength = 1'000'000;
    /// Whether a streamed reply of `length` characters may take a delta of `delta` more.
    static constexpr bool streamedTextFits(qsizetype length, qsizetype delta)
    {
        return delta <= kMaxStreamedTextLength - length;
    }
    /// What is read of an error body: enough for the 200 characters shown.
    static constexpr qsizetype kMaxErrorBodyBytes = 4 * 1024;
    /// A REST request without any progress for this long fails.
    static constexpr std::chrono::milliseconds kRequestTimeout { 60 * 1000 };
    /// A REST request fails once it has run this long, progress or not.
    static constexpr std::chrono::milliseconds kResourceTimeout { 600 * 1000 };

    explicit StreamingChatService(ApiKeyCache& keys, QObject* parent = nullptr);
    ~StreamingChatService() override;

    /// The setting "aiEndpoint" (or the built-in endpoint) with one trailing "/" removed; read on every request.
    static QString baseURL();

    /// POST /agents/{agentId}/chat/start; a body only when a model or thinking level is given.
    void startSession(const QString& agentId, const std::optional<QString>& model,
        const std::optional<QString>& thinkingLevel, QObject* context, Done<StartChatResponse> done);
    /// POST /agents/{agentId}/chat/{sessionId}/restart, no body.
    void restartSession(
        const QString& agentId, const QString& sessionId, QObject* context, Done<StartChatResponse> done);
    /// POST /agents/{agentId}/chat/{sessionId}/message with "message" and, when given, "model".
    void sendMessage(const QString& agentId, const QString& sessionId, const QString& message,
        const std::optional<QString>& model, QObject* context, Done<SendMessageResponse> done);
    /// POST /agents/{agentId}/chat/{sessionId}/stop, no body; the reply body is ignored.
    void stopResponse(const QString& agentId, const QString& sessionId, QObject* context, Done<void> done);
    /// PATCH /agents/{agentId}/chat/{sessionId}/model?model=...; the reply body is ignored.
    void updateModel(
        const QString& agentId, const QString& sessionId, const QString& model, QObject* context, Done<void> done);
    /// GET /agents/{agentId}/chat/{sessionId}/status.
    void getSessionStatus(
        const QString& agentId, const QString& sessionId, QObject* context, Done<SessionStatusResponse> done);
    /// GET /agents/{agentId}/chat/sessions?limit=...
    void listSessions(const QString& agentId, int limit, QObject* context, Done<ChatSessionListResponse> done);
    /// GET /settings/providers; the reply is a JSON array.
    void fetchModelProviders(QObject* context, Done<QList<ModelProvider>> done);
    /// GET /settings/providers/{providerId}/models; the "models" of the reply.
    void fetchProviderModels(const QString& providerId, QObject* context, Done<QList<ProviderModel>> done);

    /// Opens GET /events/sessions/{sessionId}/events for one consumer, which owns the returned stream (parented
    /// to `parent`). The request is under way when this returns. It carries the key as the cache knows it: the
    /// cache is read from construction on, and a stream opened before that read ended goes without the key.
    SSEStream* connectSSE(const QString& sessionId, QObject* parent);

    /// The largest block an event stream buffers before it gives up (tests shrink it).
    void setMaxPendingSSEBytes(qsizetype bytes) { m_maxPendingSSEBytes = bytes; }
    /// The REST timeouts (tests shorten them).
    void setTimeouts(std::chrono::milliseconds request, std::chrono::milliseconds resource)
    {
        m_requestTimeout = request;
        m_resourceTimeout = resource;
    }
    /// The largest REST reply body (tests shrink it).
    void setMaxReplyBytes(qsizetype bytes) { m_maxReplyBytes = bytes; }
    /// How long an event stream may bring no byte before it counts as lost (tests shorten it).
    void setSSEIdleTimeout(std::chrono::milliseconds timeout) { m_sseIdleTimeout = timeout; }

private:
    enum class Method { Get, Post, Patch };
    struct Prepared;

    Expected<Prepared, ChatServiceError> prepare(const QString& urlText, const QByteArray& accept);
    void send(Method method, const QString& path, const std::optional<QByteArray>& body, QObject* context,
        std::function<void(Expected<QByteArray, ChatServiceError>)> done);
    void sendNow(Method method, const QString& path, const std::optional<QByteArray>& body, QObject* context,
        std::function<void(Expected<QByteArray, ChatServiceError>)> done);
    template <typename T>
    void sendForObject(
        Method method, const QString& path, const std::optional<QByteArray>& body, QObject* context, Done<T> done);

    ApiKeyCache& m_keys;
    QNetworkAccessManager m_network;
    qsizetype m_maxPendingSSEBytes;
    qsizetype m_maxReplyBytes = kMaxReplyBytes;
    std::chrono::milliseconds m_requestTimeout = kRequestTimeout;
    std::chrono::milliseconds m_resourceTimeout = kResourceTimeout;
    std::chrono::milliseconds m_sseIdleTimeout = SSEStream::kDefaultIdleTimeout;
};
