/*
 * Takes one voice enrolment from loading the models to a stored voice: a preview meters the
 * microphone, clips are recorded one by one, and the kept clips go to VoiceID together. Two
 * variables steer it: the public state that observers see, and the capture mode that decides what
 * an incoming block of samples is used for. Blocks set the peak level; a 100 ms timer reads that
 * peak, advances the duration and the silence count, and may end the clip. Preview and clips share
 * one microphone, so one is stopped before the other starts. The later steps of preparing,
 * switching device and starting a clip first check what has changed since they were asked for.
 */
#include "voiceid/VoiceEnrollmentManager.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include <QFutureWatcher>
#include <QMetaEnum>

#include "SampleRate.h"
#include "audio/PermissionManager.h"
#include "base/Clock.h"
#include "base/Logging.h"
#include "voiceid/VoiceID.h"

using voiceid::detail::EnrollmentMicrophone;

namespace
{

// Rounds to one decimal, so 3.27 is shown as "3.3"; used for texts only, never for a decision.
QString oneDecimal(double seconds)
{
    return QString::asprintf("%.1f", seconds);
}

// The largest distance from zero, so a negative swing counts as much as a positive one: 0.002,
// -0.03 and 0.01 give 0.03. An empty block gives 0 and so counts as silence. A NaN sample is
// passed over, because std::max keeps its first argument when the comparison is false.
float peakOf(const QList<float>& samples)
{
    float peak = 0;
    for (const float value : samples)
        peak = std::max(peak, std::abs(value));
    return peak;
}

} // namespace

QString VoiceEnrollmentManager::State::describe() const
{
    switch (m_kind) {
    case Kind::Idle:
        return QStringLiteral("idle");
    case Kind::Ready:
        return QStringLiteral("ready");
    case Kind::Recording:
        return QStringLiteral("recording(%1)").arg(m_elapsed);
    case Kind::SilenceDetected:
        return QStringLiteral("silenceDetected");
    case Kind::Processing:
        return QStringLiteral("processing");
    case Kind::Done:
        return QStringLiteral("done(%1)").arg(m_text);
    case Kind::Error:
        return QStringLiteral("error(%1)").arg(m_text);
    }
    // Reached only by a value outside the enumeration. The switch has no default label, so the
    // compiler can warn when a new kind is added without a text.
    return {};
}

VoiceEnrollmentManager::VoiceEnrollmentManager(VoiceID& voiceID, EnrollmentMicrophone::StreamerFactory makeStreamer,
    std::function<QString()> chosenDevice, Clock& clock, QObject* parent)
    : QObject(parent)
    , m_voiceID(voiceID)
    , m_chosenDevice(std::move(chosenDevice))
    , m_clock(clock)
    , m_microphone(std::move(makeStreamer))
{
    // The 100 ms must agree with kTickSeconds: the silence watch turns ticks into seconds with
    // that constant, so changing only one of them would shift both the warning and the automatic
    // stop.
    m_durationTimer.setInterval(m_clock.timerInterval(std::chrono::milliseconds(100)));
    connect(&m_durationTimer, &QTimer::timeout, this, &VoiceEnrollmentManager::updateRecordingDuration);
    connect(&m_microphone, &EnrollmentMicrophone::samplesReceived, this, &VoiceEnrollmentManager::onSamples);
    connect(&m_microphone, &EnrollmentMicrophone::devicesChanged, this,
        [this](const QList<AudioDevice>& devices, const std::optional<AudioDevice>& current) {
            // Device changes count only between prepare() and cleanup(); outside that span the
            // list and the current device stay as they are.
            if (!m_observingDevices)
                return;
            m_availableDevices = devices;
            emit availableDevicesChanged();
            // When there is no current device the id is cleared, which also lets the next
            // refreshDevices() pick one again.
            setCurrentDeviceID(current ? std::optional(current->audioDeviceID) : std::nullopt);
            qCInfo(lcVoiceEnrollment).noquote()
                << QStringLiteral("Device list updated: %1 input device(s)").arg(devices.size());
        });
}

VoiceEnrollmentManager::~VoiceEnrollmentManager() = default;

// States are compared with their payload: recording(0.1) and recording(0.2) differ, so a running
// clip signals as it advances, while the same error set twice signals once. The signal comes after
// the assignment, so a slot that reads state() gets the new one.
void VoiceEnrollmentManager::setState(State state)
{
    if (m_state == state)
        return;
    m_state = std::move(state);
    emit stateChanged();
}

