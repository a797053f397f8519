#pragma once

// Bounded restricted Damerau (optimal string alignment) distances over bytes, in the three reusable rows of the
// caller's EditDistanceState; no call allocates.

#include "MatchConfig.h"
#include "MatchResult.h"
#include "ScoringBuffer.h"
#include "TextPreparation.h"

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
/// max(0, 1 - min(distance / max(q, 1), 1) / weight), weight by the kind.
double normalizedScore(int64_t editDistance, int64_t queryLength, MatchKind kind, const EditDistanceConfig& config);

} // namespace fuzzymatch
