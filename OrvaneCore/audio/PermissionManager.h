#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include <QFuture>
#include <QObject>
#include <QStringList>

#include "base/Clock.h"
#include "base/SharedInstance.h"

struct PermissionProbes;

// The system's answer to the three permissions Orvane uses: the microphone, screen and system-audio recording
// (capturing the meeting applications' sound) and accessibility (synthetic keys for the voice commands). On
// Linux nothing asks the user: each status is what a probe finds (see PermissionProbes.h), and "asking" the
// system means probing again. Nothing polls: a status changes only through the operations below.
//
// Every probe runs on the shared thread pool and is given kProbeTimeout: a probe that has not answered by then
// counts as denied, and its late answer is dropped. The asynchronous operations return a future that finishes
// on the GUI thread once the statuses are set; none of them fails (a manager destroyed first cancels it).
//
// Thread rule: GUI thread only, like its signals. The probes run off it and never touch the manager.
class PermissionManager : public QObject, public SharedInstance<PermissionManager>
{
    Q_OBJECT
    Q_PROPERTY(Status microphoneStatus READ microphoneStatus NOTIFY microphoneStatusChanged)
    Q_PROPERTY(Status screenRecordingStatus READ screenRecordingStatus NOTIFY screenRecordingStatusChanged)
    Q_PROPERTY(Status accessibilityStatus READ accessibilityStatus NOTIFY accessibilityStatusChanged)
    Q_PROPERTY(bool requiredPermissionsGranted READ requiredPermissionsGranted NOTIFY requiredPermissionsGrantedChanged)

public:
    enum class Status { unknown, granted, denied, notDetermined };
    Q_ENUM(Status)
    enum class Permission { microphone, screenRecording, accessibility };
    Q_ENUM(Permission)

    /// Opens the desktop's sound settings; the seam that tests replace.
    using SoundSettingsOpener = std::function<void()>;

    /// The longest wait for one probe. The sound server's probes give up by themselves after about 3 s; this is a
    /// little longer, so that they answer (and end) first, and it bounds the probes that have no limit (Xlib).
    static constexpr std::chrono::milliseconds kProbeTimeout { 3500 };
    /// The wait before the accessibility status is read again after a request.
    static constexpr std::chrono::milliseconds kAccessibilityRecheckDelay { 500 };

    /// `opener` defaults to openDesktopSoundSettings().
    PermissionManager(
        PermissionProbes probes, Clock& clock, SoundSettingsOpener opener = {}, QObject* parent = nullptr);
    ~PermissionManager() override;

    Status microphoneStatus() const { return m_microphoneStatus; }
    Status screenRecordingStatus() const { return m_screenRecordingStatus; }
    Status accessibilityStatus() const { return m_accessibilityStatus; }
    /// True exactly when the microphone and screen recording are granted; accessibility is not required.
    bool requiredPermissionsGranted() const;

    /// Probes all three permissions and logs the result.
    QFuture<void> refreshAll();
    /// Probes the microphone (asynchronous here: the probe asks the sound server).
    QFuture<void> refreshMicrophoneStatus();
    /// Probes screen and system-audio recording.
    QFuture<void> refreshScreenRecordingStatus();
    /// Probes the microphone; when it is not granted, opens the sound settings.
    QFuture<void> requestMicrophoneAccess();
    /// Logs the request; the status is left as it is (callers refresh afterwards).
    void requestScreenRecordingAccess();
    /// Logs the request and probes accessibility again kAccessibilityRecheckDelay later.
    void requestAccessibilityAccess();
    /// Opens the place where the user grants `permission`: the sound settings for the microphone and screen
    /// recording; nothing for accessibility, which an X11 session grants by itself.
    void openSystemSettings(Permission permission);

    /// Starts the first sound settings program found on PATH (detached, never through a shell); logs a warning
    /// when there is none.
    static void openDesktopSoundSettings();
    /// The commands openDesktopSoundSettings() tries, in its order, as a user would type them
    /// ("gnome-control-center sound", "pavucontrol").
    static QStringList soundSettingsCommands();
    /// Whether one of those programs is on PATH.
    static bool hasSoundSettingsProgram();
    /// What a user is told when the microphone is missing, by what the probes found: with the capture missing too,
    /// no sound server answers; else the server has no input device.
    static QString microphoneRequiredText(Status screenRecording);

signals:
    void microphoneStatusChanged(PermissionManager::Status status);
    void screenRecordingStatusChanged(PermissionManager::Status status);
    void accessibilityStatusChanged(PermissionManager::Status status);
    void requiredPermissionsGrantedChanged(bool granted);

private:
    void probe(const std::function<Status()>& call, std::function<void(Status)> done);
    void setMicrophoneStatus(Status status);
    void setScreenRecordingStatus(Status status);
    void setAccessibilityStatus(Status status);
    void announceRequired(bool before);

    std::unique_ptr<const PermissionProbes> m_probes;
    Clock& m_clock;
    SoundSettingsOpener m_opener;
    Status m_microphoneStatus = Status::unknown;
    Status m_screenRecordingStatus = Status::unknown;
    Status m_accessibilityStatus = Status::unknown;
};
