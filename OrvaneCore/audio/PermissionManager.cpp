#include "PermissionManager.h"

#include <utility>

#include <QList>
#include <QProcess>
#include <QPromise>
#include <QStandardPaths>
#include <QStringList>
#include <QTimer>
#include <QtConcurrent>

#include "audio/PermissionProbes.h"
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

struct SettingsProgram
{
    const char* program;
    QStringList arguments;
};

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

// The answer of `call` on a pool thread, or denied once kProbeTimeout has passed; the future finishes on the GUI
// thread. A probe that never returns keeps its pool thread, but no caller waits for it.
QFuture<Status> PermissionManager::probe(const std::function<Status()>& call)
{
    struct Pending
    {
        QPromise<Status> promise;
        bool settled = false; // GUI thread only
    };
    auto pending = std::make_shared<Pending>();
    pending->promise.start();
    auto settle = [pending](Status status) {
        if (std::exchange(pending->settled, true))
            return;
        pending->promise.addResult(status);
        pending->promise.finish();
    };
    const auto timeout = m_clock.timerInterval(kProbeTimeout);
    QTimer::singleShot(timeout, this, [pending, settle, timeout] {
        if (pending->settled)
            return;
        qCWarning(lcPermissions, "A permission probe did not answer within %lld ms: counted as denied",
            static_cast<long long>(timeout.count()));
        settle(Status::denied);
    });
    QtConcurrent::run([call] { return call ? call() : Status::denied; }).then(this, settle);
    return pending->promise.future();
}

QFuture<void> PermissionManager::refreshAll()
{
    QList<QFuture<Status>> answers {
        probe(m_probes->microphone),
        probe(m_probes->screenRecording),
        probe(m_probes->accessibility),
    };
    return QtFuture::whenAll(answers.begin(), answers.end()).then(this, [this](const QList<QFuture<Status>>& done) {
        setMicrophoneStatus(done[0].result());
        setScreenRecordingStatus(grantedOrDenied(done[1].result()));
        setAccessibilityStatus(grantedOrDenied(done[2].result()));
        qCInfo(lcPermissions, "Permissions: mic=%s, screen=%s, accessibility=%s", trueOrFalse(m_microphoneStatus),
            trueOrFalse(m_screenRecordingStatus), trueOrFalse(m_accessibilityStatus));
    });
}

QFuture<void> PermissionManager::refreshMicrophoneStatus()
{
    return probe(m_probes->microphone).then(this, [this](Status status) { setMicrophoneStatus(status); });
}

QFuture<void> PermissionManager::refreshScreenRecordingStatus()
{
    return probe(m_probes->screenRecording).then(this, [this](Status status) {
        setScreenRecordingStatus(grantedOrDenied(status));
    });
}

QFuture<void> PermissionManager::requestMicrophoneAccess()
{
    // No prompt exists here: what stands for the system's request is a second probe.
    auto openUnlessGranted = [this] {
        if (m_microphoneStatus == Status::granted)
            return;
        qCInfo(lcPermissions, "Microphone not granted after request, opening sound settings");
        openSystemSettings(Permission::microphone);
    };
    return probe(m_probes->microphone)
        .then(this,
            [this, openUnlessGranted](Status status) -> QFuture<void> {
                setMicrophoneStatus(status);
                if (status != Status::notDetermined) {
                    openUnlessGranted();
                    return QtFuture::makeReadyFuture();
                }
                qCInfo(lcPermissions, "Requesting microphone permission");
                return probe(m_probes->microphone).then(this, [this, openUnlessGranted](Status answer) {
                    setMicrophoneStatus(grantedOrDenied(answer));
                    qCInfo(lcPermissions, "Microphone permission %s",
                        m_microphoneStatus == Status::granted ? "granted" : "denied");
                    openUnlessGranted();
                });
            })
        .unwrap();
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
        probe(m_probes->accessibility).then(this, [this](Status status) {
            setAccessibilityStatus(grantedOrDenied(status));
        });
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
    // The desktops' own panels first, then the stand-alone mixers.
    const QList<SettingsProgram> candidates {
        { "gnome-control-center", { QStringLiteral("sound") } },
        { "systemsettings", { QStringLiteral("kcm_pulseaudio") } },
        { "pavucontrol", {} },
        { "pavucontrol-qt", {} },
    };
    for (const SettingsProgram& candidate : candidates) {
        const QString path = QStandardPaths::findExecutable(QString::fromLatin1(candidate.program));
        if (path.isEmpty())
            continue;
        if (QProcess::startDetached(path, candidate.arguments))
            return;
        qCWarning(lcPermissions, "Could not start %s", qPrintable(path));
    }
    qCWarning(lcPermissions, "No sound settings program found (gnome-control-center, systemsettings, pavucontrol)");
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
