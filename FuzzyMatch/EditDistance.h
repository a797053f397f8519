#pragma once

// Bounded restricted Damerau (optimal string alignment) distances over bytes, in the three reusable rows of the
// caller's EditDistanceState; no call allocates.

#include "MatchConfig.h"
#include "MatchResult.h"
#include "ScoringBuffer.h"
#include "TextPreparation.h"

#include <algorithm>
#include <optional>

namespace fuzzymatch
{

/// Smallest distance between the query and a prefix of the candidate, or nothing beyond maxDistance.
/// The rows must hold at least query.size() + 1 entries.
std::optional<int64_t> prefixEditDistance(
    ByteSpan query, ByteSpan candidate, EditDistanceState& state, int64_t maxDistance);
/// Smallest distance between the query and any stretch of the candidate, or nothing beyond maxDistance or
/// for an empty query or candidate.
std::optional<int64_t> substringEditDistance(
    ByteSpan query, ByteSpan candidate, EditDistanceState& state, int64_t maxDistance);
/// max(0, 1 - min(distance / max(q, 1), 1) / weight), weight by the kind. Inline: ranking's bounds ask for it
/// on nearly every candidate.
inline double normalizedScore(
    int64_t editDistance, int64_t queryLength, MatchKind kind, const EditDistanceConfig& config)
{
    const double ratio = static_cast<double>(editDistance) / static_cast<double>(std::max<int64_t>(queryLength, 1));
    const double similarity = std::max(0.0, 1.0 - ratio);
    const double weight = kind == MatchKind::prefix ? config.prefixWeight : config.substringWeight;
    return std::max(0.0, 1.0 - (1.0 - similarity) / weight);
}

} // namespace fuzzymatch
