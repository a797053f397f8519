#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "DiarizerTypes.h"
#include "SampleRate.h"
#include "detail/EmbeddingModel.h"
#include "detail/Features.h"
#include "detail/Reclustering.h"

// The streaming diarizer: takes 16 kHz samples as they come and, each time a chunk of output frames
// is complete, reports for every frame the probability that each of four speaker slots speaks. New chunks
// are matched against the slots' voices, and a new slot opens only when two successive windows agree on a new
// voice. Every 5 s the stream heard so far is clustered again with the whole-file rules (detail::reclusterHeard),
// and earlier chunks whose slot that changes are reported as revisions in the chunk result.
//
// Thread rules: an instance is fed from one thread at a time, in stream order; instances share only the
// immutable models. It may be created and initialised on one thread and handed to another.
namespace diarizer
{

inline constexpr int kStreamingSlots = 4;

/// The model configuration: frame duration = subsamplingFactor x featureHopSamples / sampleRate.
struct StreamingModelConfig
{
    int sampleRate = kStreamSampleRate;
    int subsamplingFactor = 8;
    int featureHopSamples = 160;
    /// Output frames per chunk.
    int chunkFrames = 10;
};

/// Post-processing of the slot activities; the chunk probabilities are reported before it.
struct StreamingPostProcessing
{
    float onsetThreshold = 0.5f;
    float offsetThreshold = 0.5f;
    int onsetPadFrames = 0;
    int offsetPadFrames = 0;
    int minFramesOn = 0;
    int minFramesOff = 0;
    std::optional<int> maxStoredFrames;
    int numSpeakers = kStreamingSlots;
    float frameDurationSeconds = 0.08f;
};

/// Frames reported before whose slot a re-clustering of the stream changed: each frame of
/// [startFrame, startFrame + frameCount) that was active in some slot is active in `slot` instead.
struct SlotRevision
{
    std::int64_t startFrame = 0;
    int frameCount = 0;
    int slot = 0;
};

struct ChunkResult
{
    /// Frames in this result (F).
    int frameCount = 0;
    /// Index of the first frame, counted from the first frame the diarizer ever produced (S).
    std::int64_t startFrame = 0;
    /// F x 4 values; the probability that slot k speaks in frame f is entry f * 4 + k.
    std::vector<float> probabilities;
    /// Earlier frames that changed slot, in time order; given after the frames of this result.
    std::vector<SlotRevision> revisions;

    float probability(int frame, int slot) const
    {
        return probabilities[std::size_t(frame) * kStreamingSlots + std::size_t(slot)];
    }
};

class StreamingDiarizer
{
public:
    explicit StreamingDiarizer(StreamingModelConfig model = {}, StreamingPostProcessing post = {});

    /// Seconds of one output frame of the model configuration.
    float frameDurationSeconds() const;

    /// Makes the diarizer ready with its loaded models.
    void initialize(StreamingDiarizerModels models);
    bool isReady() const { return m_models.isLoaded(); }

    /// Takes the next samples of the stream. Answers a chunk result covering every frame completed by them, or
    /// nothing when no chunk is complete yet. Fails with ModelsNotLoaded, or with InvalidAudio for samples that
    /// are not finite numbers (they are then not taken). An empty span is taken as no input.
    Result<std::optional<ChunkResult>> process(std::span<const float> samples);

    /// Frees the models and the stream state; the diarizer needs initialize again.
    void release();

private:
    void processChunk(ChunkResult& result);
    int hearChunk(const std::vector<std::uint8_t>& mask, std::int64_t regionStart, std::int64_t regionEnd,
        std::int64_t chunkStart, std::int64_t chunkEnd, float threshold, int outputFrames);
    void activityOfChunk(ChunkResult& result, const std::vector<std::uint8_t>& mask, std::int64_t regionStart,
        std::int64_t chunkStart, std::int64_t perOutput, int outputFrames, int slot, bool continues);
    int chooseSlot(const Eigen::VectorXf& embedding);
    void recluster(ChunkResult& result);
    void adoptClusteredSlots(const std::vector<int>& labels);
    float similarity(const Eigen::VectorXf& a, const Eigen::VectorXf& b) const;

    StreamingModelConfig m_modelConfig;
    StreamingPostProcessing m_post;
    StreamingDiarizerModels m_models;
    detail::FeatureExtractor m_extractor;
    detail::FeatureTrack m_track;
    detail::LevelHistogram m_levels;
    std::int64_t m_trackOffset = 0; ///< absolute index of m_track's first frame
    std::int64_t m_nextChunkFrame = 0; ///< absolute feature frame where the next chunk starts
    std::int64_t m_nextOutputFrame = 0;
    /// Projected window vectors: the sum and count of each slot's windows and of every window of the stream.
    std::vector<Eigen::VectorXf> m_slotSums;
    std::vector<int> m_slotCounts;
    Eigen::VectorXf m_streamSum;
    int m_streamCount = 0;
    Eigen::VectorXf m_pending;
    int m_lastSlot = -1;
    /// Every chunk with speech so far, with the output frames it covers: what re-clustering looks at again.
    std::vector<detail::HeardItem> m_heard;
    std::vector<std::pair<std::int64_t, int>> m_heardFrames;
    std::int64_t m_nextRecluster = 0; ///< output frame at which the stream is next re-clustered
};

} // namespace diarizer
