// app-start-bench [--runs N] [--pulse-server ADDRESS | --no-sound-server] [--settle SECONDS] [--idle SECONDS]
// [--program PATH] [--library Nx]: starts orvane (this build's, or PATH) on a private Xvfb N times (3 by default),
// each with a fresh temporary home that holds one note (with --library, before it, N parts of the search benchmark's
// generated library, SearchLibrary.h: 5,000 notes and 500 one-hour meetings each), and prints for each start:
// - the time from the process start to the map of its main window;
// - SECONDS (5 by default) after the map, with no note open: the program's resident and proportional set sizes
//   (VmRSS, and Pss from /proc/PID/smaps_rollup), and those of the web engine's processes (the QtWebEngineProcess
//   descendants of the program, found through /proc);
// - the same --idle SECONDS (30 by default) after the map, when the speech models have long been loaded even on a
//   busy machine;
// - at each of these two, whether search had read the whole library by then (the program's log says so);
// - then (without --library, whose folders come first in the notes tree) the note is opened by a double click on its
// row of the notes tree; the time from the click to the editor
//   page's "BlockNote editor ready", and SECONDS after that the same sizes again, with their sum over the program
//   and its web engine's processes;
// then the medians against the targets. By default a private PulseAudio daemon (tests/support) is the sound server
// (the microphone is granted, so no onboarding covers the window); --pulse-server names another,
// --no-sound-server gives the program none (as on a machine without one; onboarding then covers the notes tree and
// no note is opened).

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
#include "BenchXdotool.h"
#include "ProcessTree.h"
#include "PulseAudioDaemon.h"
#include "SearchLibrary.h"
#include "XvfbServer.h"

// Xlib last: its macros clash with Qt's headers.
#include <X11/Xlib.h>

namespace
{

using namespace std::chrono_literals;

// Resident and proportional set sizes, in MiB, of one process or a sum of them.
struct Sizes
{
    double resident = 0;
    double proportional = 0;
    int processes = 0;
    double anonymous = 0; // of the resident size: anonymous memory, and pages of mapped files
    double fileBacked = 0;

    Sizes& operator+=(const Sizes& other)
    {
        resident += other.resident;
        anonymous += other.anonymous;
        fileBacked += other.fileBacked;
        proportional += other.proportional;
        processes += other.processes;
        return *this;
    }
};

// The sizes of the program and of its web engine's processes at one moment.
struct Snapshot
{
    Sizes program;
    Sizes webEngine;
    double totalResident() const { return program.resident + webEngine.resident; }
    double totalProportional() const { return program.proportional + webEngine.proportional; }
};

struct Start
{
    double millisecondsToMap = 0;
    Snapshot atRest;
    Snapshot idle;
    bool searchReadyAtRest = false; // search had read the library by the at-rest snapshot
    bool searchReadyIdle = false;
    std::optional<double> millisecondsToEditor; // from the click on the note to the page's ready
    std::optional<Snapshot> withNote;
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

// A "Name:   123 kB" field of a /proc file, in MiB; -1 when it cannot be read.
double procFieldMiB(qint64 pid, const char* file, const char* field)
{
    QFile status(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1StringView(file)));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qstrlen(field)).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return -1;
}

Sizes sizesOf(qint64 pid)
{
    return Sizes { procFieldMiB(pid, "status", "VmRSS:"), procFieldMiB(pid, "smaps_rollup", "Pss:"), 1,
        procFieldMiB(pid, "status", "RssAnon:"), procFieldMiB(pid, "status", "RssFile:") };
}

Snapshot snapshot(qint64 pid)
{
    Snapshot taken;
    taken.program = sizesOf(pid);
    for (const qint64 helper : testsupport::webEngineProcesses(pid))
        taken.webEngine += sizesOf(helper);
    return taken;
}

bool fileContains(const QString& path, QByteArrayView text)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) && file.readAll().contains(text);
}

// Opens the home's only note by a double click on its row (the first of the notes tree) and waits until the
// program's output says its editor page is ready; the time from the first click, none when it never became ready.
std::optional<double> openNote(const QString& displayName, const QString& output)
{
    QElapsedTimer clock;
    clock.start();
    const auto ready = [&] { return fileContains(output, "BlockNote editor ready"); };
    for (int attempt = 0; attempt < 10 && !ready(); ++attempt) {
        xdotool(displayName,
            { QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                QStringLiteral("^Orvane$"), QStringLiteral("mousemove"), QStringLiteral("--window"),
                QStringLiteral("%1"), QStringLiteral("60"), QStringLiteral("141"), QStringLiteral("click"),
                QStringLiteral("--repeat"), QStringLiteral("2"), QStringLiteral("1") });
        for (int wait = 0; wait < 100 && !ready(); ++wait)
            std::this_thread::sleep_for(100ms);
    }
    if (!ready())
        return std::nullopt;
    return double(clock.nsecsElapsed()) / 1e6;
}

