// The agent server client's event stream against a hostile server on 127.0.0.1:
//
//   sse-bench [--seconds N] [--only heartbeats|unended]
//
// Two runs, each against a flooding server of its own that runs on a thread of its own inside this program:
// - heartbeats: a 200 reply that sends heartbeat blocks as fast as the connection takes them for N seconds
//   (default 10), then closes;
// - unended block: a 200 reply that sends one block that never ends, in 100-byte writes 20 us apart, until the
//   client gives up at the 4 MiB cap (or 5 MiB or 60 s have gone out).
// Printed per run: events per second handed to the GUI thread, megabytes per second sent, the process's CPU
// seconds (and the client's part of them, without the server's thread), its peak resident memory during the run, and
// the GUI thread's longest stall (the lateness of a 10 ms timer on it; the target is under 50 ms).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <thread>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include "InMemoryApiKeyStore.h"
#include "agent/ApiKeyCache.h"
#include "agent/SSEStream.h"
#include "agent/SSEStreamDelegate.h"
#include "agent/StreamingChatService.h"

namespace
{

using Clock = std::chrono::steady_clock;

enum class Flood { Heartbeats, UnendedBlock };

// One connection's worth of hostile server on its own thread, with blocking sockets: a client that reads slowly
// holds the writes back, as a real connection would.
class FloodServer
{
public:
    FloodServer(Flood flood, std::chrono::seconds duration)
        : m_flood(flood)
        , m_duration(duration)
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), length) != 0
            || ::listen(m_listener, 1) != 0
            || ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            std::perror("sse-bench: cannot listen on 127.0.0.1");
            std::exit(1);
        }
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this]() { run(); });
    }

    ~FloodServer()
    {
        m_stop = true;
        m_thread.join();
        ::close(m_listener);
    }

    quint16 port() const { return m_port; }
    qint64 bytesSent() const { return m_sent; }
    /// The CPU seconds of the server's own thread so far.
    double cpuSeconds()
    {
        clockid_t clock {};
        timespec cpu {};
        if (m_finished || ::pthread_getcpuclockid(m_thread.native_handle(), &clock) != 0
            || ::clock_gettime(clock, &cpu) != 0)
            return m_cpuAtEnd;
        return static_cast<double>(cpu.tv_sec) + static_cast<double>(cpu.tv_nsec) / 1e9;
    }

private:
    void run()
    {
        serve();
        timespec cpu {};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu);
        m_cpuAtEnd = static_cast<double>(cpu.tv_sec) + static_cast<double>(cpu.tv_nsec) / 1e9;
        m_finished = true;
    }

    void serve()
    {
        const auto deadline = Clock::now() + m_duration;
        pollfd waiting { m_listener, POLLIN, 0 };
        while (!m_stop && Clock::now() < deadline && ::poll(&waiting, 1, 100) == 0) { }
        if (m_stop || Clock::now() >= deadline)
            return;
        const int socket = ::accept(m_listener, nullptr, nullptr);
        if (socket < 0)
            return;
        // Small writes stay small on the wire, and a blocked write wakes up to look at the clock.
        const int one = 1;
        ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        const timeval wake { 0, 200 * 1000 };
        ::setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &wake, sizeof wake);
        ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &wake, sizeof wake);

        std::string request;
        char buffer[4096];
        while (request.find("\r\n\r\n") == std::string::npos && !m_stop && Clock::now() < deadline) {
            const ssize_t got = ::recv(socket, buffer, sizeof buffer, 0);
            if (got == 0)
                break;
            if (got > 0)
                request.append(buffer, static_cast<size_t>(got));
        }
        std::string body;
        qsizetype piece = 0;
        if (m_flood == Flood::Heartbeats) {
            while (body.size() < 64 * 1024)
                body += "data: {\"type\":\"heartbeat\"}\n\n";
            piece = static_cast<qsizetype>(body.size());
        } else {
            body.assign(100, 'x');
            piece = 100;
        }
        const std::string head = m_flood == Flood::Heartbeats
            ? "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\n"
            : "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\ndata: ";
        if (!sendAll(socket, head.data(), static_cast<qsizetype>(head.size()), deadline))
            m_stop = true;
        // The unended block stops a little past the client's cap, should the client not give up.
        constexpr qint64 kBlockBytes = SSEStreamDelegate::kDefaultMaxPendingBytes + 1024 * 1024;
        while (!m_stop && Clock::now() < deadline && (m_flood == Flood::Heartbeats || m_sent < kBlockBytes)) {
            if (!sendAll(socket, body.data(), piece, deadline))
                break;
            // Paced, so that the client sees the block grow in small chunks rather than in one.
            if (m_flood == Flood::UnendedBlock)
                std::this_thread::sleep_for(std::chrono::microseconds(20));
        }
        ::shutdown(socket, SHUT_RDWR);
        ::close(socket);
    }

    bool sendAll(int socket, const char* data, qsizetype size, Clock::time_point deadline)
    {
        while (size > 0) {
            if (m_stop || Clock::now() >= deadline)
                return false;
            const ssize_t sent = ::send(socket, data, static_cast<size_t>(size), MSG_NOSIGNAL);
            if (sent < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                    continue;
                return false; // the client gave up
            }
            m_sent += sent;
            data += sent;
            size -= sent;
        }
        return true;
    }

    Flood m_flood;
    std::chrono::seconds m_duration;
    int m_listener = -1;
    quint16 m_port = 0;
    std::atomic<bool> m_stop { false };
    std::atomic<qint64> m_sent { 0 };
    std::atomic<double> m_cpuAtEnd { 0 };
    std::atomic<bool> m_finished { false };
    std::thread m_thread;
};

