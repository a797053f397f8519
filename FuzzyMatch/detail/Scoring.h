#pragma once

// The scoring pipelines behind FuzzyMatcher::score. The buffer is the caller's and used by one thread at a time.

#include "FuzzyQuery.h"
#include "MatchResult.h"
#include "ScoringBuffer.h"
#include "TextPreparation.h"

#include <limits>
#include <optional>
#include <vector>

namespace fuzzymatch
{
struct PreparedCandidate;
}

namespace fuzzymatch::detail
{

/// Scores with the query's algorithm. Without a floor every step runs as described (the reference path). With
/// one (ranking passes the lowest kept score once its list is full, else -infinity) it gives the same result, or
/// nothing where it can prove cheaply that the score cannot exceed the floor or reach minScore, and it skips
/// work whose outcome is already decided.
std::optional<ScoredMatch> scoreDispatch(
    ByteSpan candidate, const FuzzyQuery& query, ScoringBuffer& buffer, std::optional<double> floor = std::nullopt);

class RankingPlan;

/// The edit-distance pipeline for queries of any length but 1; with `ranking`, `floor` is the floor of
/// scoreDispatch, else there is none.
std::optional<ScoredMatch> scoreImpl(ByteSpan candidate, const FuzzyQuery& query, const EditDistanceConfig& edConfig,
    ScoringBuffer& buffer, bool ranking = false, double floor = 0);

/// Whether ranking runs rankingPrefilter for this edit-distance query.
bool usesRankingPrefilter(const FuzzyQuery& query);

/// What ranking's cheap tests need of an edit-distance query, worked out once.
struct RankingSetup
{
    RankingSetup(const FuzzyQuery& query, const EditDistanceConfig& edConfig);

    const FuzzyQuery* query;
    const EditDistanceConfig* config;
    ByteSpan q; // the lowered query
    int64_t qLen;
    int64_t minCandidateLength;
    double minScoreFloor; // the largest double below minScore, or -infinity
    double acronymCeiling; // what the acronym bound keeps at every length, or -infinity
    bool prefilter; // usesRankingPrefilter
};

/// scoreImpl with a floor, for a setup of the query and its configuration. A ranking passes the pre-filters' plan
/// for the query; without one each thread keeps the last plan it used.
std::optional<ScoredMatch> scoreRanked(
    ByteSpan candidate, const RankingSetup& setup, ScoringBuffer& buffer, double floor, RankingPlan* plan);

/// scoreRanked for a prepared candidate: the same result, from the candidate's lowered bytes, class bitmask and
/// ASCII check instead of its raw bytes.
std::optional<ScoredMatch> scoreRankedPrepared(
    const PreparedCandidate& candidate, const RankingSetup& setup, ScoringBuffer& buffer, double floor);

/// One-byte queries under edit distance, on the raw candidate bytes.
std::optional<ScoredMatch> scoreTinyQuery(
    ByteSpan candidate, uint8_t q0, const EditDistanceConfig& edConfig, double minScore);

std::optional<ScoredMatch> scoreSmithWatermanImpl(ByteSpan candidate, const FuzzyQuery& query,
    const SmithWatermanConfig& swConfig, CandidateStorage& candidateStorage, SmithWatermanState& smithWatermanState,
    std::vector<uint8_t>& wordInitials);

/// Acronym test shared by both algorithms: counts the words of the lowered candidate (mask bits, then word starts
/// from 64 on), collects their initials into wordInitials and matches the query against them in order. The number
/// of initials when there are at least 3 words, no fewer words than query bytes, and the query matched.
std::optional<int64_t> matchAcronym(
    ByteSpan query, ByteSpan lowered, uint64_t boundaryMask, std::vector<uint8_t>& wordInitials);

} // namespace fuzzymatch::detail
