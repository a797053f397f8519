#pragma once

#include <chrono>
#include <memory>

#include <QList>
#include <QObject>

#include "agent/ZarvoSSEEvent.h"

class QNetworkRequest;
class QThread;
class SSEStreamReader;

// One open event stream of one chat session, owned by the consumer that asked for it. Ending or destroying one
// stream never touches another consumer's.
//
// It emits eventReceived() for each event in arrival order and then finished() once: after the server closed the
// reply, after a transport failure or, while the idle watch is on, a silence of the idle timeout (preceded by an
// error event "SSE connection lost: ..."), as soon as the headers of a reply outside 200-299 arrive (preceded by an
// error event with the client's text for that status), or after disconnectSSE(). Signals are never emitted from
// inside StreamingChatService::connectSSE().
//
// The idle watch is on from the start. A consumer that expects nothing for a while (no reply awaited, or a step the
// server runs for as long as it takes) turns it off, so that a quiet server is not taken for a lost one. It counts
// only once the stream has been accepted: until headers with a status in 200-299 have come, silence ends the
// stream whatever the watch says.
//
// The request, the framing and the parsing run on a thread of the stream's own (SSEStreamReader), with a network
// manager of its own; the events come back in batches, and the next batch is read only once this side has
// emitted the earlier ones, so a flooding server cannot outrun the consumer.
//
// Thread rule: GUI thread (or the thread of the StreamingChatService that made it). A slot connected to its
// signals may end the stream with disconnectSSE() or deleteLater(), never with delete.
class SSEStream : public QObject
{
    Q_OBJECT

public:
    /// How long a watched stream may bring no byte at all, heartbeats included, before it counts as lost.
    static constexpr std::chrono::milliseconds kDefaultIdleTimeout { 90'000 };

    struct Limits
    {
        qsizetype maxPendingBytes; ///< the largest block, whole or still open
        std::chrono::milliseconds idleTimeout;
    };

    ~SSEStream() override;

    /// Cancels the stream; finished() follows at once, without an error event.
    void disconnectSSE();
    /// Whether finished() has been emitted.
    bool isFinished() const { return m_finished; }
    /// Turns the idle watch on or off; turned on, the silence counts from that moment (see above).
    void setIdleWatch(bool on);
    bool isIdleWatched() const { return m_idleWatch; }
    /// True only while eventReceived() hands over the error event with which this side reports why the stream
    /// ends (a lost or silent connection, a refused or oversized stream, a request that could not be made); false
    /// for every event the server sent, its own error events included.
    bool isReportingOwnEnd() const { return m_reportingOwnEnd; }

signals:
    void eventReceived(const ZarvoSSEEvent& event);
    void finished();

private:
    friend class StreamingChatService;
    struct ThreadStopper
    {
        void operator()(QThread* thread) const;
    };

    SSEStream(const Limits& limits, QObject* parent);

    /// Sends the request from the stream's thread.
    void start(const QNetworkRequest& request);
    /// Ends the stream with one error event, from the event loop.
    void failSoon(const QString& message);
    void onDelivered(const QList<ZarvoSSEEvent>& events, bool last, bool ownError);
    /// Cancels the reader (on its thread) and lets the thread end.
    void stopReader();

    Limits m_limits;
    std::unique_ptr<QThread, ThreadStopper> m_thread;
    /// Lives on m_thread; deleted there with deleteLater().
    SSEStreamReader* m_reader = nullptr;
    bool m_finished = false;
    bool m_idleWatch = true;
    bool m_reportingOwnEnd = false;
};