void VoiceEnrollmentManager::setRecordingDuration(double seconds)
{
    if (m_recordingDuration == seconds)
        return;
    m_recordingDuration = seconds;
    emit recordingDurationChanged();
}

void VoiceEnrollmentManager::setPeakLevel(float level)
{
    if (m_peakLevel == level)
        return;
    m_peakLevel = level;
    emit peakLevelChanged();
}

void VoiceEnrollmentManager::setClipCount(int count)
{
    if (m_clipCount == count)
        return;
    m_clipCount = count;
    emit clipCountChanged();
}

void VoiceEnrollmentManager::setCurrentDeviceID(std::optional<quint32> id)
{
    if (m_currentDeviceID == id)
        return;
    m_currentDeviceID = id;
    emit currentDeviceIDChanged();
}

// The property is worked out from the ticks, so its signal is sent here: 15 ticks read as 1.5 s.
void VoiceEnrollmentManager::setSilentTicks(int ticks)
{
    if (m_silentTicks == ticks)
        return;
    m_silentTicks = ticks;
    emit continuousSilenceDurationChanged();
}

void VoiceEnrollmentManager::setSilenceWarningActive(bool active)
{
    if (m_silenceWarningActive == active)
        return;
    m_silenceWarningActive = active;
    emit silenceWarningActiveChanged();
}

QFuture<void> VoiceEnrollmentManager::prepare()
{
    const auto kind = m_state.kind();
    // A call while the models are still loading gets a future that is already finished, so the end
    // of that future does not mean that the models are there.
    if (m_preparing
        || (kind != State::Kind::Idle && kind != State::Kind::Error && kind != State::Kind::SilenceDetected))
        return QtFuture::makeReadyFuture();
    m_preparing = true;
    // The callback below keeps this number and compares it later. If this call takes 1 and
    // cleanup() raises the counter to 2, the answer carrying 1 is dropped, even when another
    // prepare() has meanwhile taken 3.
    const quint64 preparation = ++m_preparation;
    // Preparing starts the enrolment over: called after an error or a silent clip, it also drops
    // the clips that were kept before.
    m_collectedClips.clear();
    setClipCount(0);
    qCInfo(lcVoiceEnrollment).noquote()
        << QStringLiteral("Voice enrollment prepare() called (state: %1)").arg(m_state.describe());
    refreshDevices();
    m_observingDevices = true;
    // With `this` as context the continuation runs on this object's thread, so it may touch the
    // members and emit signals without a lock.
    return m_voiceID.prepare().then(this, [this, preparation](const Expected<void, VoiceIDError>& prepared) {
        // Cleaned up (and perhaps prepared again) meanwhile: this preparation no longer counts.
        if (preparation != m_preparation)
            return;
        // Cleared before the result is looked at; otherwise a failed load would leave every later
        // prepare() refused.
        m_preparing = false;
        if (!prepared) {
            const QString description = prepared.error().description();
            setState(State::error(QStringLiteral("Failed to load models: ") + description));
            qCCritical(lcVoiceEnrollment).noquote() << QStringLiteral("Enrollment model load failed: ") + description;
            return;
        }
        // Ready is set before the preview has answered, and a preview that fails leaves it in
        // place.
        setState(State::ready());
        startPreview();
        qCInfo(lcVoiceEnrollment) << "Voice enrollment ready. Starting mic preview.";
    });
}

void VoiceEnrollmentManager::refreshDevices()
{
    const QString uid = m_chosenDevice();
    m_microphone.listDevices(uid, [this](const EnrollmentMicrophone::DeviceFacts& facts) {
        m_availableDevices = facts.devices;
        emit availableDevicesChanged();
        // A device that is already current is kept; this answer only fills in a missing one.
        if (m_currentDeviceID)
            return;
        // The first fact that is set wins, starting with the one found for the chosen identifier.
        // When none is set the id stays empty.
        if (facts.byUID)
            setCurrentDeviceID(facts.byUID->audioDeviceID);
        else if (facts.current)
            setCurrentDeviceID(facts.current->audioDeviceID);
        else if (facts.defaultDevice)
            setCurrentDeviceID(facts.defaultDevice->audioDeviceID);
    });
}

