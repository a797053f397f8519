#include "agent/RestReplyReader.h"

#include <utility>

#include <QNetworkReply>
#include <QStringDecoder>
#include <QUrl>

namespace
{

// What Qt buffers of a reply between two reads; take() empties it at every arrival.
constexpr qint64 kReadBufferBytes = 64 * 1024;

bool isSuccess(int code)
{
    return code >= 200 && code <= 299;
}

// The error body as UTF-8 text, or empty text when it is not valid UTF-8. A body that was cut off may end inside a
// character: that last partial character is left out instead of voiding the whole text.
QString errorBodyText(const QByteArray& bytes, bool cut)
{
    QStringDecoder decoder(QStringDecoder::Utf8, cut ? QStringDecoder::Flag::Default : QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    return decoder.hasError() ? QString() : text;
}

ChatServiceError tooLarge(qsizetype maxBodyBytes)
{
    return ChatServiceError::transport(
        QStringLiteral("The server's reply is too large (over %1 bytes)").arg(maxBodyBytes));
}

} // namespace

void RestReplyReader::watch(QNetworkReply* reply, const Limits& limits, QObject* context, Done done)
{
    new RestReplyReader(reply, limits, context, std::move(done));
}

QString RestReplyReader::timedOutText()
{
    return QStringLiteral("The request timed out");
}

RestReplyReader::RestReplyReader(QNetworkReply* reply, const Limits& limits, QObject* context, Done done)
    : QObject(reply)
    , m_reply(reply)
    , m_limits(limits)
    , m_context(context)
    , m_done(std::move(done))
{
    reply->setReadBufferSize(kReadBufferBytes);
    const auto timedOut = [this]() { conclude(makeUnexpected(ChatServiceError::transport(timedOutText()))); };
    m_idle.setSingleShot(true);
    m_idle.setInterval(limits.idleTimeout);
    connect(&m_idle, &QTimer::timeout, this, timedOut);
    m_deadline.setSingleShot(true);
    m_deadline.setInterval(limits.deadline);
    connect(&m_deadline, &QTimer::timeout, this, timedOut);

    connect(reply, &QNetworkReply::metaDataChanged, this, &RestReplyReader::onMetaData);
    connect(reply, &QNetworkReply::readyRead, this, &RestReplyReader::onReadyRead);
    if (limits.idleTimeout.count() > 0) {
        connect(reply, &QNetworkReply::uploadProgress, this, [this]() { m_idle.start(); });
        connect(reply, &QNetworkReply::downloadProgress, this, [this]() { m_idle.start(); });
    }
    connect(reply, &QNetworkReply::finished, this, &RestReplyReader::onFinished);
    // Before the context's children and connections go: the reply is cancelled with no callback.
    connect(context, &QObject::destroyed, this, &RestReplyReader::abandon);
    if (limits.idleTimeout.count() > 0)
        m_idle.start();
    if (limits.deadline.count() > 0)
        m_deadline.start();
}

std::optional<int> RestReplyReader::statusCode() const
{
    const QVariant status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        return std::nullopt;
    return status.toInt();
}

void RestReplyReader::onMetaData()
{
    const std::optional<int> code = statusCode();
    const QVariant length = m_reply->header(QNetworkRequest::ContentLengthHeader);
    if (code && isSuccess(*code) && length.isValid() && length.toLongLong() > m_limits.maxBodyBytes) {
        conclude(makeUnexpected(tooLarge(m_limits.maxBodyBytes)));
    }
}

void RestReplyReader::onReadyRead()
{
    if (take())
        return;
    const std::optional<int> code = statusCode();
    if (code && !isSuccess(*code))
        conclude(makeUnexpected(ChatServiceError::httpError(*code, errorBodyText(m_body, true))));
    else
        conclude(makeUnexpected(tooLarge(m_limits.maxBodyBytes)));
}

bool RestReplyReader::take()
{
    if (!m_reply->isOpen())
        return true;
    const std::optional<int> code = statusCode();
    const bool errorBody = code && !isSuccess(*code);
    if (errorBody) {
        // Enough to show: the rest is never waited for.
        while (m_reply->bytesAvailable() > 0 && m_body.size() < m_limits.maxErrorBodyBytes)
            m_body += m_reply->read(m_limits.maxErrorBodyBytes - m_body.size());
        return m_body.size() < m_limits.maxErrorBodyBytes;
    }
    while (m_reply->bytesAvailable() > 0 && m_body.size() <= m_limits.maxBodyBytes)
        m_body += m_reply->read(m_limits.maxBodyBytes - m_body.size() + 1);
    return m_body.size() <= m_limits.maxBodyBytes;
}

void RestReplyReader::onFinished()
{
    if (m_concluded)
        return;
    const bool withinBounds = take();
    const QNetworkReply::NetworkError error = m_reply->error();
    const std::optional<int> code = statusCode();
    if (error == QNetworkReply::InsecureRedirectError) {
        conclude(makeUnexpected(ChatServiceError::transport(refusedRedirectText())));
        return;
    }
    if (!code) {
        conclude(makeUnexpected(error != QNetworkReply::NoError ? ChatServiceError::transport(m_reply->errorString())
                                                                : ChatServiceError::invalidResponse()));
        return;
    }
    if (!isSuccess(*code)) {
        // A reply outside 2xx stays an HTTP error even when its body did not arrive whole.
        conclude(makeUnexpected(ChatServiceError::httpError(*code, errorBodyText(m_body, !withinBounds))));
        return;
    }
    if (error != QNetworkReply::NoError) {
        conclude(makeUnexpected(ChatServiceError::transport(m_reply->errorString())));
        return;
    }
    if (!withinBounds) {
        conclude(makeUnexpected(tooLarge(m_limits.maxBodyBytes)));
        return;
    }
    if (endedEarly()) {
        conclude(makeUnexpected(
            ChatServiceError::transport(QStringLiteral("The connection closed before the reply was complete"))));
        return;
    }
    conclude(std::move(m_body));
}

bool RestReplyReader::endedEarly() const
{
    // The HTTP layer finishes a reply whose connection closes mid-body as if it were complete in some timings. An
    // announced length tells (a compressed body is measured before it is inflated, so it is not compared).
    const QVariant length = m_reply->header(QNetworkRequest::ContentLengthHeader);
    return length.isValid() && !m_reply->hasRawHeader("Content-Encoding") && m_body.size() < length.toLongLong();
}

QString RestReplyReader::refusedRedirectText() const
{
    const QUrl target = m_reply->url().resolved(m_reply->header(QNetworkRequest::LocationHeader).toUrl());
    const bool sameOriginOnly = m_reply->request().attribute(QNetworkRequest::RedirectPolicyAttribute).toInt()
        == QNetworkRequest::SameOriginRedirectPolicy;
    return (sameOriginOnly ? QStringLiteral("Refused a redirect to another origin: ")
                           : QStringLiteral("Refused a redirect from https to http: "))
        + target.toDisplayString(QUrl::RemoveUserInfo);
}

void RestReplyReader::stopWatching()
{
    m_concluded = true;
    m_idle.stop();
    m_deadline.stop();
    disconnect(m_reply, nullptr, this, nullptr);
    if (!m_reply->isFinished())
        m_reply->abort();
}

void RestReplyReader::conclude(Expected<QByteArray, ChatServiceError> outcome)
{
    if (m_concluded)
        return;
    stopWatching();
    if (!m_context)
        return;
    // The callback may end the service, and with it the reply and this reader: nothing here is touched after it.
    Done done = std::move(m_done);
    done(std::move(outcome));
}

void RestReplyReader::abandon()
{
    if (m_concluded)
        return;
    stopWatching();
    m_done = nullptr;
}
