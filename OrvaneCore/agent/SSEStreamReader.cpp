#include "agent/SSEStreamReader.h"

#include <utility>

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QStringDecoder>
#include <QTimer>

#include "agent/ChatServiceError.h"

namespace
{
// Enough of a refused stream's body for the error text, which uses at most 200 characters of it.
constexpr qint64 kMaxErrorBodyBytes = 64 * 1024;
} // namespace

SSEStreamReader::SSEStreamReader(
    qsizetype maxPendingBytes, std::chrono::milliseconds idleTimeout, bool idleWatch, Deliver deliver)
    : m_delegate([this](const ZarvoSSEEvent& event) { collect(event); },
        [this]() {
            m_ended = true;
            // A refused stream's error is the reader's own too (endRefused).
            flush(true, m_refusedStatus != 0 || m_delegate.endedWithOwnError());
            closeReply();
        },
        maxPendingBytes)
    , m_idleTimeout(idleTimeout)
    , m_idleWatch(idleWatch)
    , m_deliver(std::move(deliver))
{ }

SSEStreamReader::~SSEStreamReader()
{
    if (m_reply) {
        m_reply->disconnect(this);
        m_reply->abort();
    }
}

void SSEStreamReader::start(const QNetworkRequest& request)
{
    // Made here so that they live on the stream thread.
    m_network = std::make_unique<QNetworkAccessManager>();
    m_watchdog = std::make_unique<QTimer>();
    m_watchdog->setSingleShot(true);
    m_watchdog->setInterval(m_idleTimeout);
    connect(m_watchdog.get(), &QTimer::timeout, this, &SSEStreamReader::onIdle);

    m_reply = m_network->get(request);
    m_reply->setReadBufferSize(kReadBufferBytes);
    connect(m_reply, &QNetworkReply::metaDataChanged, this, &SSEStreamReader::onMetaData);
    connect(m_reply, &QNetworkReply::readyRead, this, &SSEStreamReader::onReadyRead);
    connect(m_reply, &QNetworkReply::finished, this, &SSEStreamReader::onReplyFinished);
    rearmWatchdog();
}

void SSEStreamReader::acknowledge(qsizetype count)
{
    const bool wasPaused = isPaused();
    m_inFlight -= count;
    if (wasPaused && !isPaused()) {
        rearmWatchdog();
        pump();
    }
}

void SSEStreamReader::setIdleWatch(bool on)
{
    m_idleWatch = on;
    rearmWatchdog();
}

void SSEStreamReader::onMetaData()
{
    if (!m_reply || m_ended || m_refusedStatus != 0)
        return;
    rearmWatchdog();
    const QVariant status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        return;
    const int code = status.toInt();
    // A redirect that is followed reports its 3xx here first; only the final reply counts.
    if (code >= 300 && code < 400 && m_reply->attribute(QNetworkRequest::RedirectionTargetAttribute).isValid())
        return;
    if (code >= 200 && code <= 299) {
        m_accepted = true;
        rearmWatchdog();
        return;
    }
    m_refusedStatus = code;
    m_watchdog->stop();
    // From the event loop, so that body bytes that came with the headers are already in the reply.
    QTimer::singleShot(0, this, &SSEStreamReader::endRefused);
}

void SSEStreamReader::onReadyRead()
{
    if (m_ended || m_refusedStatus != 0)
        return;
    rearmWatchdog();
    pump();
}

void SSEStreamReader::onReplyFinished()
{
    m_replyFinished = true;
    onMetaData();
    pump();
}

void SSEStreamReader::onIdle()
{
    if (m_ended)
        return;
    m_delegate.didComplete(
        QStringLiteral("no data from the server for %1 s").arg(std::chrono::duration<double>(m_idleTimeout).count()));
}

void SSEStreamReader::pump()
{
    if (m_ended || !m_reply || m_refusedStatus != 0)
        return;
    while (!m_ended && !isPaused()) {
        const QByteArray chunk = m_reply->read(kReadChunkBytes);
        if (chunk.isEmpty())
            break;
        m_delegate.didReceive(chunk);
    }
    if (m_ended)
        return;
    if (m_replyFinished && m_reply->bytesAvailable() == 0) {
        const QNetworkReply::NetworkError error = m_reply->error();
        if (error == QNetworkReply::NoError || error == QNetworkReply::OperationCanceledError)
            m_delegate.didComplete(std::nullopt);
        else
            m_delegate.didComplete(m_reply->errorString());
        return;
    }
    flush(false);
    if (isPaused())
        m_watchdog->stop();
}

void SSEStreamReader::endRefused()
{
    if (m_ended)
        return;
    const QByteArray bytes = m_reply ? m_reply->read(kMaxErrorBodyBytes) : QByteArray();
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString body = decoder.decode(bytes);
    if (decoder.hasError())
        body.clear();
    collect(ZarvoSSEEvent::error(ChatServiceError::httpError(m_refusedStatus, body).description()));
    m_delegate.didComplete(std::nullopt);
}

void SSEStreamReader::collect(const ZarvoSSEEvent& event)
{
    // A full batch goes before the next event is added, so the event that ends the stream is always in the last
    // batch.
    if (m_batch.size() >= kBatchEvents)
        flush(false);
    m_batch.append(event);
}

void SSEStreamReader::flush(bool last, bool ownError)
{
    if (m_batch.isEmpty() && !last)
        return;
    m_inFlight += m_batch.size();
    m_deliver(std::exchange(m_batch, {}), last, ownError);
}

void SSEStreamReader::closeReply()
{
    if (m_watchdog)
        m_watchdog->stop();
    if (!m_reply)
        return;
    QNetworkReply* reply = m_reply;
    m_reply = nullptr;
    reply->disconnect(this);
    reply->abort();
    reply->deleteLater();
}

void SSEStreamReader::rearmWatchdog()
{
    if (!m_watchdog || m_ended)
        return;
    // Until the stream is accepted the silence counts whatever the watch says: a server that never answers, or a
    // refusal whose body never ends (Qt holds a 401 or 407 back until its body has come), is not a quiet stream.
    if (isPaused() || (m_accepted && !m_idleWatch) || m_refusedStatus != 0)
        m_watchdog->stop();
    else
        m_watchdog->start();
}
