#pragma once

#include <chrono>
#include <functional>

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include "Expected.h"
#include "agent/ChatServiceError.h"

class QNetworkReply;

// Reads one REST reply of the agent server to its outcome, bounded in size and in time, against a server that may
// be hostile or broken:
// - a 2xx body is kept whole up to `maxBodyBytes`; a longer one fails at once (announced or not);
// - of an error body only the first `maxErrorBodyBytes` are waited for; the reply is then cancelled;
// - a failure of the transport after the headers (a body cut off, a timeout) fails as a transport failure, never as
//   a success;
// - `idleTimeout` without any progress, or `deadline` in all, cancels the reply with a timeout error;
// - a redirect that the request's policy refused fails with a text naming where it led.
// `done` runs once, on the reply's thread, unless `context` is destroyed first: then the reply is cancelled and
// `done` never runs, so no callback reaches an object that is being torn down. Nothing is read from a reply after
// it was cancelled.
//
// Thread rule: the thread of the reply (the service's GUI thread). It is a child of the reply.
class RestReplyReader : public QObject
{
    Q_OBJECT

public:
    struct Limits
    {
        qsizetype maxBodyBytes;
        qsizetype maxErrorBodyBytes;
        std::chrono::milliseconds idleTimeout;
        std::chrono::milliseconds deadline;
    };
    using Done = std::function<void(Expected<QByteArray, ChatServiceError>)>;

    /// Watches `reply` (just sent) until its outcome; the reader lives as the reply's child.
    static void watch(QNetworkReply* reply, const Limits& limits, QObject* context, Done done);

    /// The text of a timeout, for the idle timeout and the deadline alike.
    static QString timedOutText();

private:
    RestReplyReader(QNetworkReply* reply, const Limits& limits, QObject* context, Done done);

    std::optional<int> statusCode() const;
    void onMetaData();
    void onReadyRead();
    void onFinished();
    /// Takes what the reply holds, up to the bound of its status; false once the bound is passed.
    bool take();
    /// Whether fewer bytes arrived than the reply announced.
    bool endedEarly() const;
    /// Where a refused redirect led, and why it was refused.
    QString refusedRedirectText() const;
    void conclude(Expected<QByteArray, ChatServiceError> outcome);
    /// Ends without an outcome: the reply is cancelled and `done` never runs.
    void abandon();
    void stopWatching();

    QNetworkReply* m_reply;
    Limits m_limits;
    QPointer<QObject> m_context;
    Done m_done;
    QByteArray m_body;
    bool m_concluded = false;
    QTimer m_idle;
    QTimer m_deadline;
};
