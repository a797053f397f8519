// Prints what a long streamed reply and a huge error body cost the chat client:
// - 40,000 text deltas applied to one reply (the manager's event handling), next to the cost of rebuilding the
//   whole reply at each delta;
// - a 300 MB error body from a loopback server: the time to the error and the growth of the peak resident size.
// Runs in a temporary home folder, so it never touches the user's data or settings.

#include <chrono>
#include <cstdio>

#include <sys/resource.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QSettings>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include "BenchHome.h"
#include "InMemoryApiKeyStore.h"
#include "ManualClock.h"
#include "agent/ApiKeyCache.h"
#include "agent/ChatSessionManager.h"
#include "agent/StreamingChatService.h"
#include "base/Clock.h"

namespace
{

constexpr int kDeltas = 40000;
constexpr qint64 kErrorBodyBytes = 300LL * 1024 * 1024;

long peakResidentKiB()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void benchDeltas(ChatSessionManager& manager)
{
    const auto delta = ZarvoSSEEvent::parse(QStringLiteral(R"({"type":"delta","text":"word word "})"));
    ChatSession session(QStringLiteral("s1"), QStringLiteral("a"), QStringLiteral("Chat 1"), QStringLiteral("m"),
        SessionStatus::Ready, {}, QDateTime());
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < kDeltas; ++i)
        manager.handleEvent(*delta, &session);
    const qint64 applied = timer.elapsed();

    ChatMessage rebuilt(QStringLiteral("m"), MessageRole::Assistant, QString(), true, std::nullopt,
        ToolCallStatus::Idle, std::nullopt, std::nullopt, QDateTime());
    timer.restart();
    for (int i = 0; i < kDeltas; ++i)
        rebuilt.setContent(rebuilt.content() + delta->text);
    const qint64 rebuilding = timer.elapsed();
    std::printf("%d text deltas: %lld ms applied in place, %lld ms rebuilding the reply at each delta\n", kDeltas,
        static_cast<long long>(applied), static_cast<long long>(rebuilding));
}

// Answers every connection with a 500 whose body is kErrorBodyBytes, written as fast as the client reads.
class HugeErrorServer : public QTcpServer
{
public:
    HugeErrorServer()
    {
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = nextPendingConnection()) {
                socket->setParent(this);
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { start(socket); });
                connect(socket, &QTcpSocket::bytesWritten, socket, [this, socket] { refill(socket); });
            }
        });
        listen(QHostAddress::LocalHost, 0);
    }

private:
    void start(QTcpSocket* socket)
    {
        socket->readAll();
        if (socket->property("sent").isValid())
            return;
        socket->setProperty("sent", qint64(0));
        socket->write("HTTP/1.1 500 Internal Server Error\r\nContent-Length: " + QByteArray::number(kErrorBodyBytes)
            + "\r\n\r\n");
        refill(socket);
    }
    void refill(QTcpSocket* socket)
    {
        static const QByteArray chunk(1024 * 1024, 'e');
        qint64 sent = socket->property("sent").toLongLong();
        while (sent < kErrorBodyBytes && socket->bytesToWrite() < 4 * chunk.size()
            && socket->state() == QAbstractSocket::ConnectedState) {
            socket->write(chunk);
            sent += chunk.size();
        }
        socket->setProperty("sent", sent);
    }
};

void benchHugeErrorBody(StreamingChatService& service)
{
    HugeErrorServer server;
    QSettings().setValue(QStringLiteral("aiEndpoint"), QStringLiteral("http://127.0.0.1:%1").arg(server.serverPort()));
    QObject context;
    const long before = peakResidentKiB();
    QElapsedTimer timer;
    timer.start();
    bool done = false;
    QString text;
    service.stopResponse(QStringLiteral("a"), QStringLiteral("s1"), &context, [&](Expected<void, ChatServiceError> r) {
        done = true;
        text = r ? QStringLiteral("success") : r.error().description();
    });
    while (!done)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    std::printf("300 MB error body: answered in %lld ms, peak resident size grew by %ld KiB, message of %lld "
                "characters\n",
        static_cast<long long>(timer.elapsed()), peakResidentKiB() - before, static_cast<long long>(text.size()));
}

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/orvane-bench-XXXXXX"));
    if (!useTemporaryHome(home))
        return 1;
    QCoreApplication app(argc, argv);

    InMemoryApiKeyStore store;
    ApiKeyCache keys(store);
    StreamingChatService service(keys);
    ManualClock clock;
    ChatSessionManager manager(service, keys, clock);
    benchDeltas(manager);
    benchHugeErrorBody(service);
    return 0;
}
