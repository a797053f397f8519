// The orvane program itself, on a private X server: its window, one instance per user, the tray and an orderly
// end on SIGTERM, and the recovery of a recording killed while it ran.

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <memory>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "FileProbe.h"
#include "PulseAudioDaemon.h"
#include "Require.h"
#include "SpeechSynth.h"
#include "TestEnvironment.h"
#include "Wait.h"
#include "XvfbServer.h"
#include "common/AppTestSupport.h"

// Xlib last: its macros (Bool, Status) clash with Qt's headers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

namespace
{

using namespace std::chrono_literals;

const QString kWindowTitle = QStringLiteral("^Orvane$");

class OrvaneOnX : public testing::Test
{
protected:
    void SetUp() override
    {
        for (const char* tool : { "xdotool", "xwininfo" }) {
            ORVANE_REQUIRE(!QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty(),
                tool << " (scripts/setup installs it)");
        }
        const bool started = m_xvfb.start();
        ORVANE_REQUIRE(started, "a private X server (Xvfb): " << m_xvfb.errorText().toStdString());
    }

    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        env.insert(QStringLiteral("DISPLAY"), m_xvfb.display());
        // No sound server, session bus or keyring of the machine's: the program finds none and carries on.
        env.insert(QStringLiteral("PULSE_SERVER"), QStringLiteral("unix:/nonexistent/orvane-test"));
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent/orvane-test"));
        return env;
    }

    /// `fileSizeLimit`: no file the program writes grows past it, as on a full disk.
    std::unique_ptr<QProcess> launch(QProcessEnvironment env = {}, rlim_t fileSizeLimit = RLIM_INFINITY) const
    {
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(env.isEmpty() ? environment() : env);
        process->setChildProcessModifier([fileSizeLimit] {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (fileSizeLimit != RLIM_INFINITY) {
                // A write past the limit then fails with EFBIG instead of ending the program.
                std::signal(SIGXFSZ, SIG_IGN);
                const rlimit limit { fileSizeLimit, fileSizeLimit };
                ::setrlimit(RLIMIT_FSIZE, &limit);
            }
        });
        process->start(QStringLiteral(ORVANE_EXECUTABLE), QStringList {});
        EXPECT_TRUE(process->waitForStarted());
        return process;
    }

    // Runs a tool on the display to its end; its exit code, or -1 when it did not end in time.
    int run(const QString& program, const QStringList& arguments, QString* output = nullptr,
        std::chrono::milliseconds timeout = 30s) const
    {
        QProcess tool;
        tool.setProcessEnvironment(environment());
        tool.start(program, arguments);
        if (!testsupport::waitUntil([&] { return tool.state() == QProcess::NotRunning; }, timeout)) {
            tool.kill();
            tool.waitForFinished();
            return -1;
        }
        if (output)
            *output = QString::fromLocal8Bit(tool.readAllStandardOutput());
        return tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1;
    }

