#include "PulseAudioDaemon.h"

#include <csignal>
#include <optional>

#include <QDir>
#include <QFileInfo>

#include "Wait.h"

namespace testsupport
{

PulseAudioDaemon::PulseAudioDaemon()
    : m_folder(QDir::tempPath() + QStringLiteral("/orvane-pulse-XXXXXX"))
{
    m_daemon.setProcessChannelMode(QProcess::ForwardedErrorChannel);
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
    const QString socket = m_folder.path() + u"/runtime/native";
    const bool up = waitUntil(
        [&] {
            return m_daemon.state() != QProcess::Running
                || (QFileInfo::exists(socket) && pactl({ QStringLiteral("info") }).has_value());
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
    ::kill(pid_t(m_daemon.processId()), SIGTERM);
    if (!m_daemon.waitForFinished(10000))
        m_daemon.kill();
    m_daemon.waitForFinished();
}

std::optional<QString> PulseAudioDaemon::pactl(const QStringList& arguments)
{
    QProcess process;
    process.start(QStringLiteral("pactl"), arguments);
    if (!process.waitForFinished(10000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return std::nullopt;
    return QString::fromUtf8(process.readAllStandardOutput());
}

std::unique_ptr<QProcess> PulseAudioDaemon::play(
    const QString& sink, const std::vector<float>& interleaved, int rate, int channels)
{
    auto process = std::make_unique<QProcess>();
    process->start(QStringLiteral("pacat"),
        { QStringLiteral("--playback"), u"--device=" + sink, QStringLiteral("--format=float32le"),
            u"--rate=" + QString::number(rate), u"--channels=" + QString::number(channels), QStringLiteral("--raw"),
            QStringLiteral("--latency-msec=20") });
    if (!process->waitForStarted())
        return process;
    process->write(reinterpret_cast<const char*>(interleaved.data()), qint64(interleaved.size() * sizeof(float)));
    process->closeWriteChannel();
    return process;
}

} // namespace testsupport
