#pragma once

#include <QList>
#include <QMetaType>
#include <QString>

// An audio input device as the sound server lists it.
struct AudioDevice
{
    /// The server's index of the device; its identity while the server runs.
    quint32 audioDeviceID = 0;
    /// The device's description, or "Unknown Device" / "Default Input" when it has none.
    QString name;
    /// The device's persistent name (what the "selectedInputDeviceUID" setting stores); the decimal
    /// `audioDeviceID` when it has none.
    QString uid;
    /// At least 1 for every device the streamer returns.
    int inputChannels = 0;

    bool operator==(const AudioDevice&) const = default;
};

inline size_t qHash(const AudioDevice& device, size_t seed = 0)
{
    return qHashMulti(seed, device.audioDeviceID, device.name, device.uid, device.inputChannels);
}

Q_DECLARE_METATYPE(AudioDevice)
