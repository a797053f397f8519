#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QFuture>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include "audio/AudioDevice.h"
#include "voiceid/detail/EnrollmentMicrophone.h"

class Clock;
class VoiceID;

// Records the voice clips of one enrolment and enrols them through VoiceID: a live level preview of the chosen
// microphone, one clip at a time with its running duration, a peak meter and a silence watch that warns after
// 1.5 s and ends the clip after 3 s (kept, as if stopped by hand, when it heard sound before; discarded when it
// never did), clips shorter than 3 s refused, and, once a name is given, the collected clips enrolled as one
// voice. It has its own microphone (a streamer of its own, on its own thread), always at 16 kHz.
//
// Thread rule: a GUI-thread object; call every member there; every property changes there. The streamer is
// reached only by queued calls (EnrollmentMicrophone), so no call waits on the sound server; its answers and
// buffers arrive as queued events, and those of a capture that was stopped meanwhile are dropped. The duration
// timer's interval comes from the Clock.
class VoiceEnrollmentManager : public QObject
{
    Q_OBJECT

public:
    class State
    {
    public:
        enum class Kind { Idle, Ready, Recording, SilenceDetected, Processing, Done, Error };

        State() = default;
        static State idle() { return {}; }
        static State ready() { return State(Kind::Ready); }
        static State recording(double elapsed) { return State(Kind::Recording, elapsed); }
        static State silenceDetected() { return State(Kind::SilenceDetected); }
        static State processing() { return State(Kind::Processing); }
        static State done(QString name) { return State(Kind::Done, 0, std::move(name)); }
        static State error(QString message) { return State(Kind::Error, 0, std::move(message)); }

        Kind kind() const { return m_kind; }
        /// Recording: the elapsed seconds of the clip.
        double elapsed() const { return m_elapsed; }
        /// Done: the speaker's name; Error: the message shown to the user.
        const QString& text() const { return m_text; }
        /// The case name, with the payload of done and error in parentheses: "error(No audio recorded)".
        QString describe() const;

        friend bool operator==(const State&, const State&) = default;

    private:
        explicit State(Kind kind, double elapsed = 0, QString text = {})
            : m_kind(kind)
            , m_elapsed(elapsed)
            , m_text(std::move(text))
        { }

        Kind m_kind = Kind::Idle;
        double m_elapsed = 0;
        QString m_text;
    };

    Q_PROPERTY(VoiceEnrollmentManager::State state READ state NOTIFY stateChanged)
    Q_PROPERTY(double recordingDuration READ recordingDuration NOTIFY recordingDurationChanged)
    Q_PROPERTY(float peakLevel READ peakLevel NOTIFY peakLevelChanged)
    Q_PROPERTY(int clipCount READ clipCount NOTIFY clipCountChanged)
    Q_PROPERTY(QList<AudioDevice> availableDevices READ availableDevices NOTIFY availableDevicesChanged)
    Q_PROPERTY(std::optional<quint32> currentDeviceID READ currentDeviceID NOTIFY currentDeviceIDChanged)
    Q_PROPERTY(double continuousSilenceDuration READ continuousSilenceDuration NOTIFY continuousSilenceDurationChanged)
    Q_PROPERTY(bool silenceWarningActive READ silenceWarningActive NOTIFY silenceWarningActiveChanged)

    static constexpr int kRequiredClipCount = 3;
    static constexpr float kSilenceThreshold = 0.01f;
    static constexpr double kSilenceAutoStopDelay = 3.0;
    static constexpr double kSilenceWarningDelay = 1.5;
    static constexpr double kMinimumDuration = 3.0;
    static constexpr double kRecommendedDuration = 10.0;

    /// `makeStreamer` makes the recorder's own streamer, on the recorder's microphone thread. `chosenDevice`
    /// gives the input device chosen in the settings (a device identifier; empty: the system default); it is asked
    /// afresh each time the devices are listed and each time the preview starts, on the GUI thread.
    VoiceEnrollmentManager(VoiceID& voiceID, voiceid::detail::EnrollmentMicrophone::StreamerFactory makeStreamer,
        std::function<QString()> chosenDevice, Clock& clock, QObject* parent = nullptr);
    ~VoiceEnrollmentManager() override;

    const State& state() const { return m_state; }
    double recordingDuration() const { return m_recordingDuration; }
    float peakLevel() const { return m_peakLevel; }
    int clipCount() const { return m_clipCount; }
    const QList<AudioDevice>& availableDevices() const { return m_availableDevices; }
    std::optional<quint32> currentDeviceID() const { return m_currentDeviceID; }
    double continuousSilenceDuration() const { return m_silentTicks * kTickSeconds; }
    bool silenceWarningActive() const { return m_silenceWarningActive; }

    /// From idle, error or silenceDetected: loads the embedding models, then starts the preview (ready).
    QFuture<void> prepare();
    /// Switches the microphone; the choice is not saved.
    void selectDevice(const AudioDevice& device);
    /// From ready, silenceDetected or done: refreshes the microphone permission (the installed
    /// PermissionManager), then starts the next clip (recording once the microphone runs). Without the permission
    /// the state is an error and the preview runs on.
    void startRecording();
    /// Ends the clip; true when it was long enough and was kept.
    bool stopRecording();
    /// Abandons the current clip; the preview is not restarted.
    void cancelRecording();
    /// Enrols the collected clips under `name` (trimmed, and otherwise kept as typed: it is the user identifier).
    /// A clip still recording is stopped and discarded first. True on success.
    QFuture<bool> processEnrollment(const QString& name, std::optional<qint64> colorIndex);
    /// Stops everything and returns to idle.
    void cleanup();

signals:
    void stateChanged();
    void recordingDurationChanged();
    void peakLevelChanged();
    void clipCountChanged();
    void availableDevicesChanged();
    void currentDeviceIDChanged();
    void continuousSilenceDurationChanged();
    void silenceWarningActiveChanged();

private:
    static constexpr double kTickSeconds = 0.1;

    void setState(State state);
    void setRecordingDuration(double seconds);
    void setPeakLevel(float level);
    void setClipCount(int count);
    void setCurrentDeviceID(std::optional<quint32> id);
    void setSilentTicks(int ticks);
    void setSilenceWarningActive(bool active);

    void refreshDevices();
    void startPreview();
    void stopPreview();
    void updateRecordingDuration();
    void beginRecording();
    void handleSilence();
    void autoStopForSilence();
    void stopCapture();
    void onSamples(const QList<float>& samples);

    enum class Capture { None, Preview, PendingRecording, Recording };

    VoiceID& m_voiceID;
    const std::function<QString()> m_chosenDevice;
    Clock& m_clock;
    voiceid::detail::EnrollmentMicrophone m_microphone;
    QTimer m_durationTimer;

    State m_state;
    double m_recordingDuration = 0;
    float m_peakLevel = 0;
    int m_clipCount = 0;
    QList<AudioDevice> m_availableDevices;
    std::optional<quint32> m_currentDeviceID;
    int m_silentTicks = 0; // the silence watch counts ticks, not measured time
    bool m_silenceWarningActive = false;

    Capture m_capture = Capture::None;
    bool m_preparing = false;
    quint64 m_preparation = 0; // counts preparations; cleanup() makes a pending one stale
    bool m_checkingPermission = false;
    bool m_observingDevices = false;
    QList<float> m_recordedSamples;
    bool m_clipHeardSound = false; // a block of the current clip reached the silence threshold
    std::optional<double> m_recordingStart; // monotonic seconds
    QList<QList<float>> m_collectedClips;
};
