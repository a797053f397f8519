/*
 * Passes a network reply's body to a delegate as it arrives and emits the events and the end the
 * delegate reports. The HTTP status picks the path: a 2xx body goes to the delegate, while any
 * other is collected and becomes one error event when the reply finishes. failSoon() reports a
 * failure without needing a reply.
 */
#include "SSEStream.h"

#include <QNetworkReply>
#include <QStringDecoder>
#include <QTimer>

#include "ChatServiceError.h"
#include "SSEStreamDelegate.h"

namespace
{
// Enough of a refused stream's body for the error text, which uses at most 200 characters of it.
constexpr qsizetype kMaxErrorBodyBytes = 64 * 1024;
} // namespace

SSEStream::SSEStream(qsizetype maxPendingBytes, QObject* parent)
    : QObject(parent)
    , m_delegate(std::make_unique<SSEStreamDelegate>([this](const ZarvoSSEEvent& event) { emit eventReceived(event); },
          [this]() {
              m_finished = true;
              emit finished();
          },
          maxPendingBytes))
{ }

SSEStream::~SSEStream()
{
    if (m_reply) {
        m_reply->disconnect(this);
        m_reply->abort();
    }
}

void SSEStream::start(QNetworkReply* reply)
{
    m_reply = reply;
    reply->setParent(this);
    connect(reply, &QNetworkReply::metaDataChanged, this, &SSEStream::onMetaData);
    connect(reply, &QNetworkReply::readyRead, this, &SSEStream::onReadyRead);
    connect(reply, &QNetworkReply::finished, this, &SSEStream::onReplyFinished);
}

void SSEStream::failSoon(const QString& message)
{
    // Waits for the event loop, so the caller can connect to the signals first. A stream ended in
    // the meantime reports nothing.
    QTimer::singleShot(0, this, [this, message]() {
        if (m_delegate->isFinished())
            return;
        emit eventReceived(ZarvoSSEEvent::error(message));
        m_delegate->didComplete(std::nullopt);
    });
}

void SSEStream::disconnectSSE()
{
    if (m_reply) {
        // Disconnected first because abort() emits finished at once, which would enter
        // onReplyFinished() in the middle of this call.
        m_reply->disconnect(this);
        m_reply->abort();
        m_reply->deleteLater();
        m_reply = nullptr;
    }
    m_delegate->didComplete(std::nullopt);
}

void SSEStream::onMetaData()
{
    const QVariant status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        return;
    const int code = status.toInt();
    // A redirect that is followed reports its 3xx here first; only the final reply counts.
    if (code >= 300 && code < 400 && m_reply->attribute(QNetworkRequest::RedirectionTargetAttribute).isValid())
        return;
    m_errorStatus = (code >= 200 && code <= 299) ? 0 : code;
}

void SSEStream::onReadyRead()
{
    const QByteArray chunk = m_reply->readAll();
    if (m_errorStatus != 0) {
        // Once the limit is reached, left(0) adds nothing, yet the reply is still drained.
        m_errorBody.append(chunk.left(kMaxErrorBodyBytes - m_errorBody.size()));
        return;
    }
    // A receiver of an event may call disconnectSSE() during didReceive(), which clears m_reply;
    // hence the second test.
    if (!m_delegate->didReceive(chunk) && m_reply) {
        m_reply->disconnect(this);
        m_reply->abort();
    }
}

void SSEStream::onReplyFinished()
{
    QNetworkReply* reply = m_reply;
    if (!reply)
        return;
    // Takes in a status or bytes not yet handled, so the end is judged on the whole reply.
    onMetaData();
    if (reply->bytesAvailable() > 0)
        onReadyRead();
    if (m_delegate->isFinished())
        return;
    if (m_errorStatus != 0) {
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        QString body = decoder.decode(m_errorBody);
        if (decoder.hasError())
            body.clear();
        emit eventReceived(ZarvoSSEEvent::error(ChatServiceError::httpError(m_errorStatus, body).description()));
        m_delegate->didComplete(std::nullopt);
        return;
    }
    // A cancelled reply counts as a normal end, without error text.
    if (reply->error() == QNetworkReply::NoError || reply->error() == QNetworkReply::OperationCanceledError)
        m_delegate->didComplete(std::nullopt);
    else
        m_delegate->didComplete(reply->errorString());
}
