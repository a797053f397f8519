#pragma once

#include <cstddef>
#include <vector>

#include "EmbeddingModel.h"
#include "Features.h"

// The batch diarization pipeline shared by the offline and the windowed diarizer: speech activity, window
// embeddings, average-linkage over-clustering, BIC merging with a pitch gate, and Viterbi resegmentation.
namespace diarizer::detail
{

struct PipelineSettings
{
    /// Centre and whiten the window embeddings on the stretch itself (a whole meeting); off for short windows.
    bool stretchNormalisation = true;
    /// Average-linkage stop threshold (cosine of normalised projected window vectors).
    float linkageThreshold = 0.2f;
    double bicWeight = 4.0;
    double switchPenalty = 150.0;
    /// Pitch medians further apart than this ratio never merge.
    double pitchGateRatio = 1.4;
    /// 0: no limit.
    int maxSpeakers = 0;
    double sameSpeakerGapSeconds = 0.5;
};

struct Turn
{
    int speaker = 0;
    std::size_t first = 0; ///< frame index
    std::size_t last = 0; ///< one past the last frame
};

struct PipelineOutput
{
    std::vector<Turn> turns; ///< time order; speakers numbered by first appearance
    std::vector<std::vector<std::size_t>> speakerFrames; ///< the frames each speaker's embedding is made of
};

PipelineOutput runPipeline(const FeatureTrack& track, const SegmentationModel& segmentation,
    const EmbeddingModel& embedding, const PipelineSettings& settings);

/// A cluster of fewer windows than this is folded into its nearest one, in the whole-file pass and when what was
/// heard live is clustered again.
inline constexpr std::size_t kMinClusterWindows = 2;

/// Centres the rows and whitens them with the covariance of differences between neighbouring rows (windows in
/// time order, mostly of one speaker); then normalises every row.
void normaliseOnStretch(Eigen::MatrixXf& y);

/// Median log-pitch of the voiced frames among the given ones (0 when none); voiced counts them.
float medianPitch(const FeatureTrack& track, const std::vector<std::size_t>& frames, std::size_t& voiced);

/// Frames of [first, last) that are speech and well above the speech threshold: the frames embeddings use.
std::vector<std::size_t> embeddingFrames(
    const FeatureTrack& track, const std::vector<std::uint8_t>& mask, std::size_t first, float threshold);

} // namespace diarizer::detail

#include "DiarizerTypes.h"

namespace diarizer::detail
{

/// Segments and speaker database of a pipeline output; identifiers[speaker] names each speaker (its number
/// from 1 when the list is empty); times are shifted by startTime.
DiarizationResult toResult(const FeatureTrack& track, const PipelineOutput& output, const EmbeddingModel& embedding,
    double startTime, const std::vector<std::string>& identifiers);

/// The embedding of each speaker of the output, over that speaker's frames.
std::vector<std::vector<float>> speakerEmbeddings(
    const FeatureTrack& track, const PipelineOutput& output, const EmbeddingModel& embedding);

} // namespace diarizer::detail
