#pragma once

#include <optional>

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include "Expected.h"
#include "audio/AudioBufferStream.h"
#include "audio/AudioDevice.h"

// Why microphone capture could not be set up. The status cases carry the sound server's error code.
struct AudioInputStreamerError
{
    enum class Kind {
        DeviceSelectionFailed,
        FormatNegotiationFailed,
        ConverterCreationFailed,
        StartFailed,
        AudioUnitNotInitialized,
        NoInputDeviceAvailable,
    };

    Kind kind = Kind::AudioUnitNotInitialized;
    int status = 0;

    /// The text shown to the user.
    QString description() const;
    bool operator==(const AudioInputStreamerError&) const = default;
};

// Captures one audio input device as 32-bit float mono buffers at the rate the caller asks for, lists the input
// devices (never the monitors of outputs) and tells when the list or the default input changes.
//
// There is no shared instance: every owner makes its own. Thread rule: every member is called on the thread the
// streamer lives on, which is where its signals and its streams' buffers arrive.
class AudioInputStreamer : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    /// Starts capture on the current device (the default input device when none was selected) and returns a
    /// new stream of buffers; a stream returned before finishes. The stream belongs to the streamer.
    virtual Expected<AudioBufferStream*, AudioInputStreamerError> start(double sampleRate) = 0;
    /// Stops capture and finishes the current stream. Never fails.
    virtual void stop() = 0;
    /// Makes `device` the capture device; the current stream finishes, audio resumes with the next start().
    virtual Expected<void, AudioInputStreamerError> selectDevice(const AudioDevice& device) = 0;
    /// Every input device, in the server's order; empty when the server cannot be asked.
    virtual QList<AudioDevice> listInputDevices() = 0;
    /// The server's default input device; none when there is none or it is the monitor of an output.
    virtual std::optional<AudioDevice> defaultInputDevice() = 0;
    /// The first listed device whose uid is `uid` exactly.
    std::optional<AudioDevice> deviceByUID(const QString& uid);
    /// The device last selected successfully.
    std::optional<AudioDevice> currentDevice() const { return m_currentDevice; }

signals:
    /// The full input-device list, after each change of the device list or of the default input.
    void devicesChanged(const QList<AudioDevice>& devices);
    /// The running capture was lost (the sound server went away, or every input did) and silence stands in for
    /// it until it comes back (`interrupted` true), or it came back (false).
    void captureInterrupted(bool interrupted);

protected:
    std::optional<AudioDevice> m_currentDevice;
};