    // xdotool waits by itself until the window is mapped. It gives up at once on an X error, as when a window it is
    // looking at goes away meanwhile (a program starting up makes and drops windows): it is then asked again.
    bool windowMaps() const
    {
        QDeadlineTimer deadline(30s);
        while (!deadline.hasExpired()) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline.remainingTimeAsDuration());
            if (run(QStringLiteral("xdotool"),
                    { u"search"_s, u"--sync"_s, u"--onlyvisible"_s, u"--name"_s, kWindowTitle }, nullptr, left)
                == 0)
                return true;
        }
        return false;
    }
    bool windowVisible() const
    {
        return run(QStringLiteral("xdotool"), { u"search"_s, u"--onlyvisible"_s, u"--name"_s, kWindowTitle }) == 0;
    }

    // The window manager's close: WM_DELETE_WINDOW to the program's visible window.
    void closeWindow() const
    {
        QString ids;
        ASSERT_EQ(
            run(QStringLiteral("xdotool"), { u"search"_s, u"--onlyvisible"_s, u"--name"_s, kWindowTitle }, &ids), 0);
        Display* display = XOpenDisplay(m_xvfb.display().toLocal8Bit().constData());
        ASSERT_TRUE(display);
        const Window window = ids.split(u'\n', Qt::SkipEmptyParts).first().toULong();
        XEvent event {};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = long(XInternAtom(display, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(display, window, False, NoEventMask, &event);
        XCloseDisplay(display);
    }

    static bool ended(QProcess& process, std::chrono::milliseconds timeout = 30s)
    {
        return testsupport::waitUntil([&] { return process.state() == QProcess::NotRunning; }, timeout);
    }

    /// The environment of a program on `daemon` with `home` as its home and data folders.
    QProcessEnvironment privateHome(const testsupport::PulseAudioDaemon& daemon, const QTemporaryDir& home) const
    {
        QProcessEnvironment env = environment();
        env.insert(QStringLiteral("PULSE_SERVER"), daemon.serverAddress());
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral(".config")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral(".local/share")));
        return env;
    }

    /// Ctrl+Shift+R to the program's window.
    bool pressRecordKey() const
    {
        return run(QStringLiteral("xdotool"),
                   { u"search"_s, u"--onlyvisible"_s, u"--name"_s, kWindowTitle, u"windowfocus"_s, u"--sync"_s,
                       u"key"_s, u"--clearmodifiers"_s, u"ctrl+shift+r"_s })
            == 0;
    }

    /// Presses Ctrl+Shift+R until a recording runs: the microphone check runs at launch, and a start before it has
    /// answered is refused. A start under way is waited for, never pressed again: a second press would stop the
    /// recording once it has started. `log` collects the program's standard error from now on.
    void startRecording(QProcess& orvane, QString& log) const
    {
        QObject::connect(&orvane, &QProcess::readyReadStandardError,
            [&] { log += QString::fromLocal8Bit(orvane.readAllStandardError()); });
        const auto recordingStarted = [&] { return log.contains(u"MeetingRecorder: Recording started"); };
        const auto starting = [&] { return log.contains(u"MeetingRecorder: Starting recording."); };
        for (int attempt = 0; attempt < 20 && !starting(); ++attempt) {
            const qsizetype refusals = log.count(u"Cannot start recording");
            ASSERT_TRUE(pressRecordKey());
            testsupport::waitUntil([&] { return starting() || log.count(u"Cannot start recording") > refusals; }, 3s);
        }
        ASSERT_TRUE(testsupport::waitUntil(recordingStarted, 60s)) << log.toStdString();
    }

    /// Speaks a sentence into the daemon's test microphone and waits until it has been played.
    static void speak(testsupport::PulseAudioDaemon& daemon)
    {
        const std::vector<float> voice = testspeech::trimSilence(testspeech::synthesize(
            { testspeech::Voice::Engine::Espeak, "en-us+m3", 140, 30 }, "open the red door and close the blue window"));
        auto player = daemon.play(QString::fromLatin1(testsupport::SoundServer::kMicFeed), voice, 16000, 1);
        ASSERT_TRUE(testsupport::waitUntil([&] { return player->state() == QProcess::NotRunning; }, 30s));
    }

    /// Whether a running recording's journal in `recordings` holds a live segment.
    static bool hasJournalledSegment(const QDir& recordings)
    {
        const QStringList journals = recordings.entryList({ QStringLiteral("transcript_*.jsonl") }, QDir::Files);
        QFile journal(journals.isEmpty() ? QString() : recordings.filePath(journals.first()));
        return journal.open(QIODevice::ReadOnly) && journal.readAll().contains("\"segment\"");
    }

    /// The rows of the program's window that are mostly the warning wash of a failure's notice: none while no
    /// notice shows.
    int warningRows() const
    {
        QString ids;
        if (run(QStringLiteral("xdotool"), { u"search"_s, u"--onlyvisible"_s, u"--name"_s, kWindowTitle }, &ids) != 0)
            return 0;
        Display* display = XOpenDisplay(m_xvfb.display().toLocal8Bit().constData());
        if (!display)
            return 0;
        // Read from the screen where the largest of its windows lies (Qt makes more than the one that shows).
        XWindowAttributes shown {};
        int left = 0, top = 0;
        for (const QString& id : ids.split(u'\n', Qt::SkipEmptyParts)) {
            XWindowAttributes attributes {};
            Window child = 0;
            if (XGetWindowAttributes(display, id.toULong(), &attributes) && attributes.map_state == IsViewable
                && attributes.width * attributes.height > shown.width * shown.height) {
                shown = attributes;
                XTranslateCoordinates(display, id.toULong(), attributes.root, 0, 0, &left, &top, &child);
            }
        }
        const Window root = DefaultRootWindow(display);
        const int width = std::min(shown.width, DisplayWidth(display, DefaultScreen(display)) - left);
        const int height = std::min(shown.height, DisplayHeight(display, DefaultScreen(display)) - top);
        XImage* image = width > 0 && height > 0 && left >= 0 && top >= 0
            ? XGetImage(display, root, left, top, unsigned(width), unsigned(height), AllPlanes, ZPixmap)
            : nullptr;
        int rows = 0;
        for (int y = 0; image && y < image->height; ++y) {
            int washed = 0;
            for (int x = 0; x < image->width; ++x) {
                const unsigned long pixel = XGetPixel(image, x, y);
                const int red = int((pixel >> 16) & 0xff), green = int((pixel >> 8) & 0xff), blue = int(pixel & 0xff);
                // Yellow: red and green well above blue, and near each other (the record button's red is not).
                if (red - blue > 30 && green - blue > 30 && std::abs(red - green) < 40)
                    ++washed;
            }
            if (washed > image->width / 2)
                ++rows;
        }
        if (image)
            XDestroyImage(image);
        XCloseDisplay(display);
        return rows;
    }

    static QString socketPath()
    {
        return QDir(qEnvironmentVariable("XDG_RUNTIME_DIR")).filePath(QStringLiteral("app.orvane.Orvane.sock"));
    }

    testsupport::XvfbServer m_xvfb;
};

