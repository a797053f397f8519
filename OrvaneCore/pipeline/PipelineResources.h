#pragma once

#include <memory>
#include <optional>

#include <QString>

#include "Diarizer.h"
#include "speech/SpeechRecognizer.h"

// What a pipeline being built takes from the model preloader: prepared recognisers and diarizers from its pools,
// the models it has loaded, and what it knows of the speech model. The preloader implements it; a pipeline built
// without one prepares everything from scratch.
//
// Thread rule: GUI thread only. The take operations remove the oldest entry of their pool and hand it over as a
// single owned object, which may then move to another thread.
class PipelineResources
{
public:
    virtual ~PipelineResources() = default;

    /// The oldest prepared recogniser session, removed from the pool; none when the pool is empty.
    virtual std::unique_ptr<SpeechRecognitionSession> takePreparedASRPair() = 0;
    /// True once the speech model of asrLocale() is known to be present.
    virtual bool asrAssetsInstalled() const = 0;
    /// The recogniser's locale matched to the user's, once known.
    virtual std::optional<QString> asrLocale() const = 0;

    /// The oldest initialised windowed diarizer, removed from the pool; none when the pool is empty.
    virtual std::unique_ptr<diarizer::WindowedDiarizer> takePreparedWindowedDiarizer() = 0;
    /// The oldest initialised streaming diarizer, removed from the pool; none when the pool is empty.
    virtual std::unique_ptr<diarizer::StreamingDiarizer> takePreparedStreamingDiarizer() = 0;
    /// The windowed diarizer's models, when loaded (the windowed mode, and voice identification in both modes).
    virtual std::optional<diarizer::DiarizerModels> diarizerModels() const = 0;
    /// The streaming diarizer's models, when loaded.
    virtual std::optional<diarizer::StreamingDiarizerModels> streamingDiarizerModels() const = 0;
};