void VoiceEnrollmentManager::startPreview()
{
    // A preview that still runs is stopped first, so calling this twice restarts the preview
    // instead of starting a second one.
    stopPreview();
    qCInfo(lcVoiceEnrollment) << "Starting mic preview via AudioInputStreamer";
    // Set before the microphone answers, so blocks that arrive ahead of the answer already move
    // the meter. A clip does the opposite and waits in PendingRecording.
    m_capture = Capture::Preview;
    const QString uid = m_chosenDevice();
    m_microphone.start(
        uid, [this](const Expected<EnrollmentMicrophone::Started, EnrollmentMicrophone::Failure>& started) {
            if (!started) {
                // Preview failures are quiet: logged, the state stays.
                m_capture = Capture::None;
                const auto& failure = started.error();
                // The kinds differ only in what is logged. Since the state is not turned into an
                // error, startRecording() can still be called from ready.
                switch (failure.kind) {
                case EnrollmentMicrophone::Failure::Kind::NoDevice:
                    qCWarning(lcVoiceEnrollment) << "Preview: no input device available";
                    break;
                case EnrollmentMicrophone::Failure::Kind::SelectFailed:
                    qCWarning(lcVoiceEnrollment).noquote()
                        << QStringLiteral("Preview: failed to select device: ") + failure.description;
                    break;
                case EnrollmentMicrophone::Failure::Kind::StartFailed:
                    qCCritical(lcVoiceEnrollment).noquote()
                        << QStringLiteral("Preview: failed to start stream: ") + failure.description;
                    break;
                }
                return;
            }
            if (started->selected)
                setCurrentDeviceID(started->selected->audioDeviceID);
            qCInfo(lcVoiceEnrollment) << "Mic preview started via AudioInputStreamer";
        });
}

// While a clip is pending or recording, the microphone is left running and only the meter drops to
// 0. In the other modes the microphone is told to stop, even if no preview was running.
void VoiceEnrollmentManager::stopPreview()
{
    if (m_capture == Capture::Preview)
        m_capture = Capture::None;
    if (m_capture == Capture::None)
        m_microphone.stop();
    setPeakLevel(0);
}

void VoiceEnrollmentManager::selectDevice(const AudioDevice& device)
{
    if (m_currentDeviceID == device.audioDeviceID)
        return;
    qCInfo(lcVoiceEnrollment).noquote() << QStringLiteral("User switching input to '%1' (ID: %2)")
                                               .arg(device.name, QString::number(device.audioDeviceID));
    // Must be read before stopPreview(), which sets the mode to None.
    const bool hadPreview = m_capture == Capture::Preview;
    stopPreview();
    m_microphone.selectDevice(device, [this, device, hadPreview](const Expected<void, QString>& selected) {
        if (!selected) {
            qCCritical(lcVoiceEnrollment).noquote()
                << QStringLiteral("Failed to select device '%1': %2").arg(device.name, selected.error());
            setState(State::error(QStringLiteral("Failed to select device: ") + selected.error()));
            return;
        }
        setCurrentDeviceID(device.audioDeviceID);
        const auto kind = m_state.kind();
        // The answer comes later, so the preview returns only if it ran before the switch and
        // nothing else has taken the microphone. If a clip has become pending meanwhile, the mode
        // is no longer None and the clip goes on undisturbed.
        if (hadPreview && m_capture == Capture::None
            && (kind == State::Kind::Ready || kind == State::Kind::SilenceDetected))
            startPreview();
    });
}