std::optional<Start> startOnce(const QString& program, const QString& displayName, const QString& pulseServer,
    bool openANote, std::chrono::seconds settle, std::chrono::seconds idle, const QString& library)
{
    QTemporaryDir home;
    QDir(home.path()).mkpath(QStringLiteral("runtime"));
    QFile::setPermissions(
        home.filePath(QStringLiteral("runtime")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString notes = home.filePath(QStringLiteral("Documents/Orvane/Notes"));
    QDir().mkpath(notes);
    if (!library.isEmpty()) {
        // The generated library (its files keep their dates), then a moment for the copies' change times to
        // settle: search keeps no file changed in the last two seconds, and a real library's files are old.
        QProcess copy;
        copy.start(QStringLiteral("cp"),
            { QStringLiteral("-a"), QStringLiteral("--"), library + QStringLiteral("/."),
                home.filePath(QStringLiteral("Documents/Orvane")) });
        if (!copy.waitForFinished(300000) || copy.exitStatus() != QProcess::NormalExit || copy.exitCode() != 0) {
            std::fprintf(stderr, "cannot copy the library into %s\n", qUtf8Printable(home.path()));
            return std::nullopt;
        }
        std::this_thread::sleep_for(2500ms);
    }
    QFile note(notes + QStringLiteral("/Welcome.blocknote"));
    if (!note.open(QIODevice::WriteOnly)
        || note.write(R"({"version":1,"title":"Welcome","blocks":[{"type":"paragraph","content":"Hello."}]})") < 0) {
        std::fprintf(stderr, "cannot write the note in %s\n", qUtf8Printable(notes));
        return std::nullopt;
    }
    note.close();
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

    const QString output = home.filePath(QStringLiteral("orvane-output.txt"));
    QProcess orvane;
    orvane.setProcessEnvironment(env);
    orvane.setStandardOutputFile(output);
    orvane.setProcessChannelMode(QProcess::MergedChannels);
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
    const auto searchReady = [&] { return fileContains(output, "Search has read the library"); };
    std::this_thread::sleep_for(settle);
    start.atRest = snapshot(orvane.processId());
    start.searchReadyAtRest = searchReady();
    std::this_thread::sleep_for(std::max(idle - settle, std::chrono::seconds(0)));
    start.idle = snapshot(orvane.processId());
    start.searchReadyIdle = searchReady();
    if (openANote) {
        start.millisecondsToEditor = openNote(displayName, output);
        if (start.millisecondsToEditor) {
            std::this_thread::sleep_for(settle);
            start.withNote = snapshot(orvane.processId());
        } else {
            std::fprintf(stderr, "the note's editor did not become ready\n");
        }
    }
    start.peakResidentMiB = procFieldMiB(orvane.processId(), "status", "VmHWM:");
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
    if (values.empty())
        return 0;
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
    int settleSeconds = 5;
    int idleSeconds = 30;
    QString program = QStringLiteral(ORVANE_EXECUTABLE);
    std::optional<QString> pulseServer;
    bool soundServer = true;
    int libraryParts = 0;
    const QStringList arguments = app.arguments();
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        if (arguments[i] == u"--runs" && i + 1 < arguments.size())
            runs = std::max(1, arguments[++i].toInt());
        else if (arguments[i] == u"--settle" && i + 1 < arguments.size())
            settleSeconds = std::max(1, arguments[++i].toInt());
        else if (arguments[i] == u"--program" && i + 1 < arguments.size())
            program = arguments[++i];
        else if (arguments[i] == u"--idle" && i + 1 < arguments.size())
            idleSeconds = std::max(1, arguments[++i].toInt());
        else if (arguments[i] == u"--pulse-server" && i + 1 < arguments.size())
            pulseServer = arguments[++i];
        else if (arguments[i] == u"--no-sound-server")
            soundServer = false;
        else if (arguments[i] == u"--library" && i + 1 < arguments.size() && arguments[i + 1].endsWith(u'x')
            && arguments[i + 1].chopped(1).toInt() > 0)
            libraryParts = arguments[++i].chopped(1).toInt();
        else {
            std::fprintf(stderr,
                "usage: app-start-bench [--runs N] [--pulse-server ADDRESS | --no-sound-server] [--settle SECONDS]\n"
                "       [--idle SECONDS] [--program PATH] [--library Nx]\n");
            return 2;
        }
    }

    // The library is made once and copied into each start's home.
    QTemporaryDir library(QDir::tempPath() + QStringLiteral("/orvane-library-XXXXXX"));
    if (libraryParts > 0) {
        qint64 bytes = 0;
        for (int part = 0; part < libraryParts; ++part)
            bytes += searchlibrary::generate(
                library.filePath(QStringLiteral("Notes")), library.filePath(QStringLiteral("Meetings")), part);
        std::printf("library %dx: %d notes and %d meetings of one hour (%.1f MB)\n", libraryParts,
            searchlibrary::kNotes * libraryParts, searchlibrary::kMeetings * libraryParts, double(bytes) / 1e6);
    }
    const QString libraryPath = libraryParts > 0 ? library.path() : QString();

    testsupport::PulseAudioDaemon daemon;
    if (soundServer && !pulseServer) {
        if (!daemon.start()) {
            std::fprintf(stderr, "%s\n", qUtf8Printable(daemon.errorText()));
            return 1;
        }
        pulseServer = daemon.serverAddress();
    }
    testsupport::XvfbServer xvfb;
    if (!xvfb.start({ QStringLiteral("-screen"), QStringLiteral("0"), QStringLiteral("1280x800x24") })) {
        std::fprintf(stderr, "%s\n", qUtf8Printable(xvfb.errorText()));
        return 1;
    }
    const QString server = soundServer ? *pulseServer : QStringLiteral("unix:/nonexistent/orvane-bench");
    const auto settle = std::chrono::seconds(settleSeconds);
    const auto idle = std::chrono::seconds(std::max(idleSeconds, settleSeconds));
    std::printf("MiB, resident/proportional; web: the web engine's processes (their number); no note open %d s and "
                "%d s after the map,\nthen %d s after the note's editor is ready\n",
        settleSeconds, int(idle.count()), settleSeconds);
    std::printf("start  map(ms)  %-24s  %-24s  | open(ms)  %-24s  all        | peak   exit\n", "at rest: program, web",
        "idle: program, web", "note: program, web");
    std::vector<double> maps, rest, restPss, idleRss, idlePss, opens, noteRss, notePss, noteWebRss, noteWebPss,
        noteTotal, noteTotalPss;
    const auto pair = [](const Sizes& sizes) {
        return QStringLiteral("%1/%2").arg(sizes.resident, 0, 'f', 1).arg(sizes.proportional, 0, 'f', 1);
    };
    const auto both = [&pair](const Snapshot& taken) {
        return QStringLiteral("%1 %2 (%3)")
            .arg(pair(taken.program), pair(taken.webEngine))
            .arg(taken.webEngine.processes);
    };
    for (int run = 1; run <= runs; ++run) {
        const std::optional<Start> start
            = startOnce(program, xvfb.display(), server, soundServer && libraryParts == 0, settle, idle, libraryPath);
        if (!start)
            return 1;
        std::printf("%5d  %7.0f  %-24s  %-24s  |", run, start->millisecondsToMap, qUtf8Printable(both(start->atRest)),
            qUtf8Printable(both(start->idle)));
        if (start->withNote) {
            const Snapshot& note = *start->withNote;
            std::printf(" %8.0f  %-24s  %5.1f/%5.1f  |", *start->millisecondsToEditor, qUtf8Printable(both(note)),
                note.totalResident(), note.totalProportional());
            opens.push_back(*start->millisecondsToEditor);
            noteRss.push_back(note.program.resident);
            notePss.push_back(note.program.proportional);
            noteWebRss.push_back(note.webEngine.resident);
            noteWebPss.push_back(note.webEngine.proportional);
            noteTotal.push_back(note.totalResident());
            noteTotalPss.push_back(note.totalProportional());
        } else {
            std::printf(" %8s  %-24s  %11s  |", "-", "-", "-");
        }
        std::printf(" %5.1f  %4d  search read: %s, %s; program anon/file %.1f/%.1f, %.1f/%.1f\n",
            start->peakResidentMiB, start->exitCode, start->searchReadyAtRest ? "yes" : "no",
            start->searchReadyIdle ? "yes" : "no", start->atRest.program.anonymous, start->atRest.program.fileBacked,
            start->idle.program.anonymous, start->idle.program.fileBacked);
        std::fflush(stdout);
        maps.push_back(start->millisecondsToMap);
        rest.push_back(start->atRest.totalResident());
        restPss.push_back(start->atRest.totalProportional());
        idleRss.push_back(start->idle.totalResident());
        idlePss.push_back(start->idle.totalProportional());
    }
    std::printf("median: window mapped after %.0f ms (target under 500)\n", median(maps));
    std::printf("median, no note open: resident %.1f MiB %d s after the map (target under 250), %.1f MiB after %d s; "
                "proportional %.1f and %.1f MiB (program and web engine)\n",
        median(rest), settleSeconds, median(idleRss), int(idle.count()), median(restPss), median(idlePss));
    if (!noteTotal.empty())
        std::printf("median, a note open (its editor ready %.0f ms after the click): program %.1f MiB resident, %.1f "
                    "proportional; web engine %.1f resident, %.1f proportional; in all %.1f MiB resident (target "
                    "under 450), %.1f proportional\n",
            median(opens), median(noteRss), median(notePss), median(noteWebRss), median(noteWebPss), median(noteTotal),
            median(noteTotalPss));
    return 0;
}
