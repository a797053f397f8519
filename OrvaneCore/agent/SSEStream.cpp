/*
 * Hands the events of a reader on a second thread to slots on the owner's thread. start() builds
 * the reader and its thread, each batch returns to onDelivered() as a queued call, and
 * acknowledge() lets the reader go on. All endings share m_finished: whichever sets it first emits
 * finished(), and batches still queued are then ignored.
 */
#include "agent/SSEStream.h"

#include <QNetworkRequest>
#include <QThread>
#include <QTimer>

#include "agent/SSEStreamReader.h"

// Deleting a QThread that still runs aborts the program, hence the wait; it blocks the caller
// until the stream thread has ended.
void SSEStream::ThreadStopper::operator()(QThread* thread) const
{
    thread->quit();
    thread->wait(); // the reader never waits on this thread, so this ends
    delete thread;
}

SSEStream::SSEStream(const Limits& limits, QObject* parent)
    : QObject(parent)
    , m_limits(limits)
{ }

SSEStream::~SSEStream()
{
    // m_thread is destroyed, and so waited for, before the QObject base goes: a batch posted
    // meanwhile still has a valid receiver.
    stopReader();
}

void SSEStream::start(const QNetworkRequest& request)
{
    m_thread.reset(new QThread);
    m_thread->setObjectName(QStringLiteral("app.orvane.Orvane.events"));
    // Each batch comes back as a queued call: dropped with this object if it is gone by then.
    m_reader = new SSEStreamReader(m_limits.maxPendingBytes, m_limits.idleTimeout, m_idleWatch,
        [this](QList<ZarvoSSEEvent> events, bool last, bool ownError) {
            QMetaObject::invokeMethod(
                this, [this, events = std::move(events), last, ownError]() { onDelivered(events, last, ownError); },
                Qt::QueuedConnection);
        });
    m_reader->moveToThread(m_thread.get());
    m_thread->start();
    QMetaObject::invokeMethod(m_reader, [reader = m_reader, request]() { reader->start(request); });
}

void SSEStream::failSoon(const QString& message)
{
    QTimer::singleShot(0, this, [this, message]() {
        if (m_finished)
            return;
        m_reportingOwnEnd = true;
        emit eventReceived(ZarvoSSEEvent::error(message));
        m_reportingOwnEnd = false;
        if (m_finished)
            return;
        m_finished = true;
        emit finished();
    });
}

void SSEStream::disconnectSSE()
{
    stopReader();
    if (m_finished)
        return;
    m_finished = true;
    emit finished();
}

void SSEStream::setIdleWatch(bool on)
{
    if (on == m_idleWatch)
        return;
    m_idleWatch = on;
    // Queued after start(), so the reader always has the latest setting.
    if (m_reader)
        QMetaObject::invokeMethod(m_reader, [reader = m_reader, on]() { reader->setIdleWatch(on); });
}

void SSEStream::onDelivered(const QList<ZarvoSSEEvent>& events, bool last, bool ownError)
{
    if (m_finished)
        return;
    for (qsizetype i = 0; i < events.size(); ++i) {
        // Of three events with `last` and `ownError`, only index 2 is flagged; an empty last batch
        // skips the loop.
        m_reportingOwnEnd = last && ownError && i == events.size() - 1;
        emit eventReceived(events[i]);
        m_reportingOwnEnd = false;
        // A slot may have ended the stream.
        if (m_finished)
            return;
    }
    if (last) {
        stopReader();
        m_finished = true;
        emit finished();
        return;
    }
    // Without this the reader would stop for good once 512 events are in flight.
    if (m_reader) {
        QMetaObject::invokeMethod(
            m_reader, [reader = m_reader, count = events.size()]() { reader->acknowledge(count); });
    }
}

// The deferred delete runs even if quit() takes effect first, since a finishing thread handles its
// pending deletions.
void SSEStream::stopReader()
{
    if (m_reader) {
        m_reader->deleteLater();
        m_reader = nullptr;
    }
    if (m_thread)
        m_thread->quit();
}
