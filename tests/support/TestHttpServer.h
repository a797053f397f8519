#pragma once

#include <optional>

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTcpServer>

#include <memory>

class QSslConfiguration;
class QSslServer;
class QTcpSocket;

// A small HTTP/1.1 server on 127.0.0.1 (a free port) for tests, running in the test's own event loop. It records
// every request, answers each "METHOD /path" (the path with its query, as sent) with a scripted reply, and can hold
// a reply open as an event stream (chunked), to which the test writes blocks, then closes or drops it.
//
// Thread rule: the thread that made it (the test's GUI thread).
class TestHttpServer : public QObject
{
    Q_OBJECT

public:
    struct Request
    {
        QByteArray method;
        QByteArray target; ///< path and query exactly as sent
        QMap<QByteArray, QByteArray> headers; ///< names lower-cased
        QByteArray body;
        bool hasBody = false; ///< a Content-Length or chunked body was announced

        QByteArray header(const QByteArray& name) const { return headers.value(name.toLower()); }
        bool hasHeader(const QByteArray& name) const { return headers.contains(name.toLower()); }
    };

    struct Reply
    {
        enum class Action { Answer, Stream, Close, Drop };
        Action action = Action::Answer;
        int status = 200;
        QByteArray body;
        QMap<QByteArray, QByteArray> headers;

        static Reply json(int status, const QByteArray& body);
        static Reply stream(int status = 200);
        /// Closes the connection without answering.
        static Reply close();
        /// Resets the connection without answering.
        static Reply drop();
    };

    explicit TestHttpServer(QObject* parent = nullptr);
    /// The same server over TLS (QSslServer) with `tls`'s certificate and key; baseUrl() is then "https://...".
    explicit TestHttpServer(const QSslConfiguration& tls, QObject* parent = nullptr);
    ~TestHttpServer() override;

    quint16 port() const;
    /// "http://127.0.0.1:<port>" ("https://" over TLS).
    QString baseUrl() const;

    /// Answers every request to `method target` with `reply` (until replaced).
    void setReply(const QByteArray& method, const QByteArray& target, const Reply& reply);
    /// Answers the next request to `method target` with `reply`, before any reply set with setReply.
    void queueReply(const QByteArray& method, const QByteArray& target, const Reply& reply);

    const QList<Request>& requests() const { return m_requests; }
    /// The requests to one target, oldest first.
    QList<Request> requestsTo(const QByteArray& method, const QByteArray& target) const;
    void clearRequests() { m_requests.clear(); }

    /// The number of event streams opened so far (open or ended); they are numbered from 0.
    int streamCount() const { return static_cast<int>(m_streams.size()); }
    /// Whether stream `index` is still open.
    bool isStreamOpen(int index) const;
    /// The request that opened stream `index`.
    Request streamRequest(int index) const { return m_streams.at(index).request; }
    /// Writes raw bytes to stream `index` as one chunk.
    void sendToStream(int index, const QByteArray& bytes);
    /// Writes one event block: "data: <json>\n\n".
    void sendEvent(int index, const QByteArray& json);
    /// Ends stream `index` normally (the final chunk, then close).
    void closeStream(int index);
    /// Resets stream `index` mid-reply.
    void dropStream(int index);

    /// Leaves every request to `method target` unanswered, its connection open, as a server that went silent
    /// (recorded as usual; the connections close with the server).
    void holdRequests(const QByteArray& method, const QByteArray& target);
    /// The number of requests left unanswered so far whose connection is still open.
    int openHeldCount() const;
    /// The number of requests left unanswered so far (open or not); they are numbered from 0.
    int heldCount() const { return static_cast<int>(m_heldSockets.size()); }
    /// Writes raw bytes (a status line, headers, part of a body...) on the connection of held request `index`.
    void writeHeld(int index, const QByteArray& bytes);
    /// Resets the connection of held request `index`.
    void dropHeld(int index);
    /// Closes the connection of held request `index` normally.
    void closeHeld(int index);

private:
    struct Connection;
    struct Stream
    {
        Request request;
        QPointer<QTcpSocket> socket;
    };

    void onNewConnection();
    void onReadyRead(QTcpSocket* socket);
    void answer(QTcpSocket* socket, const Request& request);
    QTcpServer& listener() { return m_tlsServer ? *m_tlsServer : m_server; }
    const QTcpServer& listener() const { return m_tlsServer ? *m_tlsServer : m_server; }
    void listen();

    QTcpServer m_server;
    std::unique_ptr<QTcpServer> m_tlsServer;
    QHash<QTcpSocket*, QByteArray> m_pending;
    QMap<QByteArray, QList<Reply>> m_queued;
    QMap<QByteArray, Reply> m_replies;
    QList<Request> m_requests;
    QList<Stream> m_streams;
    QList<QByteArray> m_held;
    QList<QPointer<QTcpSocket>> m_heldSockets;
};
