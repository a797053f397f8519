// app-start-bench [--runs N] [--pulse-server ADDRESS]: starts orvane on a private Xvfb N times (3 by default) and
// prints, for each start, the time from the process start to the map of its main window and its resident memory
// 5 s after the map (models load in the background meanwhile), then the medians. By default the program finds no
// sound server (as on a machine without one); --pulse-server names one. Each start has a fresh temporary home.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <thread>
#include <vector>

#include <poll.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "BenchHome.h"
#include "XvfbServer.h"

// Xlib last: its macros clash with Qt's headers.
#include <X11/Xlib.h>

namespace
{

using namespace std::chrono_literals;

struct Start
{
    double millisecondsToMap = 0;
    double residentMiB = 0;
    double peakResidentMiB = 0;
    int exitCode = -1;
};

// Waits for the map of a top-level window named "Orvane" at least 200 px wide (not the tray icon's).
std::optional<double> waitForMainWindowMap(Display* display, const QElapsedTimer& clock, std::chrono::seconds limit)
{
    const int fd = ConnectionNumber(display);
    while (clock.elapsed() < std::chrono::milliseconds(limit).count()) {
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type != MapNotify)
                continue;
            const double at = double(clock.nsecsElapsed()) / 1e6;
            XWindowAttributes attributes;
            char* name = nullptr;
            const bool named = XFetchName(display, event.xmap.window, &name) && name && qstrcmp(name, "Orvane") == 0;
            if (name)
                XFree(name);
            if (named && XGetWindowAttributes(display, event.xmap.window, &attributes) && attributes.width >= 200)
                return at;
        }
        pollfd wait { fd, POLLIN, 0 };
        ::poll(&wait, 1, 100);
    }
    return std::nullopt;
}

// "VmRSS" or "VmHWM" of a process, in MiB.
double statusMiB(qint64 pid, const char* field)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qstrlen(field) + 1).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return -1;
}

std::optional<Start> startOnce(const QString& program, const QString& displayName, const QString& pulseServer)
{
    QTemporaryDir home;
    QDir(home.path()).mkpath(QStringLiteral("runtime"));
    QFile::setPermissions(
        home.filePath(QStringLiteral("runtime")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : { "HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME" })
        env.insert(QString::fromLatin1(name), home.path());
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.filePath(QStringLiteral("runtime")));
    env.insert(QStringLiteral("DISPLAY"), displayName);
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.insert(QStringLiteral("PULSE_SERVER"), pulseServer);
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent/orvane-bench"));

    Display* display = XOpenDisplay(displayName.toLocal8Bit().constData());
    if (!display) {
        std::fprintf(stderr, "cannot open display %s\n", qUtf8Printable(displayName));
        return std::nullopt;
    }
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    XSync(display, False);

    QProcess orvane;
    orvane.setProcessEnvironment(env);
    orvane.setStandardOutputFile(QProcess::nullDevice());
    orvane.setStandardErrorFile(QProcess::nullDevice());
    QElapsedTimer clock;
    clock.start();
    orvane.start(program, QStringList {});
    if (!orvane.waitForStarted()) {
        std::fprintf(stderr, "cannot start %s\n", qUtf8Printable(program));
        XCloseDisplay(display);
        return std::nullopt;
    }
    Start start;
    const std::optional<double> mapped = waitForMainWindowMap(display, clock, 60s);
    XCloseDisplay(display);
    if (!mapped) {
        std::fprintf(stderr, "the window did not map within 60 s\n");
        orvane.kill();
        orvane.waitForFinished();
        return std::nullopt;
    }
    start.millisecondsToMap = *mapped;
    std::this_thread::sleep_for(5s);
    start.residentMiB = statusMiB(orvane.processId(), "VmRSS:");
    start.peakResidentMiB = statusMiB(orvane.processId(), "VmHWM:");
    orvane.terminate();
    if (!orvane.waitForFinished(30000)) {
        orvane.kill();
        orvane.waitForFinished();
    }
    start.exitCode = orvane.exitStatus() == QProcess::NormalExit ? orvane.exitCode() : -1;
    return start;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir benchHome;
    if (!useTemporaryHome(benchHome))
        return 1;
    QCoreApplication app(argc, argv);
    int runs = 3;
    QString pulseServer = QStringLiteral("unix:/nonexistent/orvane-bench");
    const QStringList arguments = app.arguments();
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        if (arguments[i] == u"--runs" && i + 1 < arguments.size())
            runs = std::max(1, arguments[++i].toInt());
        else if (arguments[i] == u"--pulse-server" && i + 1 < arguments.size())
            pulseServer = arguments[++i];
        else {
            std::fprintf(stderr, "usage: app-start-bench [--runs N] [--pulse-server ADDRESS]\n");
            return 2;
        }
    }

    testsupport::XvfbServer xvfb;
    if (!xvfb.start({ QStringLiteral("-screen"), QStringLiteral("0"), QStringLiteral("1280x800x24") })) {
        std::fprintf(stderr, "%s\n", qUtf8Printable(xvfb.errorText()));
        return 1;
    }
    std::vector<double> maps, resident;
    std::printf("start  window mapped (ms)  resident 5 s later (MiB)  peak (MiB)  exit\n");
    for (int run = 1; run <= runs; ++run) {
        const std::optional<Start> start = startOnce(QStringLiteral(ORVANE_EXECUTABLE), xvfb.display(), pulseServer);
        if (!start)
            return 1;
        std::printf("%5d  %20.0f  %24.1f  %10.1f  %4d\n", run, start->millisecondsToMap, start->residentMiB,
            start->peakResidentMiB, start->exitCode);
        std::fflush(stdout);
        maps.push_back(start->millisecondsToMap);
        resident.push_back(start->residentMiB);
    }
    std::printf("median: window mapped after %.0f ms (target under 1000), resident %.1f MiB (target under 250)\n",
        median(maps), median(resident));
    return 0;
}