double processCpuSeconds()
{
    timespec now {};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Peak resident memory since the last resetPeakMemory(), in MiB.
double peakMemoryMiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stod(line.substr(6)) / 1024.0;
    }
    return -1;
}

void resetPeakMemory()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

// One run: a stream of the service against one flooding server, driven from the event loop.
class Run : public QObject
{
public:
    Run(const char* name, Flood flood, std::chrono::seconds duration, std::function<void()> done)
        : m_name(name)
        , m_server(flood, duration)
        , m_done(std::move(done))
    {
        QSettings().setValue(QStringLiteral("aiEndpoint"), QStringLiteral("http://127.0.0.1:%1").arg(m_server.port()));
        resetPeakMemory();
        m_cpuAtStart = processCpuSeconds();
        m_clock.start();

        m_tick.setTimerType(Qt::PreciseTimer);
        m_tick.setInterval(10);
        QObject::connect(&m_tick, &QTimer::timeout, this, [this]() {
            const qint64 now = m_clock.nsecsElapsed();
            m_longestStallNs = std::max(m_longestStallNs, now - m_lastTickNs - 10'000'000);
            m_lastTickNs = now;
        });
        m_tick.start();
        // A bound for the whole run, whatever the stream does.
        QTimer::singleShot(duration + std::chrono::seconds(20), this, [this]() { finish("run timed out"); });

        m_stream = m_service.connectSSE(QStringLiteral("bench"), this);
        QObject::connect(m_stream, &SSEStream::eventReceived, this, [this](const ZarvoSSEEvent& event) {
            ++m_events;
            if (event.kind == ZarvoSSEEvent::Kind::Error)
                m_error = event.message;
        });
        QObject::connect(m_stream, &SSEStream::finished, this, [this]() { finish(nullptr); });
    }

private:
    void finish(const char* problem)
    {
        if (m_finished)
            return;
        m_finished = true;
        const double seconds = static_cast<double>(m_clock.nsecsElapsed()) / 1e9;
        const double cpu = processCpuSeconds() - m_cpuAtStart;
        const double serverCpu = m_server.cpuSeconds();
        const double peak = peakMemoryMiB();
        m_tick.stop();
        std::printf("%s\n", m_name);
        std::printf("  %.2f s, %lld events (%.0f events/s), %.1f MB sent (%.1f MB/s)\n", seconds,
            static_cast<long long>(m_events), static_cast<double>(m_events) / seconds,
            static_cast<double>(m_server.bytesSent()) / 1e6, static_cast<double>(m_server.bytesSent()) / 1e6 / seconds);
        std::printf("  CPU %.2f s, of which the client's %.2f s; peak RSS %.1f MiB; longest GUI stall %.1f ms "
                    "(target < 50 ms)\n",
            cpu, cpu - serverCpu, peak, static_cast<double>(m_longestStallNs) / 1e6);
        if (!m_error.isEmpty())
            std::printf("  ended with: %s\n", qPrintable(m_error));
        if (problem)
            std::printf("  %s\n", problem);
        std::fflush(stdout);
        if (m_stream)
            m_stream->disconnectSSE();
        QTimer::singleShot(0, qApp, m_done);
    }

    const char* m_name;
    FloodServer m_server;
    std::function<void()> m_done;
    InMemoryApiKeyStore m_keys;
    ApiKeyCache m_keyCache { m_keys };
    StreamingChatService m_service { m_keyCache };
    SSEStream* m_stream = nullptr;
    QTimer m_tick;
    QElapsedTimer m_clock;
    qint64 m_lastTickNs = 0;
    qint64 m_longestStallNs = 0;
    qint64 m_events = 0;
    QString m_error;
    double m_cpuAtStart = 0;
    bool m_finished = false;
};

} // namespace

int main(int argc, char** argv)
{
    int seconds = 10;
    bool heartbeats = true;
    bool unended = true;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
            seconds = std::max(1, std::atoi(argv[++i]));
        } else if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc) {
            const std::string which = argv[++i];
            heartbeats = which == "heartbeats";
            unended = which == "unended";
        } else {
            std::fprintf(stderr, "usage: sse-bench [--seconds N] [--only heartbeats|unended]\n");
            return 2;
        }
    }
    QTemporaryDir settings;
    qputenv("XDG_CONFIG_HOME", settings.path().toLocal8Bit());
    QCoreApplication::setOrganizationName(QStringLiteral("OrvaneBench"));
    QCoreApplication::setApplicationName(QStringLiteral("SSEBench"));
    QCoreApplication app(argc, argv);

    std::unique_ptr<Run> run;
    const auto startUnended = [&]() {
        run.reset();
        if (!unended) {
            app.quit();
            return;
        }
        // Bounded by its size rather than by --seconds.
        run = std::make_unique<Run>(
            "unended block in 100-byte writes", Flood::UnendedBlock, std::chrono::seconds(60), [&]() {
                run.reset();
                app.quit();
            });
    };
    QTimer::singleShot(0, &app, [&]() {
        if (heartbeats)
            run = std::make_unique<Run>(
                "heartbeat flood", Flood::Heartbeats, std::chrono::seconds(seconds), startUnended);
        else
            startUnended();
    });
    return app.exec();
}
