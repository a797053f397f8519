#pragma once

#include <filesystem>
#include <span>

#include "DiarizerTypes.h"

// The offline diarizer: one whole recording at a time, with every speaker numbered "1", "2", ... in order of
// first appearance and one embedding per speaker in the speaker database.
//
// Thread rules: an instance is used from one thread at a time (prepare, then any number of process calls, then
// release). Instances share nothing but the immutable models, so separate instances may run concurrently.
namespace diarizer
{

struct OfflineDiarizerConfig
{
    /// Upper bound on the number of speakers; 0 finds it without bound.
    int maxSpeakers = 0;
};

class OfflineDiarizer
{
public:
    explicit OfflineDiarizer(OfflineDiarizerConfig config = {});

    /// Loads the models (the built-in ones when no file is given); fails with InvalidModel.
    Result<void> prepareModels(const std::filesystem::path& modelFile = {});
    /// Uses models loaded elsewhere.
    void initialize(DiarizerModels models);
    bool isReady() const { return m_models.isLoaded(); }

    /// Diarizes a 16 kHz WAV file; times are seconds from the start of the file.
    Result<DiarizationResult> process(const std::filesystem::path& wavFile) const;
    /// Diarizes samples; times are seconds from the first sample. Fewer samples than one frame give no segment.
    Result<DiarizationResult> process(std::span<const float> samples, int sampleRate) const;

    /// Frees the models; the diarizer needs prepareModels or initialize again.
    void release() { m_models = {}; }

private:
    OfflineDiarizerConfig m_config;
    DiarizerModels m_models;
};

} // namespace diarizer
