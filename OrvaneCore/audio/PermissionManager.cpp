#include "PermissionManager.h"

#include <atomic>
#include <memory>
#include <utility>

#include <QFutureWatcher>
#include <QList>
#include <QProcess>
#include <QPromise>
#include <QStandardPaths>
#include <QStringList>
#include <QTimer>
#include <QtConcurrent>

#include "audio/PermissionProbes.h"
#include "base/BackgroundPool.h"
#include "base/Logging.h"

namespace
{

using Status = PermissionManager::Status;

// Screen recording and accessibility are only ever granted or denied.
Status grantedOrDenied(Status status)
{
    return status == Status::granted ? Status::granted : Status::denied;
}

const char* trueOrFalse(Status status)
{
    return status == Status::granted ? "true" : "false";
}

// A promise the caller's future follows; destroyed unfinished (the manager went first), it cancels that future.
std::shared_ptr<QPromise<void>> startedPromise()
{
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    return promise;
}

struct SettingsProgram
{
    const char* program;
    QStringList arguments;
};

// The desktops' own panels first, then the stand-alone mixers.
const QList<SettingsProgram>& settingsPrograms()
{
    static const QList<SettingsProgram> candidates {
        { "gnome-control-center", { QStringLiteral("sound") } },
        { "systemsettings", { QStringLiteral("kcm_pulseaudio") } },
        { "pavucontrol", {} },
        { "pavucontrol-qt", {} },
    };
    return candidates;
}

} // namespace

PermissionManager::PermissionManager(PermissionProbes probes, Clock& clock, SoundSettingsOpener opener, QObject* parent)
    : QObject(parent)
    , m_probes(std::make_unique<const PermissionProbes>(std::move(probes)))
    , m_clock(clock)
    , m_opener(opener ? std::move(opener) : SoundSettingsOpener(&PermissionManager::openDesktopSoundSettings))
{ }

PermissionManager::~PermissionManager() = default;

bool PermissionManager::requiredPermissionsGranted() const
{
    return m_microphoneStatus == Status::granted && m_screenRecordingStatus == Status::granted;
}

// Calls `done` on the GUI thread once, with the answer of `call` (run on a pool thread) or with denied once
// kProbeTimeout has passed. Both paths are bound to the manager, so nothing is called once it is gone; a probe
// that never returns keeps its pool thread, but no caller waits for it.
void PermissionManager::probe(const std::function<Status()>& call, std::function<void(Status)> done)
{
    auto settled = std::make_shared<bool>(false); // GUI thread only
    auto settle = [settled, done = std::move(done)](Status status) {
        if (!std::exchange(*settled, true))
            done(status);
    };
    // The answer comes back through an atomic of its own, not through the future's result. Reading the result
    // takes the future's lock from this thread, inside state that Qt allocates and frees where ThreadSanitizer
    // cannot see it: once the allocator hands that memory to the next probe's job, the pool thread freeing that
    // job reads as racing this thread's old lock. The job stores the answer before it finishes, and the finished
    // signal comes after that.
    auto answer = std::make_shared<std::atomic<Status>>(Status::denied);
    auto* watcher = new QFutureWatcher<void>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [watcher, answer, settle] {
        watcher->deleteLater();
        settle(answer->load());
    });
    const auto timeout = m_clock.timerInterval(kProbeTimeout);
    // A coarse timer may fire up to 5 % early, before a probe's own limit.
    QTimer::singleShot(timeout, Qt::PreciseTimer, this, [settled, settle, timeout] {
        if (*settled)
            return;
        qCWarning(lcPermissions, "A permission probe did not answer within %lld ms: counted as denied",
            static_cast<long long>(timeout.count()));
        settle(Status::denied);
    });
    watcher->setFuture(
        QtConcurrent::run(&backgroundPool(), [call, answer] { answer->store(call ? call() : Status::denied); }));
}

QFuture<void> PermissionManager::refreshAll()
{
    struct Round
    {
        QPromise<void> promise;
        Status answers[3] {};
        int left = 3;
    };
    auto round = std::make_shared<Round>();
    round->promise.start();
    auto answer = [this, round](int which) {
        return [this, round, which](Status status) {
            round->answers[which] = status;
            if (--round->left > 0)
                return;
            setMicrophoneStatus(round->answers[0]);
            setScreenRecordingStatus(grantedOrDenied(round->answers[1]));
            setAccessibilityStatus(grantedOrDenied(round->answers[2]));
            qCInfo(lcPermissions, "Permissions: mic=%s, screen=%s, accessibility=%s", trueOrFalse(m_microphoneStatus),
                trueOrFalse(m_screenRecordingStatus), trueOrFalse(m_accessibilityStatus));
            round->promise.finish();
        };
    };
    probe(m_probes->microphone, answer(0));
    probe(m_probes->screenRecording, answer(1));
    probe(m_probes->accessibility, answer(2));
    return round->promise.future();
}

