/*
 * Turns an error kind into the sentence shown to the user; kinds with fixed wording ignore the
 * detail, so a storage failure's file system reason stays out of it.
 */
#include "voiceid/VoiceIDError.h"

QString VoiceIDError::description() const
{
    switch (kind) {
    case Kind::NoAudioClips:
        return QStringLiteral("No audio clips for enrollment");
    case Kind::EmbeddingFailed:
        return QStringLiteral("Embedding extraction failed");
    case Kind::StorageFailed:
        return QStringLiteral("Failed to save enrolled voices");
    case Kind::InvalidAudio:
        return QStringLiteral("Audio must be 16 kHz mono [Float]");
    case Kind::ModelsNotLoaded:
        return QStringLiteral("Diarizer models not loaded \u2014 call prepare() first");
    case Kind::Engine:
        // Only an engine failure leaves the switch, to be shown in its own words.
        break;
    }
    return detail;
}
