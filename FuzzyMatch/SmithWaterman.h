#pragma once

// The local-alignment kernel of the Smith-Waterman algorithm and the bonus of a candidate position. The one
// implementation used for whole queries and for every atom of a split query.

#include "MatchConfig.h"
#include "ScoringBuffer.h"
#include "TextPreparation.h"

#include <span>

namespace fuzzymatch
{

/// Raw score (never negative) of aligning every query byte, in order, against the lowercased candidate.
/// bonus must hold a value for every candidate byte; the state grows to three rows of the query's length.
int32_t smithWatermanScore(ByteSpan query, ByteSpan candidate, std::span<const int32_t> bonus,
    SmithWatermanState& state, const SmithWatermanConfig& config);

/// Bonus of a position from the byte before it: whitespace, delimiter, 0 inside a word, boundary otherwise.
constexpr int32_t multiByteBonusTier(
    uint8_t prev, int32_t bonusBoundary, int32_t bonusBoundaryWhitespace, int32_t bonusBoundaryDelimiter)
{
    if (prev == 0x09 || prev == 0x20)
        return bonusBoundaryWhitespace;
    if (prev == 0x2F || prev == 0x3A || prev == 0x3B || prev == 0x7C)
        return bonusBoundaryDelimiter;
    if (isASCIIAlphanumeric(prev))
        return 0;
    if (isMultiByteLead(prev))
        return 0;
    if (prev >= 0x80 && prev <= 0xBF)
        return 0;
    return bonusBoundary;
}

/// The whitespace bonus at output position 0, else the tier of the byte before.
constexpr int32_t multiBytePositionBonus(int64_t outIdx, uint8_t prev, int32_t bonusBoundaryVal,
    int32_t bonusBoundaryWhitespaceVal, int32_t bonusBoundaryDelimiterVal)
{
    if (outIdx == 0)
        return bonusBoundaryWhitespaceVal;
    return multiByteBonusTier(prev, bonusBoundaryVal, bonusBoundaryWhitespaceVal, bonusBoundaryDelimiterVal);
}

} // namespace fuzzymatch
