#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include <QByteArray>
#include <QList>
#include <QNetworkRequest>
#include <QObject>
#include <QPointer>

#include "agent/SSEStreamDelegate.h"
#include "agent/ZarvoSSEEvent.h"

class QNetworkAccessManager;
class QNetworkReply;
class QTimer;

// The half of one SSEStream that runs on the stream's own thread: it sends the request through a network manager
// of its own (so open streams never take the connections of the REST calls), frames the reply there, and hands
// the events on in batches through its delivery function.
//
// Memory stays bounded whatever the server sends: the reply buffers at most kReadBufferBytes, the framer at most
// its cap, and while kMaxEventsInFlight events are delivered but not yet acknowledged the reader stops reading,
// so a fast server is held back by the connection itself.
//
// The first headers decide: a status outside 200-299 ends the stream with its error without waiting for the body
// to end. A stream that brings no byte at all (headers and heartbeats included) for the idle timeout ends with a
// lost-connection error; time spent waiting for acknowledgements does not count, nor, once the stream has been
// accepted (headers with a status in 200-299), time with the idle watch off.
//
// Thread rule: constructed on any thread and moved to the stream thread before start(); from then on it is
// reached only by queued calls and deleted there with deleteLater(), which cancels the request.
class SSEStreamReader : public QObject
{
    Q_OBJECT

public:
    /// The most bytes the reply holds that the reader has not taken.
    static constexpr qint64 kReadBufferBytes = 256 * 1024;
    /// The most bytes framed at one go, between checks of the events in flight.
    static constexpr qint64 kReadChunkBytes = 8 * 1024;
    /// The most events in one delivery.
    static constexpr qsizetype kBatchEvents = 128;
    /// The events delivered but not acknowledged at which reading pauses.
    static constexpr qsizetype kMaxEventsInFlight = 512;

    /// Called on the stream thread with the next events in arrival order; with `last` the stream has ended after
    /// them and nothing follows, and with `ownError` as well the last of them is this side's error event saying why
    /// (a lost, silent, refused or oversized stream), not one the server sent. It hands them to the receiver's
    /// thread by a queued call.
    using Deliver = std::function<void(QList<ZarvoSSEEvent> events, bool last, bool ownError)>;

    SSEStreamReader(qsizetype maxPendingBytes, std::chrono::milliseconds idleTimeout, bool idleWatch, Deliver deliver);
    ~SSEStreamReader() override;

    /// Sends the request. Stream thread.
    void start(const QNetworkRequest& request);
    /// The receiver has handled `count` more delivered events. Stream thread.
    void acknowledge(qsizetype count);
    /// Turns the idle watch on (the silence counts from now) or off. Stream thread.
    void setIdleWatch(bool on);

private:
    void onMetaData();
    void onReadyRead();
    void onReplyFinished();
    void onIdle();
    /// Frames what the reply holds while the receiver keeps up, and ends the stream once the reply is done.
    void pump();
    void endRefused();
    void collect(const ZarvoSSEEvent& event);
    void flush(bool last, bool ownError = false);
    void closeReply();
    bool isPaused() const { return m_inFlight >= kMaxEventsInFlight; }
    /// Starts the idle timeout again, or holds it while reading is paused or the watch is off.
    void rearmWatchdog();

    SSEStreamDelegate m_delegate;
    std::chrono::milliseconds m_idleTimeout;
    bool m_idleWatch;
    Deliver m_deliver;
    std::unique_ptr<QNetworkAccessManager> m_network;
    std::unique_ptr<QTimer> m_watchdog;
    QPointer<QNetworkReply> m_reply;
    QList<ZarvoSSEEvent> m_batch;
    qsizetype m_inFlight = 0;
    int m_refusedStatus = 0;
    /// The final headers came with a status in 200-299.
    bool m_accepted = false;
    bool m_replyFinished = false;
    bool m_ended = false;
};
