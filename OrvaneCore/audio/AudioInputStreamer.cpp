/*
 * Words capture errors for the user and finds a device by its uid in the list that the subclass
 * supplies.
 */
#include "audio/AudioInputStreamer.h"

QString AudioInputStreamerError::description() const
{
    const QString code = QString::number(status);
    switch (kind) {
    case Kind::DeviceSelectionFailed:
        return u"Failed to select input device: PulseAudio error " + code;
    case Kind::FormatNegotiationFailed:
        return u"Format negotiation failed: PulseAudio error " + code;
    case Kind::ConverterCreationFailed:
        return u"AudioConverter creation failed: PulseAudio error " + code;
    case Kind::StartFailed:
        return u"Failed to start audio capture: PulseAudio error " + code;
    // This kind and the next leave out the status code.
    case Kind::AudioUnitNotInitialized:
        return QStringLiteral("PulseAudio input not initialized");
    case Kind::NoInputDeviceAvailable:
        return QStringLiteral(
            "No input device available. Check that the sound server is running and has an input device.");
    }
    // Reached only if kind holds a value outside the enumeration.
    return {};
}

std::optional<AudioDevice> AudioInputStreamer::deviceByUID(const QString& uid)
{
    // The list is requested anew on each call, so an empty list also ends in no device.
    for (const AudioDevice& device : listInputDevices()) {
        if (device.uid == uid)
            return device;
    }
    return std::nullopt;
}
