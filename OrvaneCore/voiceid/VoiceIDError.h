#pragma once

#include <QString>

// Why the enrolled-voice store could not enrol, enhance or store a voice.
struct VoiceIDError
{
    enum class Kind { NoAudioClips, EmbeddingFailed, StorageFailed, InvalidAudio, ModelsNotLoaded, Engine };

    Kind kind = Kind::EmbeddingFailed;
    /// Engine: the diarization engine's own description; StorageFailed: the file system's reason (logged, not shown).
    QString detail;

    /// The text shown to the user; an engine failure shows the engine's description.
    QString description() const;
    bool operator==(const VoiceIDError&) const = default;
};
