#pragma once

#include <cstddef>
#include <span>
#include <vector>

// The one voice-embedding format of the whole system: a vector of kEmbeddingLength 32-bit floats of Euclidean
// length 1. Cosine similarity of two such vectors is calibrated so that 0.65 separates stretches of 3 s or more
// of one voice (at or above) from stretches of different voices (below). Enrolled voices, speaker databases and
// segment embeddings all use it; a vector of another length never comes from this engine.
//
// Thread rules: every function here is pure and may be called from any thread.
namespace diarizer
{

inline constexpr std::size_t kEmbeddingLength = 256;

/// Similarity threshold that the calibration aims at: same voice at or above, different voices below.
inline constexpr float kCalibratedSimilarityThreshold = 0.65f;

/// Dot product over the square root of the product of the squared norms, in single precision: the one cosine of
/// the program. 0 when the lengths differ, when that root is 1e-6 or less (an empty or zero vector matches nothing,
/// and neither do two whose lengths multiply to almost nothing, which no voice gives), or when the result is not a
/// finite number (a vector holding an infinity or NaN).
float cosineSimilarity(std::span<const float> a, std::span<const float> b);

/// The vector divided by its Euclidean norm; returned unchanged when the norm is 1e-6 or less.
std::vector<float> l2Normalized(std::span<const float> v);

} // namespace diarizer