void VoiceEnrollmentManager::startRecording()
{
    const auto kind = m_state.kind();
    // m_checkingPermission covers the time before the capture mode changes: without it, a second
    // press during the permission check would start a second check. From done, the clips kept so
    // far are still in the list and a new clip is added to them.
    if (m_checkingPermission || m_capture == Capture::PendingRecording || m_capture == Capture::Recording
        || (kind != State::Kind::Ready && kind != State::Kind::SilenceDetected && kind != State::Kind::Done))
        return;
    qCInfo(lcVoiceEnrollment).noquote() << QStringLiteral("Enrollment startRecording() called (clip %1/%2)")
                                               .arg(m_clipCount + 1)
                                               .arg(kRequiredClipCount);
    // The probe asks the sound server, off this thread; the watcher belongs to this object, so an answer that
    // comes after it is gone is dropped.
    m_checkingPermission = true;
    auto* watcher = new QFutureWatcher<void>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher]() {
        // This runs inside a signal of the watcher itself, so the watcher may only be deleted once
        // control is back in the event loop.
        watcher->deleteLater();
        // Cleared ahead of the early returns below; left set, it would block every later clip.
        m_checkingPermission = false;
        // The future carries no value; it only tells that the refresh has ended, and the status is
        // then read here.
        const auto status = PermissionManager::shared().microphoneStatus();
        qCInfo(lcVoiceEnrollment).noquote() << QStringLiteral("Microphone permission: ")
                + QString::fromLatin1(QMetaEnum::fromType<PermissionManager::Status>().valueToKey(int(status)));
        // Something else may have happened meanwhile (an enrolment, a stop): then no clip starts.
        const auto kind = m_state.kind();
        if (m_capture == Capture::PendingRecording || m_capture == Capture::Recording
            || (kind != State::Kind::Ready && kind != State::Kind::SilenceDetected && kind != State::Kind::Done))
            return;
        if (status != PermissionManager::Status::granted) {
            setState(State::error(
                PermissionManager::microphoneRequiredText(PermissionManager::shared().screenRecordingStatus())));
            qCCritical(lcVoiceEnrollment) << "Microphone not authorized for enrollment";
            return;
        }
        beginRecording();
    });
    // Set after the connection, because a future may already be finished when it is handed over
    // and its finished signal would otherwise be missed.
    watcher->setFuture(PermissionManager::shared().refreshMicrophoneStatus());
}

void VoiceEnrollmentManager::beginRecording()
{
    // The preview ends before the buffers are emptied, so the new clip starts with no samples, no
    // remembered sound and no silence count from before.
    stopPreview();
    m_recordedSamples.clear();
    m_clipHeardSound = false;
    setRecordingDuration(0);
    setPeakLevel(0);
    setSilentTicks(0);
    setSilenceWarningActive(false);

    // Until the microphone confirms the start, onSamples() drops the blocks and startRecording()
    // refuses another clip.
    m_capture = Capture::PendingRecording;
    // The saved device is not consulted here: without a current device the default input is used.
    m_microphone.start(
        {}, [this](const Expected<EnrollmentMicrophone::Started, EnrollmentMicrophone::Failure>& started) {
            if (!started) {
                // Must be None before startPreview() below, whose stopPreview() leaves the
                // microphone alone while a clip is pending.
                m_capture = Capture::None;
                const auto& failure = started.error();
                switch (failure.kind) {
                case EnrollmentMicrophone::Failure::Kind::NoDevice:
                    setState(State::error(QStringLiteral(
                        "No microphone available. Check that the sound server is running and has an input device.")));
                    qCCritical(lcVoiceEnrollment) << "No input device available for recording";
                    break;
                case EnrollmentMicrophone::Failure::Kind::SelectFailed:
                    setState(State::error(QStringLiteral("Failed to select input device: ") + failure.description));
                    qCCritical(lcVoiceEnrollment).noquote()
                        << QStringLiteral("Failed to select default device for recording: ") + failure.description;
                    break;
                case EnrollmentMicrophone::Failure::Kind::StartFailed:
                    setState(State::error(QStringLiteral("Failed to start microphone: ") + failure.description));
                    qCCritical(lcVoiceEnrollment).noquote()
                        << QStringLiteral("Failed to start enrollment recording: ") + failure.description;
                    break;
                }
                // The meter comes back while the error stays visible, as startPreview() does not
                // touch the state on success or on failure.
                startPreview();
                return;
            }
            if (started->selected)
                setCurrentDeviceID(started->selected->audioDeviceID);
            // From here on blocks are collected. The start time is set before the timer runs,
            // because a tick without a start time does nothing; being monotonic, it is not bent by
            // a change of the wall clock during the clip.
            m_capture = Capture::Recording;
            m_recordingStart = m_clock.monotonicSeconds();
            setState(State::recording(0));
            m_durationTimer.start();
            // One pass of arg(): a device name holding "%2" stays as it is.
            qCInfo(lcVoiceEnrollment).noquote()
                << QStringLiteral("Enrollment recording started (device: %1, clip %2/%3)")
                       .arg(started->deviceName, QString::number(m_clipCount + 1), QString::number(kRequiredClipCount));
        });
}

