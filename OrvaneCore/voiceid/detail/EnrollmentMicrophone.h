#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QList>
#include <QObject>
#include <QString>
#include <QThread>

#include "Expected.h"
#include "audio/AudioDevice.h"

class AudioInputStreamer;

namespace voiceid::detail
{

// The enrolment recorder's microphone: an AudioInputStreamer kept on a thread of its own, because every call of a
// streamer may wait on the sound server, and reached only through queued calls. Answers and buffers come back on
// the GUI thread. Each start() and stop() supersedes what came before: the buffers of an earlier capture and the
// answer of a superseded start are dropped, so the owner only ever hears of the capture it asked for last.
//
// Thread rule: a GUI-thread object; call every member there; the callbacks and signals arrive there. The
// streamer is made, used and destroyed on the microphone's thread; destroying this object waits for that.
class EnrollmentMicrophone : public QObject
{
    Q_OBJECT

public:
    using StreamerFactory = std::function<std::unique_ptr<AudioInputStreamer>()>;

    struct Failure
    {
        enum class Kind { NoDevice, SelectFailed, StartFailed };
        Kind kind = Kind::StartFailed;
        QString description; // the streamer's text; empty for NoDevice
    };

    struct Started
    {
        std::optional<AudioDevice> selected; // the device selected for this start, when there was none
        QString deviceName; // the capture's device, or "unknown"
    };

    struct DeviceFacts
    {
        QList<AudioDevice> devices;
        std::optional<AudioDevice> current;
        std::optional<AudioDevice> defaultDevice;
        std::optional<AudioDevice> byUID; // the device of the uid asked for
    };

    /// Makes the streamer with `makeStreamer` on the microphone's thread.
    explicit EnrollmentMicrophone(StreamerFactory makeStreamer, QObject* parent = nullptr);
    ~EnrollmentMicrophone() override;

    /// Starts capture at 16 kHz. Without a current device it first selects the device of `preferredUID` (when
    /// not empty and listed) or else the default input device.
    void start(const QString& preferredUID, std::function<void(Expected<Started, Failure>)> done);
    /// Stops capture; buffers still on their way are dropped.
    void stop();
    void selectDevice(const AudioDevice& device, std::function<void(Expected<void, QString>)> done);
    /// The device list, the current and default devices and the device of `uid`.
    void listDevices(const QString& uid, std::function<void(DeviceFacts)> done);

signals:
    /// Channel 0 of a buffer of the capture started last.
    void samplesReceived(const QList<float>& samples);
    /// The streamer's new device list, with its current device.
    void devicesChanged(const QList<AudioDevice>& devices, const std::optional<AudioDevice>& current);

private:
    /// Runs `job` on the microphone's thread with the streamer (null when it could not be made).
    void post(std::function<void(AudioInputStreamer*)> job);
    /// Runs `answer` on the GUI thread unless this object is gone by then.
    void answer(std::function<void()> answer);

    struct ThreadStopper
    {
        void operator()(QThread* thread) const;
    };
    std::unique_ptr<QThread, ThreadStopper> m_thread;
    QObject* m_context = nullptr; // lives on m_thread
    AudioInputStreamer* m_streamer = nullptr; // made, used and deleted on m_thread only
    quint64 m_generation = 0; // GUI thread
};

} // namespace voiceid::detail
