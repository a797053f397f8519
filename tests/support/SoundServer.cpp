#include "SoundServer.h"

#include <QTemporaryFile>

#include "Wait.h"

namespace testsupport
{

std::optional<QString> SoundServer::pactl(const QStringList& arguments)
{
    QProcess process;
    process.start(QStringLiteral("pactl"), arguments);
    if (!process.waitForFinished(10000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return std::nullopt;
    return QString::fromUtf8(process.readAllStandardOutput());
}

bool SoundServer::setDefaultSink(const QString& sink)
{
    return setDefault(QStringLiteral("sink"), sink);
}

bool SoundServer::setDefaultSource(const QString& source)
{
    return setDefault(QStringLiteral("source"), source);
}

bool SoundServer::setDefault(const QString& kind, const QString& name)
{
    // A device the server has just made may not be known to its default setting yet (seen on PipeWire under load,
    // where the command is refused at once): the command is given again until the server reports the default.
    const QString reported = u"Default " + kind.at(0).toUpper() + kind.mid(1) + u": " + name + u'\n';
    return waitUntil(
        [&] {
            if (!pactl({ u"set-default-" + kind, name }))
                return false;
            const auto info = pactl({ QStringLiteral("info") });
            return info && info->contains(reported);
        },
        std::chrono::seconds(15));
}

std::unique_ptr<QProcess> SoundServer::play(
    const QString& sink, const std::vector<float>& interleaved, int rate, int channels)
{
    return playWith(QStringLiteral("pacat"), sink, interleaved, rate, channels);
}

std::unique_ptr<QProcess> SoundServer::playWith(const QString& program, const QString& sink,
    const std::vector<float>& interleaved, int rate, int channels, const QStringList& options)
{
    auto process = std::make_unique<QProcess>();
    // The player reads its samples from a file, not from our end of a pipe: a pipe is filled only while this
    // thread runs its event loop, and a busy test thread starved the player mid-tone (a cycle of silence in the
    // recording). The file lives as long as the process object.
    auto* samples = new QTemporaryFile(process.get());
    if (!samples->open()
        || samples->write(reinterpret_cast<const char*>(interleaved.data()), qint64(interleaved.size() * sizeof(float)))
            != qint64(interleaved.size() * sizeof(float))
        || !samples->flush())
        return process;
    // A 200 ms buffer on the server: a player starved for less than that on a loaded machine plays on without
    // a gap (with 20 ms it fell silent now and then, and the recording with it).
    process->start(program,
        QStringList { QStringLiteral("--playback"), u"--device=" + sink, QStringLiteral("--format=float32le"),
            u"--rate=" + QString::number(rate), u"--channels=" + QString::number(channels), QStringLiteral("--raw"),
            QStringLiteral("--latency-msec=200") }
            + options + QStringList { samples->fileName() });
    process->waitForStarted();
    return process;
}

} // namespace testsupport