void VoiceEnrollmentManager::onSamples(const QList<float>& samples)
{
    // Blocks that come while a clip is pending or nothing is captured are dropped, so they reach
    // neither the clip nor the meter.
    if (m_capture != Capture::Preview && m_capture != Capture::Recording)
        return;
    const float peak = peakOf(samples);
    if (m_capture == Capture::Recording) {
        m_recordedSamples.append(samples);
        // Once set, this stays set for the rest of the clip. A peak of exactly the threshold,
        // 0.01, counts as sound, as it does in handleSilence().
        m_clipHeardSound |= peak >= kSilenceThreshold;
    }
    setPeakLevel(peak);
}

void VoiceEnrollmentManager::updateRecordingDuration()
{
    // A tick outside a running clip must not set the state back to recording.
    if (!m_recordingStart)
        return;
    const double elapsed = m_clock.monotonicSeconds() - *m_recordingStart;
    setRecordingDuration(elapsed);
    setState(State::recording(elapsed));
    // Comes last, because it may end the clip and set another state, which setting the recording
    // state afterwards would overwrite.
    handleSilence();
}

void VoiceEnrollmentManager::handleSilence()
{
    // The peak of the latest block only: one quiet block at the moment of a tick makes the tick silent.
    if (m_peakLevel >= kSilenceThreshold) {
        setSilentTicks(0);
        setSilenceWarningActive(false);
        return;
    }
    // 15 silent ticks in a row make 1.5 s and turn the warning on; 30 make 3.0 s and end the clip.
    // A loud block at tick 29 sets the count back to 0 and clears the warning.
    setSilentTicks(m_silentTicks + 1);
    if (continuousSilenceDuration() >= kSilenceWarningDelay)
        setSilenceWarningActive(true);
    if (continuousSilenceDuration() >= kSilenceAutoStopDelay)
        autoStopForSilence();
}

void VoiceEnrollmentManager::autoStopForSilence()
{
    // A speaker who has finished reading and pauses has given a clip: it ends as if Stop had been pressed. Only a
    // clip in which nothing was ever heard is discarded as one without audio.
    if (m_clipHeardSound) {
        qCInfo(lcVoiceEnrollment).noquote()
            << QStringLiteral("Ending enrollment recording after %1s of silence following speech")
                   .arg(oneDecimal(kSilenceAutoStopDelay));
        // The clip still has to pass the length check there. Its silent tail is not cut off and
        // counts towards the length.
        stopRecording();
        return;
    }
    qCWarning(lcVoiceEnrollment).noquote()
        << QStringLiteral("Auto-stopping enrollment recording due to silence (%1s of silence detected)")
               .arg(oneDecimal(kSilenceAutoStopDelay));
    // The capture ends before the samples are dropped, and the new state is set before the preview
    // restarts, so the meter runs again under silenceDetected. Clips kept earlier are not touched.
    stopCapture();
    m_recordedSamples.clear();
    setPeakLevel(0);
    setSilenceWarningActive(false);
    setState(State::silenceDetected());
    qCInfo(lcVoiceEnrollment) << "Transitioned to silenceDetected state. Restarting preview.";
    startPreview();
}

// Ends the capture in whatever mode it is, unlike stopPreview(). Without timer and start time no
// further tick can set the recording state. Samples, duration and state are left for the caller,
// which decides whether the clip is kept.
void VoiceEnrollmentManager::stopCapture()
{
    m_durationTimer.stop();
    m_capture = Capture::None;
    m_microphone.stop();
    m_recordingStart.reset();
}

