/*
 * Turns a recognition failure into text: a fixed sentence for each kind known beforehand, the
 * stored message for the recogniser's own failures.
 */
#include "speech/TranscriptionError.h"

QString TranscriptionError::description() const
{
    switch (kind) {
    case Kind::UnsupportedLocale:
        return QStringLiteral("No supported locale found for on-device speech recognition.");
    case Kind::NoCompatibleFormat:
        return QStringLiteral("No compatible audio format available for SpeechAnalyzer.");
    case Kind::NotPrepared:
        return QStringLiteral("Transcription manager not prepared. Call prepare() first.");
    case Kind::AssetsNotInstalled:
        return QStringLiteral("Speech recognition assets are not installed.");
    // Leaves the switch for the stored message, which is empty by default.
    case Kind::Recognizer:
        break;
    }
    return message;
}