QFuture<void> PermissionManager::refreshMicrophoneStatus()
{
    auto promise = startedPromise();
    probe(m_probes->microphone, [this, promise](Status status) {
        setMicrophoneStatus(status);
        promise->finish();
    });
    return promise->future();
}

QFuture<void> PermissionManager::refreshScreenRecordingStatus()
{
    auto promise = startedPromise();
    probe(m_probes->screenRecording, [this, promise](Status status) {
        setScreenRecordingStatus(grantedOrDenied(status));
        promise->finish();
    });
    return promise->future();
}

QFuture<void> PermissionManager::requestMicrophoneAccess()
{
    auto promise = startedPromise();
    auto openUnlessGranted = [this, promise] {
        if (m_microphoneStatus != Status::granted) {
            qCInfo(lcPermissions, "Microphone not granted after request, opening sound settings");
            openSystemSettings(Permission::microphone);
        }
        promise->finish();
    };
    probe(m_probes->microphone, [this, openUnlessGranted](Status status) {
        setMicrophoneStatus(status);
        if (status != Status::notDetermined) {
            openUnlessGranted();
            return;
        }
        // No prompt exists here: what stands for the system's request is a second probe.
        qCInfo(lcPermissions, "Requesting microphone permission");
        probe(m_probes->microphone, [this, openUnlessGranted](Status answer) {
            setMicrophoneStatus(grantedOrDenied(answer));
            qCInfo(lcPermissions, "Microphone permission %s",
                m_microphoneStatus == Status::granted ? "granted" : "denied");
            openUnlessGranted();
        });
    });
    return promise->future();
}

void PermissionManager::requestScreenRecordingAccess()
{
    // There is no prompt to show: the sound server lets every client list and record playback.
    qCInfo(lcPermissions, "Requesting screen recording permission");
}

void PermissionManager::requestAccessibilityAccess()
{
    qCInfo(lcPermissions, "Requesting accessibility permission");
    QTimer::singleShot(m_clock.timerInterval(kAccessibilityRecheckDelay), this, [this] {
        probe(m_probes->accessibility, [this](Status status) { setAccessibilityStatus(grantedOrDenied(status)); });
    });
}

void PermissionManager::openSystemSettings(Permission permission)
{
    switch (permission) {
    case Permission::microphone:
    case Permission::screenRecording:
        m_opener();
        return;
    case Permission::accessibility:
        qCInfo(lcPermissions, "Accessibility is granted by the X11 session itself: there is no setting to open");
        return;
    }
}

void PermissionManager::openDesktopSoundSettings()
{
    for (const SettingsProgram& candidate : settingsPrograms()) {
        const QString path = QStandardPaths::findExecutable(QString::fromLatin1(candidate.program));
        if (path.isEmpty())
            continue;
        if (QProcess::startDetached(path, candidate.arguments))
            return;
        qCWarning(lcPermissions, "Could not start %s", qPrintable(path));
    }
    qCWarning(lcPermissions, "No sound settings program found (%s)",
        qPrintable(soundSettingsCommands().join(QStringLiteral(", "))));
}

QStringList PermissionManager::soundSettingsCommands()
{
    QStringList commands;
    for (const SettingsProgram& candidate : settingsPrograms())
        commands.append((QStringList { QString::fromLatin1(candidate.program) } + candidate.arguments).join(u' '));
    return commands;
}

bool PermissionManager::hasSoundSettingsProgram()
{
    for (const SettingsProgram& candidate : settingsPrograms()) {
        if (!QStandardPaths::findExecutable(QString::fromLatin1(candidate.program)).isEmpty())
            return true;
    }
    return false;
}

void PermissionManager::announceRequired(bool before)
{
    const bool now = requiredPermissionsGranted();
    if (now != before)
        emit requiredPermissionsGrantedChanged(now);
}

void PermissionManager::setMicrophoneStatus(Status status)
{
    if (status == m_microphoneStatus)
        return;
    const bool before = requiredPermissionsGranted();
    m_microphoneStatus = status;
    emit microphoneStatusChanged(status);
    announceRequired(before);
}

void PermissionManager::setScreenRecordingStatus(Status status)
{
    if (status == m_screenRecordingStatus)
        return;
    const bool before = requiredPermissionsGranted();
    m_screenRecordingStatus = status;
    emit screenRecordingStatusChanged(status);
    announceRequired(before);
}

void PermissionManager::setAccessibilityStatus(Status status)
{
    if (status == m_accessibilityStatus)
        return;
    m_accessibilityStatus = status;
    emit accessibilityStatusChanged(status);
}

QString PermissionManager::microphoneRequiredText(Status screenRecording)
{
    return screenRecording == Status::granted
        ? QStringLiteral("Microphone access is required. The sound server has no input device: connect or turn on a "
                         "microphone.")
        : QStringLiteral("Microphone access is required. No sound server is running: start PulseAudio or PipeWire.");
}
