#pragma once

// Placement of query bytes inside a lowercased candidate and the value of a placement. Pure functions: they keep
// no state between calls and nothing they allocate outlives a call. Positions arrays shorter than the query are
// programming errors that stop the program.

#include "MatchConfig.h"
#include "ScoringBuffer.h"
#include "TextPreparation.h"

#include <span>
#include <utility>

namespace fuzzymatch
{

/// Candidates longer than this take the greedy placement instead of the dynamic programme.
inline constexpr int64_t kMaxAlignmentCandidateLength = 512;

/// Greedy left-to-right placement preferring word starts; the query length, or 0 when a byte cannot be placed.
int64_t findMatchPositions(ByteSpan query, ByteSpan candidate, uint64_t boundaryMask, std::span<int64_t> positions);
/// Word-start and consecutive bonuses minus gap costs, plus the first-match term, of the first positionCount
/// positions.
double calculateBonuses(std::span<const int64_t> matchPositions, int64_t positionCount, ByteSpan candidateBytes,
    uint64_t boundaryMask, const EditDistanceConfig& config);
/// The placement that maximises calculateBonuses, written into positions: (positionCount, bonus), (0, 0) when
/// there is none.
std::pair<int64_t, double> optimalAlignment(ByteSpan query, ByteSpan candidate, uint64_t boundaryMask,
    std::span<int64_t> positions, AlignmentState& state, const EditDistanceConfig& config);
/// Start of the first whole-word exact occurrence, else of the first occurrence, else -1.
int64_t findContiguousSubstring(ByteSpan query, ByteSpan candidate, uint64_t boundaryMask);

namespace detail
{
/// Word start of position i: the mask below 64, the byte rule from 64 on.
inline bool isWordStart(int64_t i, ByteSpan candidate, uint64_t boundaryMask)
{
    if (i < 64)
        return (boundaryMask >> i) & 1;
    return isWordBoundaryFromPrev(candidate[i - 1], candidate[i]);
}
} // namespace detail

} // namespace fuzzymatch