TEST_F(OrvaneOnX, SecondLaunchShowsTheHiddenWindowAndEnds)
{
    auto first = launch();
    ASSERT_TRUE(windowMaps());
    EXPECT_TRUE(QFileInfo(socketPath()).permissions() & QFile::ReadOwner);
    EXPECT_FALSE(QFileInfo(socketPath()).permissions() & (QFile::ReadOther | QFile::WriteOther | QFile::ReadGroup));

    closeWindow();
    ASSERT_TRUE(testsupport::waitUntil([&] { return !windowVisible(); }, 30s));
    EXPECT_EQ(first->state(), QProcess::Running); // the program goes on without a window

    auto second = launch();
    ASSERT_TRUE(ended(*second));
    EXPECT_EQ(second->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second->exitCode(), 0) << second->readAllStandardError().toStdString();
    EXPECT_TRUE(windowMaps());
    EXPECT_EQ(first->state(), QProcess::Running);
}

// A socket file that refuses connections, as a crashed Orvane leaves it, does not keep the next one from starting.
TEST_F(OrvaneOnX, AStaleSocketIsTakenOver)
{
    const QByteArray path = QFile::encodeName(socketPath());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    qstrncpy(address.sun_path, path.constData(), sizeof address.sun_path);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd); // bound, never listened: connecting is refused, and the file stays
    ASSERT_TRUE(QFileInfo::exists(socketPath()));

    auto orvane = launch();
    EXPECT_TRUE(windowMaps());
    EXPECT_EQ(orvane->state(), QProcess::Running);
}

