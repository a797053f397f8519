#include "PulseAudioDaemon.h"

#include <csignal>
#include <cstring>
#include <optional>

#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>

#include "Wait.h"

namespace testsupport
{

PulseAudioDaemon::PulseAudioDaemon()
    : m_folder(QDir::tempPath() + QStringLiteral("/orvane-pulse-XXXXXX"))
{
    m_daemon.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // A test that dies (a crash, a sanitizer's abort) takes its daemon along: an orphaned daemon would keep the
    // test's error channel open, and the test runner would wait for it until its time-out.
    m_daemon.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
}

PulseAudioDaemon::~PulseAudioDaemon()
{
    stop();
}

QString PulseAudioDaemon::serverAddress() const
{
    return u"unix:" + m_folder.path() + u"/runtime/native";
}

qint64 PulseAudioDaemon::processId() const
{
    return m_daemon.processId();
}

bool PulseAudioDaemon::start()
{
    if (!m_folder.isValid()) {
        m_error = QStringLiteral("no temporary folder");
        return false;
    }
    m_daemon.start(QStringLiteral(PULSE_TEST_DAEMON_SCRIPT), { m_folder.path() });
    if (!m_daemon.waitForStarted()) {
        m_error = m_daemon.errorString();
        return false;
    }
    qputenv("PULSE_SERVER", serverAddress().toUtf8());
    // The script marks its devices ready once they record without a start-up delay.
    const QString ready = m_folder.path() + u"/ready";
    const bool up = waitUntil(
        [&] {
            return m_daemon.state() != QProcess::Running
                || (QFileInfo::exists(ready) && pactl({ QStringLiteral("info") }).has_value());
        },
        std::chrono::seconds(15));
    if (!up || m_daemon.state() != QProcess::Running) {
        m_error = QStringLiteral("the PulseAudio daemon did not come up");
        stop();
        return false;
    }
    return true;
}

void PulseAudioDaemon::stop()
{
    if (m_daemon.state() == QProcess::NotRunning)
        return;
    thaw();
    ::kill(pid_t(m_daemon.processId()), SIGTERM);
    if (!m_daemon.waitForFinished(10000))
        m_daemon.kill();
    m_daemon.waitForFinished();
}

void PulseAudioDaemon::freeze()
{
    if (m_daemon.state() == QProcess::Running)
        ::kill(pid_t(m_daemon.processId()), SIGSTOP);
}

void PulseAudioDaemon::thaw()
{
    if (m_daemon.state() == QProcess::Running)
        ::kill(pid_t(m_daemon.processId()), SIGCONT);
}

std::optional<QString> PulseAudioDaemon::pactl(const QStringList& arguments)
{
    QProcess process;
    process.start(QStringLiteral("pactl"), arguments);
    if (!process.waitForFinished(10000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return std::nullopt;
    return QString::fromUtf8(process.readAllStandardOutput());
}

bool PulseAudioDaemon::command(const QString& line)
{
    const QByteArray path = (m_folder.path() + u"/runtime/cli").toLocal8Bit();
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    if (size_t(path.size()) >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const QByteArray text = line.toUtf8() + '\n';
    bool done = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0
        && ::write(fd, text.constData(), size_t(text.size())) == text.size() && ::shutdown(fd, SHUT_WR) == 0;
    // The daemon closes its end once it has run the command and read the end of input.
    while (done) {
        pollfd readable { fd, POLLIN, 0 };
        char answer[256];
        if (::poll(&readable, 1, 5000) <= 0) {
            done = false;
            break;
        }
        if (::read(fd, answer, sizeof answer) <= 0)
            break;
    }
    ::close(fd);
    return done;
}

std::unique_ptr<QProcess> PulseAudioDaemon::play(
    const QString& sink, const std::vector<float>& interleaved, int rate, int channels)
{
    return playWith(QStringLiteral("pacat"), sink, interleaved, rate, channels);
}

std::unique_ptr<QProcess> PulseAudioDaemon::playWith(
    const QString& program, const QString& sink, const std::vector<float>& interleaved, int rate, int channels)
{
    auto process = std::make_unique<QProcess>();
    // A 200 ms buffer on the server: a player starved for less than that on a loaded machine plays on without
    // a gap (with 20 ms it fell silent now and then, and the recording with it).
    process->start(program,
        { QStringLiteral("--playback"), u"--device=" + sink, QStringLiteral("--format=float32le"),
            u"--rate=" + QString::number(rate), u"--channels=" + QString::number(channels), QStringLiteral("--raw"),
            QStringLiteral("--latency-msec=200") });
    if (!process->waitForStarted())
        return process;
    process->write(reinterpret_cast<const char*>(interleaved.data()), qint64(interleaved.size() * sizeof(float)));
    process->closeWriteChannel();
    return process;
}

} // namespace testsupport
