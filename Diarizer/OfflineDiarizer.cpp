#include "OfflineDiarizer.h"

#include "detail/Audio.h"
#include "detail/Pipeline.h"

namespace diarizer
{

OfflineDiarizer::OfflineDiarizer(OfflineDiarizerConfig config)
    : m_config(config)
{ }

Result<void> OfflineDiarizer::prepareModels(const std::filesystem::path& modelFile)
{
    auto models = loadDiarizerModels(modelFile);
    if (!models)
        return makeUnexpected(models.error());
    m_models = std::move(models).value();
    return {};
}

void OfflineDiarizer::initialize(DiarizerModels models)
{
    m_models = std::move(models);
}

Result<DiarizationResult> OfflineDiarizer::process(const std::filesystem::path& wavFile) const
{
    if (!isReady())
        return makeUnexpected(DiarizerError { DiarizerError::Kind::ModelsNotLoaded, "Diarizer models are not loaded" });
    auto samples = detail::readWav(wavFile);
    if (!samples)
        return makeUnexpected(samples.error());
    return process(samples.value(), kStreamSampleRate);
}

Result<DiarizationResult> OfflineDiarizer::process(std::span<const float> samples, int sampleRate) const
{
    if (!isReady())
        return makeUnexpected(DiarizerError { DiarizerError::Kind::ModelsNotLoaded, "Diarizer models are not loaded" });
    if (auto problem = detail::checkSamples(samples, sampleRate))
        return makeUnexpected(*problem);
    const detail::FeatureTrack track = detail::extractFeatures(samples);
    detail::PipelineSettings settings;
    settings.maxSpeakers = m_config.maxSpeakers;
    // A whole recording of real voices: each clip, room and microphone distance shifts one voice's windows
    // apart, so the over-clustering starts lower and leaves the speaker count to the BIC merging, whose pitch
    // gate is the tighter guard against merging two voices of one sex.
    settings.linkageThreshold = 0.1f;
    settings.pitchGateRatio = 1.25;
    const detail::PipelineOutput output
        = detail::runPipeline(track, *m_models.segmentation, *m_models.embedding, settings);
    return detail::toResult(track, output, *m_models.embedding, 0.0, {});
}

} // namespace diarizer