TEST_F(OrvaneOnX, SigtermEndsInOrder)
{
    auto orvane = launch();
    ASSERT_TRUE(windowMaps());
    orvane->terminate();
    ASSERT_TRUE(ended(*orvane));
    const QString errors = QString::fromLocal8Bit(orvane->readAllStandardError());
    EXPECT_EQ(orvane->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(orvane->exitCode(), 0);
    EXPECT_FALSE(errors.contains(QStringLiteral("QThread: Destroyed while thread is still running")))
        << errors.toStdString();
    EXPECT_FALSE(QFileInfo::exists(socketPath()));
}

// Run as root (as in CI and containers), where the web engine refuses its sandbox: opening a note neither ends
// the program nor leaves the page unloaded, and the log says once why the page runs unsandboxed.
TEST_F(OrvaneOnX, AsRootANoteOpensWithoutEndingTheProgram)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "runs only as root";
    testsupport::PulseAudioDaemon daemon; // a granted microphone: no onboarding over the window
    ASSERT_TRUE(daemon.start()) << daemon.errorText().toStdString();
    QTemporaryDir home;
    const QString notes = home.filePath(QStringLiteral("Documents/Orvane/Notes"));
    ASSERT_TRUE(QDir().mkpath(notes));
    QFile note(notes + QStringLiteral("/Welcome.blocknote"));
    ASSERT_TRUE(note.open(QIODevice::WriteOnly));
    note.write(R"({"version":1,"title":"Welcome","blocks":[]})");
    note.close();
    QProcessEnvironment env = privateHome(daemon, home);
    env.remove(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"));
    env.remove(QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS"));

    auto orvane = launch(env);
    QString out;
    QString errors;
    QObject::connect(orvane.get(), &QProcess::readyReadStandardOutput,
        [&] { out += QString::fromLocal8Bit(orvane->readAllStandardOutput()); });
    QObject::connect(orvane.get(), &QProcess::readyReadStandardError,
        [&] { errors += QString::fromLocal8Bit(orvane->readAllStandardError()); });
    ASSERT_TRUE(windowMaps());
    // A double click on the note, the only row of the notes tree, opens it.
    // The editor's log line goes to standard error, as every log line does.
    const auto opened
        = [&] { return errors.contains(u"BlockNote editor ready") || orvane->state() != QProcess::Running; };
    for (int attempt = 0; attempt < 10 && !opened(); ++attempt) {
        ASSERT_EQ(run(QStringLiteral("xdotool"),
                      { u"search"_s, u"--onlyvisible"_s, u"--name"_s, kWindowTitle, u"mousemove"_s, u"--window"_s,
                          u"%1"_s, u"60"_s, u"141"_s, u"click"_s, u"--repeat"_s, u"2"_s, u"1"_s }),
            0);
        testsupport::waitUntil(opened, 10s);
    }
    EXPECT_TRUE(testsupport::waitUntil(opened, 60s));
    EXPECT_EQ(orvane->state(), QProcess::Running) << errors.toStdString();
    EXPECT_TRUE(errors.contains(u"BlockNote editor ready")) << errors.toStdString();
    EXPECT_EQ(errors.count(u"Editor pages run without the web engine's sandbox: Orvane runs as root"), 1)
        << errors.toStdString();
    orvane->terminate();
    ASSERT_TRUE(ended(*orvane, 60s));
    EXPECT_EQ(orvane->exitCode(), 0);
}

// A meeting recorded with the keyboard on a private sound server: Ctrl+Shift+R starts, someone speaks into the
// microphone, Ctrl+Shift+R stops. The meeting folder appears in the data folder, is refined and compressed.
TEST_F(OrvaneOnX, RecordsAMeetingFromTheKeyboard)
{
    ORVANE_REQUIRE(testspeech::espeakAvailable(), "espeak-ng and sox (scripts/setup installs them)");
    testsupport::PulseAudioDaemon daemon;
    ASSERT_TRUE(daemon.start()) << daemon.errorText().toStdString();
    QTemporaryDir home;
    auto orvane = launch(privateHome(daemon, home));
    ASSERT_TRUE(windowMaps());
    const QString meetings = home.filePath(QStringLiteral("Documents/Orvane/Meetings"));
    const auto meetingFolders = [&] { return QDir(meetings).entryList(QDir::Dirs | QDir::NoDotAndDotDot); };

    QString log;
    ASSERT_NO_FATAL_FAILURE(startRecording(*orvane, log));
    ASSERT_NO_FATAL_FAILURE(speak(daemon));
    ASSERT_TRUE(pressRecordKey());

    // The folder is made first, then filled: wait for its transcript.
    const auto saved = [&] {
        return meetingFolders().size() == 1
            && QDir(meetings).exists(meetingFolders().first() + QStringLiteral("/transcript.json"));
    };
    ASSERT_TRUE(testsupport::waitUntil(saved, 60s)) << log.toStdString();
    const QDir folder(QDir(meetings).filePath(meetingFolders().first()));
    EXPECT_TRUE(testsupport::waitUntil(
        [&] { return folder.exists(QStringLiteral("local.opus")) && !folder.exists(QStringLiteral("local.wav")); },
        120s))
        << log.toStdString();
    EXPECT_TRUE(log.contains(u"[REFINE] Local transcription: ")) << log.toStdString();
    orvane->terminate();
    ASSERT_TRUE(ended(*orvane, 120s));
    EXPECT_EQ(orvane->exitCode(), 0);
}

// A quit in the moment after Stop, while the meeting is still being saved (the last results settle first), waits
// for the save: the meeting is listed under its own name with its live transcript, and nothing is left behind for a
// recovery at the next launch.
TEST_F(OrvaneOnX, AQuitRightAfterStopWaitsForTheSave)
{
    ORVANE_REQUIRE(testspeech::espeakAvailable(), "espeak-ng and sox (scripts/setup installs them)");
    testsupport::PulseAudioDaemon daemon;
    ASSERT_TRUE(daemon.start()) << daemon.errorText().toStdString();
    QTemporaryDir home;
    auto orvane = launch(privateHome(daemon, home));
    ASSERT_TRUE(windowMaps());
    QString log;
    ASSERT_NO_FATAL_FAILURE(startRecording(*orvane, log));
    ASSERT_NO_FATAL_FAILURE(speak(daemon));
    // Something to lose: a live segment journalled.
    const QDir recordings(home.filePath(QStringLiteral(".local/share/Orvane/Recordings")));
    const auto journalled = [&] { return hasJournalledSegment(recordings); };
    ASSERT_TRUE(testsupport::waitUntil(journalled, 60s)) << log.toStdString();

    ASSERT_TRUE(pressRecordKey());
    ASSERT_TRUE(testsupport::waitUntil([&] { return log.contains(u"MeetingRecorder: Stopping recording"); }, 30s))
        << log.toStdString();
    orvane->terminate(); // SIGTERM, before the save
    ASSERT_TRUE(ended(*orvane, 120s));
    log += QString::fromLocal8Bit(orvane->readAllStandardError());
    EXPECT_EQ(orvane->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(orvane->exitCode(), 0);
    EXPECT_LT(log.indexOf(u"MeetingRecorder: Stopping recording"), log.indexOf(u"MeetingRecorder: Meeting saved to"))
        << log.toStdString();

    const QDir meetings(home.filePath(QStringLiteral("Documents/Orvane/Meetings")));
    const QStringList folders = meetings.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    ASSERT_EQ(folders.size(), 1) << log.toStdString();
    EXPECT_FALSE(folders.first().startsWith(u"Recovered recording")) << folders.first().toStdString();
    QFile transcript(meetings.filePath(folders.first() + QStringLiteral("/transcript.json")));
    ASSERT_TRUE(transcript.open(QIODevice::ReadOnly));
    EXPECT_FALSE(QJsonDocument::fromJson(transcript.readAll()).array().isEmpty());
    EXPECT_TRUE(recordings.entryList({ QStringLiteral("*.wav"), QStringLiteral("*.jsonl") }, QDir::Files).isEmpty());
}

// A quit while a meeting is refined closes the window and lets the refinement write its result before the program
// ends; a launch meanwhile brings the window back and calls the quit off.
TEST_F(OrvaneOnX, AQuitDuringTheRefinementKeepsItsResultAndALaunchTakesOver)
{
    ORVANE_REQUIRE(testspeech::espeakAvailable(), "espeak-ng and sox (scripts/setup installs them)");
    testsupport::PulseAudioDaemon daemon;
    ASSERT_TRUE(daemon.start()) << daemon.errorText().toStdString();
    QTemporaryDir home;
    auto orvane = launch(privateHome(daemon, home));
    ASSERT_TRUE(windowMaps());
    QString log;
    ASSERT_NO_FATAL_FAILURE(startRecording(*orvane, log));
    const QDir recordings(home.filePath(QStringLiteral(".local/share/Orvane/Recordings")));
    const auto recordAndQuit = [&] {
        ASSERT_NO_FATAL_FAILURE(speak(daemon));
        ASSERT_TRUE(testsupport::waitUntil([&] { return hasJournalledSegment(recordings); }, 60s)) << log.toStdString();
        // SIGTERM while recording: the meeting is saved, its refinement begins at once, and the window goes.
        const qsizetype saved = log.count(u"MeetingRecorder: Meeting saved to");
        orvane->terminate();
        ASSERT_TRUE(
            testsupport::waitUntil([&] { return log.count(u"MeetingRecorder: Meeting saved to") > saved; }, 120s))
            << log.toStdString();
        EXPECT_TRUE(testsupport::waitUntil([&] { return !windowVisible(); }, 30s));
    };
    const auto refined = [&] { return log.count(u"Post-recording refinement complete"); };

    // A launch while the first meeting is refined: the program stays, with its window.
    ASSERT_NO_FATAL_FAILURE(recordAndQuit());
    EXPECT_EQ(refined(), 0) << "the refinement ended before the quit waited for it";
    EXPECT_EQ(orvane->state(), QProcess::Running);
    auto second = launch(privateHome(daemon, home));
    ASSERT_TRUE(ended(*second));
    EXPECT_EQ(second->exitCode(), 0) << second->readAllStandardError().toStdString();
    EXPECT_TRUE(second->readAllStandardOutput().isEmpty()) << "the running program answered";
    ASSERT_TRUE(windowMaps());
    ASSERT_TRUE(testsupport::waitUntil([&] { return refined() == 1; }, 300s)) << log.toStdString();
    EXPECT_FALSE(ended(*orvane, 2s)) << "the called-off quit ended the program";

    // No launch while the second meeting is refined: the program ends after the refinement wrote its result.
    const auto started = [&] { return log.count(u"MeetingRecorder: Recording started"); };
    for (int attempt = 0; attempt < 10 && started() < 2; ++attempt) {
        ASSERT_TRUE(pressRecordKey());
        testsupport::waitUntil([&] { return started() == 2; }, 10s);
    }
    ASSERT_EQ(started(), 2) << log.toStdString();
    ASSERT_NO_FATAL_FAILURE(recordAndQuit());
    ASSERT_TRUE(ended(*orvane, 300s)) << log.toStdString();
    log += QString::fromLocal8Bit(orvane->readAllStandardError());
    EXPECT_EQ(orvane->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(orvane->exitCode(), 0);
    EXPECT_EQ(refined(), 2) << log.toStdString();
    EXPECT_EQ(log.count(u"Updated transcript with"), 2) << log.toStdString();
    EXPECT_LT(
        log.lastIndexOf(u"Finishing the meeting's work before quitting"), log.lastIndexOf(u"Updated transcript with"));
}

// What the start finds wrong, and would say only on the terminal, is shown over the window: a data folder setting
// that names a file, enrolled voices that cannot be read, a push-to-talk combination another program holds. The
// files stay as they are.
TEST_F(OrvaneOnX, StartUpProblemsAreShownOverTheWindow)
{
    const QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const auto write = [&](const QString& name, const QByteArray& bytes) {
        const QString path = home.filePath(name);
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    };
    const QString notAFolder = home.filePath(u"Orvane data"_s);
    write(u"Orvane data"_s, "a file, not a folder");
    write(u".config/Orvane/Orvane.conf"_s, "[General]\norvaneFolder=" + QFile::encodeName(notAFolder) + "\n");
    const QByteArray truncatedVoices = R"({"a":{"clipCount":1,"enrolledAt":0,"id":)";
    write(u".local/share/ZarvoBot/VoiceID/enrolledVoices.json"_s, truncatedVoices);

    Display* other = XOpenDisplay(m_xvfb.display().toLocal8Bit().constData());
    ASSERT_TRUE(other);
    XGrabKey(other, XKeysymToKeycode(other, XK_space), ControlMask | ShiftMask, DefaultRootWindow(other), False,
        GrabModeAsync, GrabModeAsync);
    XSync(other, False);

    QProcessEnvironment env = environment();
    env.insert(u"HOME"_s, home.path());
    env.insert(u"XDG_CONFIG_HOME"_s, home.filePath(u".config"_s));
    env.insert(u"XDG_DATA_HOME"_s, home.filePath(u".local/share"_s));
    env.insert(u"XDG_CACHE_HOME"_s, home.filePath(u".cache"_s));
    auto orvane = launch(env);
    ASSERT_TRUE(windowMaps());
    const auto shown = [&](const QString& title) {
        return run(u"xdotool"_s, { u"search"_s, u"--sync"_s, u"--onlyvisible"_s, u"--name"_s, title }) == 0;
    };
    EXPECT_TRUE(shown(u"^Problems at Start-Up"_s));
    EXPECT_TRUE(shown(u"^Push-to-Talk Unavailable"_s));
    orvane->terminate();
    ASSERT_TRUE(ended(*orvane));
    XCloseDisplay(other);

    EXPECT_EQ(testsupport::fileBytes(notAFolder), "a file, not a folder");
    EXPECT_EQ(
        testsupport::fileBytes(home.filePath(u".local/share/ZarvoBot/VoiceID/enrolledVoices.json"_s)), truncatedVoices);
}

// A pipe where the settings or a recording's journal should be held the start for good, before the window could
// show, and the program then ignored SIGTERM. Now both are refused at once and said over the window; the settings
// are moved aside and start from their defaults, the journal is kept where it is.
TEST_F(OrvaneOnX, APipeForTheSettingsOrAJournalHoldsNoStart)
{
    const QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString settings = home.filePath(u".config/Orvane/Orvane.conf"_s);
    const QString journal = home.filePath(u".local/share/Orvane/Recordings/transcript_2026-12-16_10-00-00.jsonl"_s);
    for (const QString& path : { settings, journal }) {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
        ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    }

    QProcessEnvironment env = environment();
    env.insert(u"HOME"_s, home.path());
    env.insert(u"XDG_CONFIG_HOME"_s, home.filePath(u".config"_s));
    env.insert(u"XDG_DATA_HOME"_s, home.filePath(u".local/share"_s));
    env.insert(u"XDG_CACHE_HOME"_s, home.filePath(u".cache"_s));
    auto orvane = launch(env);
    const bool mapped = windowMaps();
    if (!mapped) {
        // Release whatever waits on the pipes, so that the failed run ends.
        for (const QString& path : { settings, journal }) {
            const int writer = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (writer >= 0)
                ::close(writer);
        }
    }
    ASSERT_TRUE(mapped) << "the window never showed";
    EXPECT_EQ(
        run(u"xdotool"_s, { u"search"_s, u"--sync"_s, u"--onlyvisible"_s, u"--name"_s, u"^Problems at Start-Up"_s }),
        0);
    orvane->terminate();
    ASSERT_TRUE(ended(*orvane));

    EXPECT_FALSE(QFileInfo::exists(settings) && !QFileInfo(settings).isFile());
    EXPECT_TRUE(QFileInfo::exists(home.filePath(u".config/Orvane/Orvane.unreadable.conf"_s)));
    EXPECT_TRUE(QFileInfo::exists(journal)) << "the journal was not kept";
}

const QString kNoTray = QStringLiteral("No system tray on this desktop");

TEST_F(OrvaneOnX, WithoutATrayOneWarning)
{
    auto orvane = launch();
    ASSERT_TRUE(windowMaps());
    orvane->terminate();
    ASSERT_TRUE(ended(*orvane));
    EXPECT_EQ(QString::fromLocal8Bit(orvane->readAllStandardError()).count(kNoTray), 1);
}

TEST_F(OrvaneOnX, WithATrayTheIconIsEmbedded)
{
    ORVANE_REQUIRE(
        !QStandardPaths::findExecutable(QStringLiteral("trayer")).isEmpty(), "trayer (scripts/setup installs it)");
    QProcess trayer;
    trayer.setProcessEnvironment(environment());
    trayer.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    trayer.start(
        QStringLiteral("trayer"), { u"--edge"_s, u"top"_s, u"--align"_s, u"right"_s, u"--widthtype"_s, u"request"_s });
    ASSERT_TRUE(trayer.waitForStarted());
    ASSERT_EQ(
        run(QStringLiteral("xdotool"), { u"search"_s, u"--sync"_s, u"--onlyvisible"_s, u"--class"_s, u"trayer"_s }), 0);

    auto orvane = launch();
    ASSERT_TRUE(windowMaps());
    // The icon is a window of Orvane's inside the tray's panel: below a child of the root, not one itself.
    const QRegularExpression embedded(
        QStringLiteral(R"(^ {6,}0x[0-9a-f]+ .*\("orvane" "Orvane"\))"), QRegularExpression::MultilineOption);
    QString tree;
    EXPECT_TRUE(testsupport::waitUntil(
        [&] {
            return run(QStringLiteral("xwininfo"), { u"-root"_s, u"-tree"_s }, &tree) == 0 && tree.contains(embedded);
        },
        30s))
        << tree.toStdString();
    orvane->terminate();
    ASSERT_TRUE(ended(*orvane));
    EXPECT_FALSE(QString::fromLocal8Bit(orvane->readAllStandardError()).contains(kNoTray));
    trayer.terminate();
    trayer.waitForFinished();
}

// Under a window manager with a tray, a closed or minimised window comes back each way the user has: a click on
// the tray icon, the tray menu's "Show Orvane", a second launch. Push-to-talk is made once however often the window
// is shown again.
TEST_F(OrvaneOnX, WithATrayEveryWayBackShowsTheWindowAgain)
{
    for (const char* tool : { "trayer", "openbox", "xprop" }) {
        ORVANE_REQUIRE(!QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty(),
            tool << " (scripts/setup installs it)");
    }
    const auto helper = [&](const QString& program, const QStringList& arguments) {
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(environment());
        process->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        process->start(program, arguments);
        EXPECT_TRUE(process->waitForStarted());
        return process;
    };
    // The tray first, as without a window manager; then the window manager, once it has taken the screen.
    auto tray
        = helper(u"trayer"_s, { u"--edge"_s, u"top"_s, u"--align"_s, u"right"_s, u"--widthtype"_s, u"request"_s });
    ASSERT_EQ(run(u"xdotool"_s, { u"search"_s, u"--sync"_s, u"--onlyvisible"_s, u"--class"_s, u"trayer"_s }), 0);
    auto windowManager = helper(u"openbox"_s, {});
    QString supporting;
    ASSERT_TRUE(testsupport::waitUntil(
        [&] {
            return run(u"xprop"_s, { u"-root"_s, u"_NET_SUPPORTING_WM_CHECK"_s }, &supporting) == 0
                && supporting.contains(u"window id");
        },
        60s))
        << supporting.toStdString();

    auto orvane = launch();
    QString log;
    QObject::connect(orvane.get(), &QProcess::readyReadStandardError,
        [&] { log += QString::fromLocal8Bit(orvane->readAllStandardError()); });
    ASSERT_TRUE(windowMaps());

    // The icon: Orvane's window inside the tray's panel, found with its place on the screen.
    const QRegularExpression embedded(
        QStringLiteral(R"(^ {6,}0x[0-9a-f]+ .*\("orvane" "Orvane"\).*\+(\d+)\+(\d+)\s*$)"),
        QRegularExpression::MultilineOption);
    QString tree;
    QRegularExpressionMatch icon;
    ASSERT_TRUE(testsupport::waitUntil(
        [&] {
            if (run(u"xwininfo"_s, { u"-root"_s, u"-tree"_s }, &tree) != 0)
                return false;
            icon = embedded.match(tree);
            return icon.hasMatch();
        },
        30s))
        << tree.toStdString();
    const QString x = QString::number(icon.captured(1).toInt() + 8);
    const QString y = QString::number(icon.captured(2).toInt() + 8);
    const auto clickIcon = [&](const QString& button) {
        ASSERT_EQ(run(u"xdotool"_s, { u"mousemove"_s, u"--sync"_s, x, y, u"click"_s, button }), 0);
    };
    const auto closeAndWait = [&] {
        closeWindow();
        ASSERT_TRUE(testsupport::waitUntil([&] { return !windowVisible(); }, 30s));
    };
    const auto visibleOrvaneWindows = [&] {
        QString ids;
        run(u"xdotool"_s, { u"search"_s, u"--onlyvisible"_s, u"--class"_s, u"orvane"_s }, &ids);
        return ids.split(u'\n', Qt::SkipEmptyParts).size();
    };

    // A click on the icon.
    closeAndWait();
    clickIcon(u"1"_s);
    EXPECT_TRUE(windowMaps());

    // "Show Orvane" in the icon's menu: the second item.
    closeAndWait();
    const qsizetype before = visibleOrvaneWindows();
    clickIcon(u"3"_s);
    ASSERT_TRUE(testsupport::waitUntil([&] { return visibleOrvaneWindows() > before; }, 30s));
    ASSERT_EQ(run(u"xdotool"_s, { u"key"_s, u"Down"_s, u"Down"_s, u"Return"_s }), 0);
    EXPECT_TRUE(windowMaps());

    // A second launch, after closing and after minimising.
    for (const char* way : { "closed", "minimised" }) {
        SCOPED_TRACE(way);
        if (qstrcmp(way, "closed") == 0) {
            closeAndWait();
        } else {
            ASSERT_EQ(
                run(u"xdotool"_s,
                    { u"search"_s, u"--onlyvisible"_s, u"--name"_s, kWindowTitle, u"windowminimize"_s, u"--sync"_s }),
                0);
            ASSERT_TRUE(testsupport::waitUntil([&] { return !windowVisible(); }, 30s));
        }
        auto second = launch();
        ASSERT_TRUE(ended(*second));
        EXPECT_EQ(second->exitCode(), 0);
        EXPECT_TRUE(windowMaps());
    }

    EXPECT_EQ(orvane->state(), QProcess::Running);
    orvane->terminate();
    ASSERT_TRUE(ended(*orvane));
    log += QString::fromLocal8Bit(orvane->readAllStandardError());
    // One push-to-talk manager for the whole run (its recogniser waits for the first press).
    EXPECT_EQ(log.count(u"VoiceCommandTranscriber will be prepared at the first press"), 1) << log.toStdString();
    EXPECT_FALSE(log.contains(u"Push-to-talk shortcut not registered")) << log.toStdString();
}

} // namespace

// A recording that a full disk stopped says so over the window until the user starts again, long after the footer
// would have gone back to "Ready"; the record key then starts a new recording, which takes the notice away.
TEST_F(OrvaneOnX, AFullDiskStopStaysOnScreenUntilTheNextStart)
{
    testsupport::PulseAudioDaemon daemon;
    ASSERT_TRUE(daemon.start()) << daemon.errorText().toStdString();
    QTemporaryDir home;
    // Some five seconds of the microphone's 16-bit samples.
    auto orvane = launch(privateHome(daemon, home), 160 * 1024);
    ASSERT_TRUE(windowMaps());
    QString log;
    ASSERT_NO_FATAL_FAILURE(startRecording(*orvane, log));
    EXPECT_EQ(warningRows(), 0);
    ASSERT_TRUE(testsupport::waitUntil([&] { return log.contains(u"MeetingRecorder: Meeting saved to"); }, 60s))
        << log.toStdString();
    ASSERT_TRUE(log.contains(u"Recording audio could not be written, stopping")) << log.toStdString();
    ASSERT_TRUE(testsupport::waitUntil([&] { return warningRows() > 10; }, 10s));

    // Watched for longer than the footer held a failure (10 s): it never goes by itself.
    EXPECT_FALSE(testsupport::waitUntil([&] { return warningRows() == 0; }, 12s));

    const qsizetype started = log.count(u"MeetingRecorder: Recording started");
    ASSERT_TRUE(pressRecordKey());
    EXPECT_TRUE(testsupport::waitUntil([&] { return warningRows() == 0; }, 10s));
    EXPECT_TRUE(testsupport::waitUntil([&] { return log.count(u"MeetingRecorder: Recording started") > started; }, 60s))
        << log.toStdString();
    orvane->terminate();
    ASSERT_TRUE(ended(*orvane, 120s));
}

// A recording killed while it runs: at the next launch it is a meeting marked as recovered, with its audio and the
// live transcript it had, refined and compressed, and a notice over the window names it.
TEST_F(OrvaneOnX, AKilledRecordingIsRecoveredAtTheNextLaunch)
{
    ORVANE_REQUIRE(testspeech::espeakAvailable(), "espeak-ng and sox (scripts/setup installs them)");
    testsupport::PulseAudioDaemon daemon;
    ASSERT_TRUE(daemon.start()) << daemon.errorText().toStdString();
    QTemporaryDir home;
    auto orvane = launch(privateHome(daemon, home));
    ASSERT_TRUE(windowMaps());
    QString log;
    ASSERT_NO_FATAL_FAILURE(startRecording(*orvane, log));
    ASSERT_NO_FATAL_FAILURE(speak(daemon));
    const QDir recordings(home.filePath(QStringLiteral(".local/share/Orvane/Recordings")));
    const auto journalled = [&] { return hasJournalledSegment(recordings); };
    ASSERT_TRUE(testsupport::waitUntil(journalled, 60s)) << log.toStdString();
    orvane->kill(); // SIGKILL
    ASSERT_TRUE(ended(*orvane));

    QString relaunchLog;
    auto relaunched = launch(privateHome(daemon, home));
    QObject::connect(relaunched.get(), &QProcess::readyReadStandardError,
        [&] { relaunchLog += QString::fromLocal8Bit(relaunched->readAllStandardError()); });
    const QDir meetings(home.filePath(QStringLiteral("Documents/Orvane/Meetings")));
    // The folder is made first, then filled: wait for its transcript.
    const auto recoveredFolders
        = [&] { return meetings.entryList({ QStringLiteral("Recovered recording *") }, QDir::Dirs); };
    const auto recovered = [&] {
        return recoveredFolders().size() == 1
            && meetings.exists(recoveredFolders().first() + QStringLiteral("/transcript.json"));
    };
    ASSERT_TRUE(testsupport::waitUntil(recovered, 60s)) << relaunchLog.toStdString();
    // Said over the window, naming the meeting.
    EXPECT_EQ(
        run(u"xdotool"_s, { u"search"_s, u"--sync"_s, u"--onlyvisible"_s, u"--name"_s, u"^Recording Recovered$"_s }),
        0);
    const QDir folder(meetings.filePath(recoveredFolders().first()));
    EXPECT_TRUE(testsupport::waitUntil(
        [&] { return folder.exists(QStringLiteral("recording.opus")) && !folder.exists(QStringLiteral("local.wav")); },
        120s))
        << relaunchLog.toStdString();
    EXPECT_TRUE(recordings.entryList({ QStringLiteral("*.wav"), QStringLiteral("*.jsonl") }, QDir::Files).isEmpty());
    // Refined, and compressed after that: a killed recording's text had no speaker yet ("Speaker-?"); the refined
    // rows name the voice the refinement found.
    QFile transcript(folder.filePath(QStringLiteral("transcript.json")));
    ASSERT_TRUE(transcript.open(QIODevice::ReadOnly));
    const QJsonArray rows = QJsonDocument::fromJson(transcript.readAll()).array();
    EXPECT_FALSE(rows.isEmpty());
    for (const QJsonValue& row : rows)
        EXPECT_NE(row[u"speaker"_s].toString(), u"Speaker-?"_s) << row[u"text"_s].toString().toStdString();
    relaunched->terminate();
    ASSERT_TRUE(ended(*relaunched, 120s));
}
