#pragma once

#include <memory>
#include <vector>

#include <QCoreApplication>
#include <QFile>
#include <QFuture>
#include <QObject>
#include <QTemporaryDir>
#include <QThread>

#include "MeetingCaptureFakes.h"
#include "RunOn.h"
#include "SampleRate.h"
#include "SoundServer.h"
#include "SpeechSynth.h"
#include "audio/MeetingAppDetector.h"

// An object of type T made, used and destroyed on a thread of its own, as the capture objects live in the
// application.
template <typename T> class OnOwnThread
{
public:
    explicit OnOwnThread(const char* name)
    {
        m_thread.setObjectName(QString::fromLatin1(name));
        m_context.moveToThread(&m_thread);
        m_thread.start();
        testsupport::runOn(&m_context, [this] { m_object = new T; });
    }
    ~OnOwnThread()
    {
        testsupport::runOn(&m_context, [this] { delete m_object; });
        m_thread.quit();
        m_thread.wait();
    }
    T& operator*() { return *m_object; }
    T* operator->() { return m_object; }

private:
    QThread m_thread;
    QObject m_context; // lives on m_thread; destroyed after it has ended
    T* m_object = nullptr;
};

// The machine's processes that this test started. Tests running beside it start meeting applications of their own
// (a player named "teams" or "zoom"), which the exact list of the recording's applications must not take in.
class OwnChildProcesses final : public ProcessLister
{
public:
    QList<RunningProcess> runningProcesses() const override
    {
        QList<RunningProcess> own;
        for (const RunningProcess& process : ProcessLister::system().runningProcesses()) {
            if (parentOf(process.pid) == QCoreApplication::applicationPid())
                own.append(process);
        }
        return own;
    }

private:
    // From /proc/PID/stat: the parent's id is the second field after the program name, which is in parentheses
    // and may hold spaces and parentheses itself.
    static qint64 parentOf(qint64 pid)
    {
        QFile stat(u"/proc/" + QString::number(pid) + u"/stat");
        if (!stat.open(QIODevice::ReadOnly))
            return -1;
        const QByteArray line = stat.readAll();
        const QList<QByteArray> after = line.mid(line.lastIndexOf(')') + 1).trimmed().split(' ');
        return after.size() > 1 ? after[1].toLongLong() : -1;
    }
};

// A copy of pacat named `binary` in `folder`: a player the sound server lists as that application.
inline QString playerNamed(const QTemporaryDir& folder, const QString& binary)
{
    const QString path = folder.filePath(binary);
    QFile::copy(QStringLiteral("/usr/bin/pacat"), path);
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

// The fake meeting's two voices: the meeting application's (a woman's) and the microphone's (a man's), each saying
// its own words without the synthesiser's silence around them.
struct FakeMeetingVoices
{
    static inline const QString kMeetingWords = QStringLiteral("close the blue window");
    static inline const QString kMicWords = QStringLiteral("open the red door");

    std::vector<float> meeting = testspeech::trimSilence(testspeech::synthesize(
        { testspeech::Voice::Engine::Espeak, "en-us+f3", 150, 80 }, kMeetingWords.toStdString()));
    std::vector<float> mic = testspeech::trimSilence(
        testspeech::synthesize({ testspeech::Voice::Engine::Espeak, "en-us+m3", 140, 30 }, kMicWords.toStdString()));
};

// The private sound server's devices that the fake meeting plays to, and the words its voices say.
inline const QString kSpeaker = QString::fromLatin1(testsupport::SoundServer::kSpeaker);
inline const QString kMicFeed = QString::fromLatin1(testsupport::SoundServer::kMicFeed);
inline const QString kMeetingWords = FakeMeetingVoices::kMeetingWords;
inline const QString kMicWords = FakeMeetingVoices::kMicWords;

// `samples` (16 kHz) with `before` and `after` seconds of silence around them.
inline std::vector<float> withSilence(std::vector<float> samples, double before, double after)
{
    samples.insert(samples.begin(), size_t(before * kStreamSampleRate), 0.0f);
    samples.insert(samples.end(), size_t(after * kStreamSampleRate), 0.0f);
    return samples;
}
