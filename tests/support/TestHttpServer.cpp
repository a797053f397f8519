/*
 * Turns bytes arriving on loopback sockets into recorded requests and scripted answers. Each
 * connection collects its bytes in a buffer keyed by socket; once a whole request sits at the
 * front, it is cut off, recorded and answered by a lookup on method and target. Sockets of
 * streamed and held requests go into lists that grow but never shrink, so the indexes a test uses
 * stay valid after a connection ends. Everything runs in signal handlers of the owning thread's
 * event loop, without locks, so replies and holds must be scripted before the request they are
 * meant for arrives.
 */
#include "TestHttpServer.h"

#include <QHostAddress>
#include <QSslConfiguration>
#include <QSslServer>
#include <QTcpSocket>

namespace
{

// The lookup key shared by replies, queues and holds, such as "GET /a?x=1". The match is exact:
// "/a" and "/a?x=1" are two targets.
QByteArray key(const QByteArray& method, const QByteArray& target)
{
    return method + ' ' + target;
}

// A status not listed still gives a well-formed status line, for example "HTTP/1.1 503 Status".
QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 202:
        return "Accepted";
    case 204:
        return "No Content";
    case 300:
        return "Multiple Choices";
    case 302:
        return "Found";
    case 401:
        return "Unauthorized";
    case 404:
        return "Not Found";
    case 500:
        return "Internal Server Error";
    default:
        return "Status";
    }
}

// Parses one whole request at the front of `buffer` and removes it; no value while it is incomplete.
std::optional<TestHttpServer::Request> takeRequest(QByteArray& buffer)
{
    // The buffer is changed only once a request is complete, so a partial one is parsed again from
    // its start when more bytes arrive.
    const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
    if (headerEnd < 0)
        return std::nullopt;
    TestHttpServer::Request request;
    // Splitting at '\n' leaves a '\r' at the line ends; the trimmed() calls below remove it.
    const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    request.method = requestLine.value(0);
    request.target = requestLine.value(1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        // A line without a colon, or with nothing before it, is skipped. A repeated header keeps
        // its last value.
        const qsizetype colon = lines[i].indexOf(':');
        if (colon > 0)
            request.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
    }
    // For "POST /a HTTP/1.1" with "Content-Length: 5", headerEnd is 35 and the body starts at 39,
    // so the request is complete at 44 bytes. Bytes after that stay in the buffer as the start of
    // the next request.
    const qsizetype bodyStart = headerEnd + 4;
    if (request.headers.contains("content-length")) {
        const qsizetype length = request.headers.value("content-length").toLongLong();
        if (buffer.size() < bodyStart + length)
            return std::nullopt;
        request.hasBody = true;
        request.body = buffer.mid(bodyStart, length);
        buffer.remove(0, bodyStart + length);
        return request;
    }
    buffer.remove(0, bodyStart);
    return request;
}

} // namespace

TestHttpServer::Reply TestHttpServer::Reply::json(int status, const QByteArray& body)
{
    Reply reply;
    reply.status = status;
    reply.body = body;
    reply.headers.insert("Content-Type", "application/json");
    return reply;
}

TestHttpServer::Reply TestHttpServer::Reply::stream(int status)
{
    Reply reply;
    reply.action = Action::Stream;
    reply.status = status;
    reply.headers.insert("Content-Type", "text/event-stream");
    return reply;
}

TestHttpServer::Reply TestHttpServer::Reply::close()
{
    Reply reply;
    reply.action = Action::Close;
    return reply;
}

TestHttpServer::Reply TestHttpServer::Reply::drop()
{
    Reply reply;
    reply.action = Action::Drop;
    return reply;
}

TestHttpServer::TestHttpServer(QObject* parent)
    : QObject(parent)
{
    listen();
}

TestHttpServer::TestHttpServer(const QSslConfiguration& tls, QObject* parent)
    : QObject(parent)
{
    auto server = std::make_unique<QSslServer>();
    server->setSslConfiguration(tls);
    // Must be set before listen(), which picks the server and the signal to connect by looking at
    // this pointer.
    m_tlsServer = std::move(server);
    listen();
}

void TestHttpServer::listen()
{
    // A TLS connection is offered once its handshake is done.
    if (m_tlsServer)
        connect(m_tlsServer.get(), &QTcpServer::pendingConnectionAvailable, this, &TestHttpServer::onNewConnection);
    else
        connect(&m_server, &QTcpServer::newConnection, this, &TestHttpServer::onNewConnection);
    // Port 0 lets the system pick a free port, which port() then reads back.
    if (!listener().listen(QHostAddress::LocalHost, 0))
        qFatal("TestHttpServer: cannot listen on 127.0.0.1");
}

TestHttpServer::~TestHttpServer()
{
    // abort() emits disconnected while the members still exist; its handler changes m_pending, not
    // the list walked here.
    for (const Stream& stream : std::as_const(m_streams)) {
        if (stream.socket)
            stream.socket->abort();
    }
}

quint16 TestHttpServer::port() const
{
    return listener().serverPort();
}

QString TestHttpServer::baseUrl() const
{
    return (m_tlsServer ? QStringLiteral("https://127.0.0.1:%1") : QStringLiteral("http://127.0.0.1:%1")).arg(port());
}

void TestHttpServer::setReply(const QByteArray& method, const QByteArray& target, const Reply& reply)
{
    m_replies.insert(key(method, target), reply);
}

void TestHttpServer::queueReply(const QByteArray& method, const QByteArray& target, const Reply& reply)
{
    m_queued[key(method, target)].append(reply);
}

