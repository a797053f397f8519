/*
 * Turns a clip error into its message: three kinds have fixed texts, and a decoder failure passes
 * on the text it carries.
 */
#include "meetingaudio/AudioClipError.h"

QString AudioClipError::description() const
{
    switch (kind) {
    case Kind::noRecordingFile:
        return QStringLiteral("No recording file found for this meeting");
    case Kind::conversionFailed:
        return QStringLiteral("Failed to decode Opus audio");
    case Kind::segmentOutOfRange:
        return QStringLiteral("Segment time range is outside the recording");
    case Kind::decoder:
        return decoderText;
    }
    // Reached only when kind holds a value outside the enum.
    return decoderText;
}
