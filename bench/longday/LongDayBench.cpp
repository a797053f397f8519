// long-day-bench [--meetings N] [--speech-seconds S] [--program PATH]: a day of short meetings in one run of the
// program. Starts orvane (this build's, or PATH) on a private Xvfb and a private PulseAudio daemon (tests/support),
// in a fresh temporary home with one note, then records N meetings (50 by default) one after another: Ctrl+Shift+R,
// S seconds (4 by default) of espeak-ng speech played into the test microphone, Ctrl+Shift+R again, then it waits
// until the program's log says the meeting's post-recording refinement is complete and the program has been quiet a
// second. After each meeting it prints the program's memory from /proc: resident (VmRSS), its anonymous and
// file-backed parts (RssAnon, RssFile), how much of the anonymous memory lies in the main heap ([heap]) and in other
// anonymous mappings (the allocator's thread arenas and large blocks among them), and its threads. At the end: the
// growth from the third meeting to the last, against the target of at most 60 MB in all.
//
// The program's environment is passed on, so MALLOC_ARENA_MAX=N or another allocator setting in the bench's own
// environment reaches the program: a way to tell the allocator's arenas from what the program keeps. Never run by
// ctest.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "BenchHome.h"
#include "BenchXdotool.h"
#include "PulseAudioDaemon.h"
#include "SpeechSynth.h"
#include "XvfbServer.h"

namespace
{

using namespace std::chrono_literals;

struct Memory
{
    double resident = 0; // MiB
    double anonymous = 0;
    double fileBacked = 0;
    double heap = 0; // resident in [heap]
    double otherAnonymous = 0; // resident in anonymous mappings other than [heap] and the stack
    int threads = 0;
};

QByteArray readProc(qint64 pid, const char* file)
{
    QFile status(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1StringView(file)));
    if (!status.open(QIODevice::ReadOnly))
        return {};
    return status.readAll();
}

double fieldMiB(const QByteArray& text, const char* field)
{
    for (const QByteArray& line : text.split('\n')) {
        if (line.startsWith(field))
            return line.mid(qstrlen(field)).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return 0;
}

Memory memoryOf(qint64 pid)
{
    Memory memory;
    const QByteArray status = readProc(pid, "status");
    memory.resident = fieldMiB(status, "VmRSS:");
    memory.anonymous = fieldMiB(status, "RssAnon:");
    memory.fileBacked = fieldMiB(status, "RssFile:");
    memory.threads = int(fieldMiB(status, "Threads:") * 1024.0 + 0.5);
    // smaps: a header line per mapping ("start-end perms offset dev inode [path]"), then its fields.
    enum class Kind { heap, otherAnonymous, other } kind = Kind::other;
    for (const QByteArray& line : readProc(pid, "smaps").split('\n')) {
        const QList<QByteArray> parts = line.simplified().split(' ');
        if (parts.size() >= 5 && parts[0].contains('-') && !parts[0].endsWith(':')) {
            const QByteArray path = parts.size() >= 6 ? parts[5] : QByteArray();
            kind = path == "[heap]"                 ? Kind::heap
                : path.isEmpty() && parts[4] == "0" ? Kind::otherAnonymous
                                                    : Kind::other;
        } else if (line.startsWith("Rss:")) {
            const double mib = line.mid(4).trimmed().split(' ').first().toDouble() / 1024.0;
            if (kind == Kind::heap)
                memory.heap += mib;
            else if (kind == Kind::otherAnonymous)
                memory.otherAnonymous += mib;
        }
    }
    return memory;
}

// Ctrl+Shift+R into the program's main window, given the keyboard focus first (there is no window manager).
bool toggleRecording(const QString& displayName)
{
    return xdotool(displayName,
        { QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
            QStringLiteral("^Orvane$"), QStringLiteral("windowfocus"), QStringLiteral("--sync"), QStringLiteral("key"),
            QStringLiteral("--clearmodifiers"), QStringLiteral("ctrl+shift+r") });
}

qsizetype countIn(const QString& path, QByteArrayView text)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll().count(text) : 0;
}

// Waits until the file at `path` holds `text` at least `count` times; false after `limit`.
bool waitForCount(const QString& path, QByteArrayView text, qsizetype count, std::chrono::milliseconds limit)
{
    QElapsedTimer clock;
    clock.start();
    while (countIn(path, text) < count) {
        if (clock.elapsed() > limit.count())
            return false;
        std::this_thread::sleep_for(100ms);
    }
    return true;
}