QList<TestHttpServer::Request> TestHttpServer::requestsTo(const QByteArray& method, const QByteArray& target) const
{
    QList<Request> found;
    for (const Request& request : m_requests) {
        if (request.method == method && request.target == target)
            found.append(request);
    }
    return found;
}

void TestHttpServer::onNewConnection()
{
    // One signal may stand for several waiting connections, so the queue is emptied.
    while (QTcpSocket* socket = listener().nextPendingConnection()) {
        socket->setParent(this);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket]() { onReadyRead(socket); });
        // The socket is deleted later, not here, because this can run inside answer(), which is
        // still using it.
        connect(socket, &QTcpSocket::disconnected, this, [this, socket]() {
            m_pending.remove(socket);
            socket->deleteLater();
        });
    }
}

void TestHttpServer::onReadyRead(QTcpSocket* socket)
{
    QByteArray& buffer = m_pending[socket];
    buffer.append(socket->readAll());
    // One read may carry several requests, or only part of one.
    while (auto request = takeRequest(buffer)) {
        m_requests.append(*request);
        answer(socket, *request);
        // Closing or dropping can run the disconnected handler at once, which removes the
        // m_pending entry that `buffer` refers to. The loop must not touch it again.
        if (socket->state() != QAbstractSocket::ConnectedState)
            return;
    }
}

void TestHttpServer::answer(QTcpSocket* socket, const Request& request)
{
    const QByteArray k = key(request.method, request.target);
    // Checked first, so a held request uses up no queued reply.
    if (m_held.contains(k)) {
        m_heldSockets.append(socket);
        return;
    }
    Reply reply;
    // A used-up queue stays in the map as an empty list; the lookup then falls through to the
    // reply from setReply, and last to a 404.
    if (auto queued = m_queued.find(k); queued != m_queued.end() && !queued->isEmpty())
        reply = queued->takeFirst();
    else if (m_replies.contains(k))
        reply = m_replies.value(k);
    else
        reply = Reply::json(404, R"({"error":"not found"})");

    switch (reply.action) {
    case Reply::Action::Close:
        socket->disconnectFromHost();
        return;
    case Reply::Action::Drop:
        socket->abort();
        return;
    case Reply::Action::Answer:
    case Reply::Action::Stream:
        break;
    }
    QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reasonPhrase(reply.status) + "\r\n";
    for (auto it = reply.headers.cbegin(); it != reply.headers.cend(); ++it)
        head += it.key() + ": " + it.value() + "\r\n";
    if (reply.action == Reply::Action::Stream) {
        head += "Transfer-Encoding: chunked\r\nCache-Control: no-cache\r\n\r\n";
        socket->write(head);
        // Registered before the body is sent, since sendToStream finds the socket by its index. A
        // body given with the reply becomes the first chunk.
        m_streams.append({ request, socket });
        if (!reply.body.isEmpty())
            sendToStream(static_cast<int>(m_streams.size() - 1), reply.body);
        return;
    }
    head += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n\r\n";
    // A reply to HEAD announces its body but never carries it: the bytes would be read as the next reply.
    socket->write(request.method == "HEAD" ? head : head + reply.body);
}

bool TestHttpServer::isStreamOpen(int index) const
{
    // The QPointer turns null once the socket is deleted; before that, the state tells whether it
    // is still connected.
    const QPointer<QTcpSocket>& socket = m_streams.at(index).socket;
    return socket && socket->state() == QAbstractSocket::ConnectedState;
}

void TestHttpServer::sendToStream(int index, const QByteArray& bytes)
{
    // Empty input must not be written: a chunk of size 0 would end the stream.
    if (!isStreamOpen(index) || bytes.isEmpty())
        return;
    // The size is in hexadecimal. sendEvent with "{}" makes 10 bytes, "data: {}" and two newlines,
    // so the chunk starts with "a".
    m_streams[index].socket->write(QByteArray::number(bytes.size(), 16) + "\r\n" + bytes + "\r\n");
    m_streams[index].socket->flush();
}

void TestHttpServer::sendEvent(int index, const QByteArray& json)
{
    sendToStream(index, "data: " + json + "\n\n");
}

void TestHttpServer::closeStream(int index)
{
    if (!isStreamOpen(index))
        return;
    QTcpSocket* socket = m_streams[index].socket;
    socket->write("0\r\n\r\n");
    // Closes after pending bytes are written, so the final chunk still goes out; abort() in
    // dropStream discards them, and the client sees an unfinished reply.
    socket->disconnectFromHost();
}

void TestHttpServer::dropStream(int index)
{
    if (m_streams.at(index).socket)
        m_streams[index].socket->abort();
}

void TestHttpServer::holdRequests(const QByteArray& method, const QByteArray& target)
{
    // Affects requests answered from now on; the hold lasts as long as the server.
    m_held.append(key(method, target));
}

int TestHttpServer::openHeldCount() const
{
    int open = 0;
    for (const QPointer<QTcpSocket>& socket : m_heldSockets) {
        if (socket && socket->state() == QAbstractSocket::ConnectedState)
            ++open;
    }
    return open;
}

void TestHttpServer::writeHeld(int index, const QByteArray& bytes)
{
    QTcpSocket* socket = m_heldSockets.at(index);
    if (!socket)
        return;
    // Sent without any framing, so the test supplies the status line, headers and lengths itself.
    socket->write(bytes);
    socket->flush();
}

void TestHttpServer::dropHeld(int index)
{
    if (QTcpSocket* socket = m_heldSockets.at(index))
        socket->abort();
}

void TestHttpServer::closeHeld(int index)
{
    if (QTcpSocket* socket = m_heldSockets.at(index))
        socket->disconnectFromHost();
}
