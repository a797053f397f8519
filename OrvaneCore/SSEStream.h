#pragma once

#include <memory>

#include <QByteArray>
#include <QObject>
#include <QPointer>

#include "ZarvoSSEEvent.h"

class QNetworkReply;
class SSEStreamDelegate;

// One open event stream of one chat session, owned by the consumer that asked for it. Ending or destroying one
// stream never touches another consumer's.
//
// It emits eventReceived() for each event in arrival order and then finished() once: after the server closed the
// reply, after a transport failure (preceded by an error event "SSE connection lost: ..."), after a reply outside
// 200-299 (preceded by an error event with the client's text for that status), or after disconnectSSE().
// Signals are never emitted from inside StreamingChatService::connectSSE().
//
// Thread rule: GUI thread (or the thread of the StreamingChatService that made it). A slot connected to its
// signals may end the stream with disconnectSSE() or deleteLater(), never with delete.
class SSEStream : public QObject
{
    Q_OBJECT

public:
    ~SSEStream() override;

    /// Cancels the stream; finished() follows at once, without an error event.
    void disconnectSSE();
    /// Whether finished() has been emitted.
    bool isFinished() const { return m_finished; }

signals:
    void eventReceived(const ZarvoSSEEvent& event);
    void finished();

private:
    friend class StreamingChatService;
    SSEStream(qsizetype maxPendingBytes, QObject* parent);

    void start(QNetworkReply* reply);
    /// Ends the stream with one error event, from the event loop.
    void failSoon(const QString& message);
    void onMetaData();
    void onReadyRead();
    void onReplyFinished();

    std::unique_ptr<SSEStreamDelegate> m_delegate;
    QPointer<QNetworkReply> m_reply;
    int m_errorStatus = 0;
    QByteArray m_errorBody;
    bool m_finished = false;
};
