#pragma once

#include <memory>

#include <QString>

#include "DiarizerTypes.h"
#include "Expected.h"

// The offline diarizer as the refinement uses it: prepared once, then one whole recording per call.
//
// Thread rule: one thread at a time (the refinement's worker); prepare first, then any number of process calls.
class OfflineSpeakerDiarizer
{
public:
    virtual ~OfflineSpeakerDiarizer() = default;

    /// Loads the models; the error reads as the engine's reason.
    virtual Expected<void, QString> prepareModels() = 0;
    /// The speaker turns (seconds from the file's start) and speaker database of one 16 kHz WAV file.
    virtual Expected<diarizer::DiarizationResult, QString> process(const QString& wavPath) = 0;

    /// The diarization engine's offline diarizer, with its default settings and built-in models.
    static std::unique_ptr<OfflineSpeakerDiarizer> makeDefault();
};
