#pragma once

#include <map>
#include <span>
#include <string>
#include <utility>

#include "DiarizerTypes.h"
#include "SpeakerManager.h"
#include "detail/Reclustering.h"

// The windowed diarizer: diarizes a stretch of audio (a live 10 s window, an enrolment clip, a stretch whose
// voice is wanted) and names its speakers through a speaker manager that lives as long as the diarizer, so a
// voice keeps its identifier from call to call. Also serves as the embedding extractor.
//
// Thread rules: an instance (with its speaker manager) is used from one thread at a time; instances share only
// the immutable models. It may be created on one thread and handed to another.
namespace diarizer
{

namespace detail
{
struct PipelineOutput;
}

struct WindowedDiarizerConfig
{
    /// Calibrated similarity at which a voice is taken as a known speaker; the speaker manager starts with the
    /// cosine distance 1 - clusteringThreshold until setSpeakerThreshold changes it.
    float clusteringThreshold = 0.7f;
    /// A speaker heard for less than this in one call is not created anew: it joins the nearest known speaker.
    float minSpeechDuration = 1.0f;
    /// Speech needed in one call before it changes a known speaker's embedding.
    float minEmbeddingUpdateDuration = 2.0f;
    /// Pauses of one speaker shorter than this stay inside one segment.
    float minSilenceGap = 0.5f;
    /// A fixed number of speakers per chunk, or -1 to find it.
    int numClusters = -1;
    /// Segments shorter than this many 10 ms frames are dropped.
    int minActiveFrames = 10;
    /// Accepted for compatibility; the engine writes no diagnostics.
    bool debugMode = false;
    /// Longer input is diarized in chunks of this length, advancing by chunkDuration - chunkOverlap.
    float chunkDuration = 10.0f;
    float chunkOverlap = 0.0f;
    /// Live use: every this many seconds of stream time, everything heard so far in calls is clustered again
    /// with the whole-file rules and the turns whose speaker that changes come back as revisions; 0: never.
    double reviseEverySeconds = 0.0;
};

/// The live windowed mode's cadence of re-clustering (WindowedDiarizerConfig::reviseEverySeconds); of 30, 20, 15
/// and 10 s, 15 s did best on the synthetic and wideband real-voice sets.
inline constexpr double kLiveWindowedReviseSeconds = 15.0;

class WindowedDiarizer
{
public:
    explicit WindowedDiarizer(WindowedDiarizerConfig config = {});

    /// Makes the diarizer ready with loaded models (segmentation and embedding).
    void initialize(DiarizerModels models);
    bool isReady() const { return m_models.isLoaded(); }

    /// Diarizes the samples; segment times are startTime plus the offset inside the samples. The speaker
    /// database holds, for each speaker of the result, the embedding of that speaker's audio in these samples.
    /// Fails with ModelsNotLoaded or InvalidAudio; fewer samples than one frame give an empty result.
    Result<DiarizationResult> diarize(std::span<const float> samples, int sampleRate, double startTime);

    /// Turns revisions on (seconds > 0, as WindowedDiarizerConfig::reviseEverySeconds) or off, from the next call.
    void setReviseEverySeconds(double seconds) { m_config.reviseEverySeconds = seconds; }
    /// With revisions on, at the end of the stream: everything heard clustered again once more, the calls since
    /// the last re-clustering included; the earlier turns that changed speaker, in time order.
    std::vector<SpeakerRevision> reviseAtEnd();

    SpeakerManager& speakerManager() { return m_speakers; }
    const SpeakerManager& speakerManager() const { return m_speakers; }

    /// Frees the models and forgets every speaker; the diarizer needs initialize again.
    void release();

private:
    void diarizeChunk(std::span<const float> samples, double startTime, DiarizationResult& result);
    std::vector<std::string> nameSpeakers(const detail::FeatureTrack& track, const detail::PipelineOutput& output,
        const std::vector<std::vector<float>>& local, double startTime);
    SpeakerDatabase chunkVoices(const detail::FeatureTrack& track, const detail::PipelineOutput& output,
        const std::vector<std::vector<float>>& local, const std::vector<std::string>& names) const;
    void hear(const detail::FeatureTrack& track, const detail::PipelineOutput& output,
        const std::vector<std::string>& names, double startTime);
    void recluster(DiarizationResult& result);
    void openNewSpeakers(std::vector<int>& labels);
    int labelOf(const std::string& name);
    void adoptRevisedVoices(const std::vector<bool>& changed);

    WindowedDiarizerConfig m_config;
    DiarizerModels m_models;
    SpeakerManager m_speakers;
    /// Sum and count of the median log-pitch of each non-enrolled speaker's voice in the calls that named it.
    std::map<std::string, std::pair<double, int>> m_speakerPitch;
    /// With revisions on: the stretches heard so far (each call's audio after what earlier calls gave), their
    /// times, and the identifiers their labels stand for.
    std::vector<detail::HeardItem> m_heard;
    std::vector<std::pair<double, double>> m_heardTimes;
    std::vector<std::string> m_labelNames;
    double m_heardUntil = 0.0;
    double m_nextRecluster = 0.0;
};

} // namespace diarizer
