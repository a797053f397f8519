#pragma once

#include <cstddef>
#include <istream>
#include <span>
#include <string>
#include <vector>

#include <Eigen/Dense>

#include "Features.h"

// The statistics embedding: mean and spread of the level-normalised log-mel bands, spread of their deltas,
// and pitch mean, spread and voiced ratio over the chosen frames; centred on background speech, whitened with
// the within-speaker covariance, reduced, unit-normalised, and calibrated into the system's embedding format.
namespace diarizer::detail
{

inline constexpr std::size_t kRawDimension = 3 * kMelBands + 3;

/// Raw statistics of the given frames of the track (indices into it).
Eigen::VectorXf rawStatistics(const FeatureTrack& track, std::span<const std::size_t> frames);

struct SegmentationModel
{
    float minimumWindowSpeechSeconds = 0.5f;
};

struct EmbeddingModel
{
    /// Which embedding this is: vectors of different versions do not compare. Raised whenever a new fit changes
    /// what the vectors mean; a model text without the line is version 1.
    int version = 1;
    Eigen::VectorXf mean; ///< kRawDimension
    Eigen::MatrixXf transform; ///< projection rows x kRawDimension
    /// Calibration weight a: a cosine c of projected vectors becomes a*c + (1-a) in the system's format.
    float calibration = 1.0f;

    /// The projected vector (centred, whitened, reduced), not normalised.
    Eigen::VectorXf project(const Eigen::VectorXf& raw) const;
    /// The system's embedding format (kEmbeddingLength values, unit length) of a projected vector.
    std::vector<float> calibrated(const Eigen::VectorXf& projected) const;
    std::vector<float> embed(const Eigen::VectorXf& raw) const { return calibrated(project(raw)); }
};

inline constexpr const char* kModelMagic = "orvane-diarizer-model";

/// Reads the header of the text form: the magic word, the format's version, and the optional
/// "embedding-version N" line after it (a positive integer; 1 when absent). An empty string result means success;
/// `in` is left at the next key.
std::string parseHeader(std::istream& in, int& embeddingVersion);
/// Parses and validates the text form of the models; an empty string result means success.
std::string parseModels(const std::string& text, SegmentationModel& segmentation, EmbeddingModel& embedding);
/// The text form of the models (what parseModels reads).
std::string formatModels(const EmbeddingModel& embedding);

/// The parameters built into the engine, in the text form.
const char* builtinModelText();

} // namespace diarizer::detail