void print(const QString& label, const Memory& m, double seconds)
{
    std::printf("%-9s %7.1f %7.1f %7.1f %7.1f %7.1f %5d %8.1f\n", qUtf8Printable(label), m.resident, m.anonymous,
        m.fileBacked, m.heap, m.otherAnonymous, m.threads, seconds);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir benchHome;
    if (!useTemporaryHome(benchHome))
        return 1;
    QCoreApplication app(argc, argv);
    int meetings = 50;
    int speechSeconds = 4;
    QString program = QStringLiteral(ORVANE_EXECUTABLE);
    const QStringList arguments = app.arguments();
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        if (arguments[i] == u"--meetings" && i + 1 < arguments.size())
            meetings = std::max(1, arguments[++i].toInt());
        else if (arguments[i] == u"--speech-seconds" && i + 1 < arguments.size())
            speechSeconds = std::max(1, arguments[++i].toInt());
        else if (arguments[i] == u"--program" && i + 1 < arguments.size())
            program = arguments[++i];
        else {
            std::fprintf(stderr, "usage: long-day-bench [--meetings N] [--speech-seconds S] [--program PATH]\n");
            return 2;
        }
    }

    // Speech of about the length asked for: sentences of a meeting, repeated as needed.
    std::vector<float> speech;
    const std::string sentence = "We should review the budget for the next quarter and follow up with the customer. ";
    while (speech.size() < size_t(speechSeconds) * 16000) {
        const std::vector<float> part
            = testspeech::trimSilence(testspeech::synthesize({ testspeech::Voice::Engine::Espeak, "en-us" }, sentence));
        if (part.empty()) {
            std::fprintf(stderr, "espeak-ng or sox is missing\n");
            return 1;
        }
        speech.insert(speech.end(), part.begin(), part.end());
        speech.insert(speech.end(), 4000, 0.0f);
    }
    speech.resize(size_t(speechSeconds) * 16000);

    testsupport::PulseAudioDaemon daemon;
    if (!daemon.start()) {
        std::fprintf(stderr, "%s\n", qUtf8Printable(daemon.errorText()));
        return 1;
    }
    testsupport::XvfbServer xvfb;
    if (!xvfb.start({ QStringLiteral("-screen"), QStringLiteral("0"), QStringLiteral("1280x800x24") })) {
        std::fprintf(stderr, "%s\n", qUtf8Printable(xvfb.errorText()));
        return 1;
    }

    QTemporaryDir home;
    QDir(home.path()).mkpath(QStringLiteral("runtime"));
    QFile::setPermissions(
        home.filePath(QStringLiteral("runtime")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString notes = home.filePath(QStringLiteral("Documents/Orvane/Notes"));
    QDir().mkpath(notes);
    QFile note(notes + QStringLiteral("/Welcome.blocknote"));
    if (!note.open(QIODevice::WriteOnly)
        || note.write(R"({"version":1,"title":"Welcome","blocks":[{"type":"paragraph","content":"Hello."}]})") < 0)
        return 1;
    note.close();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : { "HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME" })
        env.insert(QString::fromLatin1(name), home.path());
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.filePath(QStringLiteral("runtime")));
    env.insert(QStringLiteral("DISPLAY"), xvfb.display());
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.insert(QStringLiteral("PULSE_SERVER"), daemon.serverAddress());
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent/orvane-bench"));

    const QString output = home.filePath(QStringLiteral("orvane-output.txt"));
    QProcess orvane;
    orvane.setProcessEnvironment(env);
    orvane.setStandardOutputFile(output);
    orvane.setProcessChannelMode(QProcess::MergedChannels);
    orvane.start(program, QStringList {});
    if (!orvane.waitForStarted()) {
        std::fprintf(stderr, "cannot start %s\n", qUtf8Printable(program));
        return 1;
    }
    const qint64 pid = orvane.processId();
    const auto stopProgram = [&] {
        orvane.terminate();
        if (!orvane.waitForFinished(30000)) {
            orvane.kill();
            orvane.waitForFinished();
        }
    };
    // The window, and the speech models loaded in the background: the program at rest before the first meeting.
    std::this_thread::sleep_for(15s);
    std::printf("%d meetings of %d s of speech; MALLOC_ARENA_MAX=%s\n", meetings, speechSeconds,
        qgetenv("MALLOC_ARENA_MAX").isEmpty() ? "(unset)" : qgetenv("MALLOC_ARENA_MAX").constData());
    std::printf("MiB:      resident    anon    file    heap  o.anon  thr  cycle(s)\n");
    print(QStringLiteral("start"), memoryOf(pid), 0);

    std::vector<double> resident { memoryOf(pid).resident };
    for (int m = 1; m <= meetings; ++m) {
        QElapsedTimer clock;
        clock.start();
        if (!toggleRecording(xvfb.display()) || !waitForCount(output, "Recording started", m, 20s)) {
            std::fprintf(stderr, "meeting %d: the recording did not start (see %s)\n", m, qUtf8Printable(output));
            stopProgram();
            return 1;
        }
        const std::unique_ptr<QProcess> player
            = daemon.play(QString::fromLatin1(testsupport::SoundServer::kMicFeed), speech, 16000, 1);
        player->waitForFinished(60000);
        std::this_thread::sleep_for(500ms);
        if (!toggleRecording(xvfb.display()) || !waitForCount(output, "Meeting saved to", m, 60s)
            || !waitForCount(output, "Post-recording refinement complete", m, 300s)) {
            std::fprintf(stderr, "meeting %d: not saved and refined (see %s)\n", m, qUtf8Printable(output));
            stopProgram();
            return 1;
        }
        std::this_thread::sleep_for(1s);
        const Memory memory = memoryOf(pid);
        resident.push_back(memory.resident);
        print(QString::number(m), memory, double(clock.elapsed()) / 1000.0);
    }
    std::this_thread::sleep_for(10s);
    const Memory settled = memoryOf(pid);
    print(QStringLiteral("settled"), settled, 0);
    stopProgram();
    const double third = resident[std::min<size_t>(3, resident.size() - 1)];
    std::printf("resident: %.1f MiB at rest, %.1f after meeting 3, %.1f after meeting %d, %.1f settled; growth after "
                "the first three %.1f MiB (%.1f MB; target at most 60 MB)\n",
        resident.front(), third, resident.back(), meetings, settled.resident, settled.resident - third,
        (settled.resident - third) * 1.048576);
    std::printf("saved meetings: %lld\n", qlonglong(countIn(output, "Meeting saved to")));
    return 0;
}