bool VoiceEnrollmentManager::stopRecording()
{
    qCInfo(lcVoiceEnrollment).noquote()
        << QStringLiteral("Stopping enrollment recording (samples collected: %1)").arg(m_recordedSamples.size());
    // Capturing ends before the samples are measured, so the checked length is the stored length.
    stopCapture();
    setSilenceWarningActive(false);
    setSilentTicks(0);
    if (m_recordedSamples.isEmpty()) {
        setState(State::error(QStringLiteral("No audio recorded")));
        qCCritical(lcVoiceEnrollment) << "Enrollment stopRecording: no audio samples collected";
        return false;
    }
    // The samples decide, not the timer.
    const double duration = double(m_recordedSamples.size()) / kStreamSampleRate;
    // At 16 kHz, 48000 samples are exactly 3 s and are kept; 40000 are 2.5 s and are refused,
    // whatever the timer showed.
    if (duration >= kMinimumDuration) {
        m_collectedClips.append(m_recordedSamples);
        // The count is taken from the list rather than raised by one, so the two cannot drift
        // apart.
        setClipCount(int(m_collectedClips.size()));
        qCInfo(lcVoiceEnrollment).noquote() << QStringLiteral("Enrollment clip %1/%2 stored (%3s, %4 samples)")
                                                   .arg(m_clipCount)
                                                   .arg(kRequiredClipCount)
                                                   .arg(oneDecimal(duration))
                                                   .arg(m_recordedSamples.size());
        setState(State::ready());
        // After the third clip the preview stays off; the state is ready as after the others.
        if (m_clipCount < kRequiredClipCount)
            startPreview();
        return true;
    }
    // Only this clip is refused; those kept earlier stay in the list.
    setState(State::error(QStringLiteral("Recording too short (%1s). Need at least %2s.")
                              .arg(oneDecimal(duration))
                              .arg(int(kMinimumDuration))));
    qCWarning(lcVoiceEnrollment).noquote() << QStringLiteral("Enrollment clip too short: %1s (minimum: %2s)")
                                                  .arg(oneDecimal(duration), oneDecimal(kMinimumDuration));
    return false;
}

// Drops the running clip but not the kept ones, so the next clip continues the count. The state
// becomes ready whatever it was before, which is why cleanup() sets idle after calling this.
void VoiceEnrollmentManager::cancelRecording()
{
    stopCapture();
    stopPreview();
    m_recordedSamples.clear();
    setRecordingDuration(0);
    setPeakLevel(0);
    setSilentTicks(0);
    setSilenceWarningActive(false);
    setState(State::ready());
}

void VoiceEnrollmentManager::cleanup()
{
    cancelRecording();
    stopPreview();
    // Cleared here because the continuation of a stale preparation returns before it would clear
    // the flag itself; the next prepare() would otherwise be refused.
    m_preparing = false;
    ++m_preparation;
    m_observingDevices = false;
    m_collectedClips.clear();
    setClipCount(0);
    setState(State::idle());
}

QFuture<bool> VoiceEnrollmentManager::processEnrollment(const QString& name, std::optional<qint64> colorIndex)
{
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty()) {
        setState(State::error(QStringLiteral("Name cannot be empty")));
        return QtFuture::makeReadyFuture(false);
    }
    // One clip is enough here: the required count of three is not enforced at this point.
    if (m_collectedClips.isEmpty()) {
        setState(State::error(QStringLiteral("No audio clips recorded")));
        return QtFuture::makeReadyFuture(false);
    }
    // A clip still running is stopped and discarded first, so its timer cannot overwrite the states below.
    if (m_capture == Capture::Recording || m_capture == Capture::PendingRecording) {
        stopCapture();
        m_recordedSamples.clear();
        setRecordingDuration(0);
        setSilentTicks(0);
        setSilenceWarningActive(false);
    }
    // The microphone is off and the meter at 0 while the voice is being made.
    stopPreview();
    setState(State::processing());
    qCInfo(lcVoiceEnrollment).noquote() << QStringLiteral("Processing voice enrollment for '%1' (%2 clips)")
                                               .arg(trimmed, QString::number(m_collectedClips.size()));
    // The name is the user identifier as typed; the store tells "Ann Lee" and "ann lee" for one person.
    const QString userID = trimmed;
    // The clips are passed by value and also stay in the list, so after a failure the same clips
    // can be processed again without a new recording.
    return m_voiceID.enroll(userID, m_collectedClips, colorIndex)
        .then(this, [this, trimmed, userID](const Expected<VoiceEmbedding, VoiceIDError>& enrolled) {
            if (!enrolled) {
                const QString description = enrolled.error().description();
                setState(State::error(QStringLiteral("Enrollment failed: ") + description));
                qCCritical(lcVoiceEnrollment).noquote()
                    << QStringLiteral("Voice enrollment failed for '%1': %2").arg(trimmed, description);
                return false;
            }
            // Done carries the trimmed name, the same text the voice is stored under.
            setState(State::done(trimmed));
            qCInfo(lcVoiceEnrollment).noquote()
                << QStringLiteral("Voice enrollment successful for '%1' (userID: %2)").arg(trimmed, userID);
            return true;
        });
}
