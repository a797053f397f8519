#pragma once

// The fuzzy matcher: prepares queries and scores candidates against them.
// Thread rule: a FuzzyMatcher and a FuzzyQuery are immutable and may be shared between threads; a ScoringBuffer is
// scratch space for one thread at a time, so concurrent scoring needs one buffer per thread.

#include "FuzzyQuery.h"
#include "MatchConfig.h"
#include "MatchResult.h"
#include "ScoringBuffer.h"
#include "TextPreparation.h"

#include <limits>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace fuzzymatch
{

/// A candidate prepared once for scoring against many queries: what scoring derives from its bytes alone, worked
/// out in advance. The bytes are the caller's and must outlive it. Make one with prepareCandidate.
struct PreparedCandidate
{
    ByteSpan raw; // the candidate's UTF-8 bytes, as score takes them
    ByteSpan lowered; // lowercaseUTF8 of raw
    size_t readable = 0; // bytes from lowered.data() that may be read (at least lowered.size(); what lies past the
                         // text never counts)
    uint64_t charBitmask = 0; // the class bitmask of raw, as computeCharBitmaskWithASCIICheck gives it
    bool isASCII = true; // no byte of raw is 0x80 or above
};

/// The class bitmask and the ASCII check of `raw`, and its folded bytes written to `lowered` (which must hold at
/// least raw.size() bytes); the candidate's `lowered` is the written part, `readable` that part's length.
PreparedCandidate prepareCandidate(ByteSpan raw, MutableByteSpan lowered);

namespace detail
{
// Collects matches in descending score order: all of them, or the best `limit`, ties kept in input order.
class ResultCollector
{
public:
    explicit ResultCollector(int64_t limit); // limit < 0: keep every match
    void offer(std::string_view candidate, const ScoredMatch& match);
    /// A score a match must exceed to be kept: the lowest kept one once the list is full (and that is not NaN),
    /// else -infinity.
    double floor() const
    {
        if (m_limit < 0 || static_cast<int64_t>(m_results.size()) < m_limit)
            return -std::numeric_limits<double>::infinity();
        const double lowest = m_results.back().match.score;
        return lowest == lowest ? lowest : -std::numeric_limits<double>::infinity();
    }
    std::vector<MatchResult> finish();

private:
    void sortResults();

    int64_t m_limit;
    std::vector<MatchResult> m_results;
};

class RankingPlan;
struct RankingSetup;

// Scores the candidates of one ranking: what scoring works out from the query alone (its algorithm, and the
// pre-filters' plan) is worked out once, not for every candidate. Results are those of FuzzyMatcher::score, or
// nothing for a candidate whose score provably cannot exceed the floor.
class Ranker
{
public:
    Ranker(const FuzzyQuery& query, ScoringBuffer& buffer);
    ~Ranker();
    Ranker(const Ranker&) = delete;
    Ranker& operator=(const Ranker&) = delete;

    std::optional<ScoredMatch> scoreAbove(std::string_view candidate, double floor);
    /// The same for a prepared candidate: the same result as for its raw bytes, without lowering them again.
    std::optional<ScoredMatch> scoreAbove(const PreparedCandidate& candidate, double floor);

private:
    enum class Path {
        smithWaterman,
        oneByte,
        editDistance,
    };

    const FuzzyQuery& m_query;
    ScoringBuffer& m_buffer;
    Path m_path = Path::editDistance;
    const EditDistanceConfig* m_editDistance = nullptr;
    const SmithWatermanConfig* m_smithWaterman = nullptr;
    int64_t m_queryLength = 0;
    std::unique_ptr<RankingPlan> m_plan;
    std::unique_ptr<RankingSetup> m_setup;
};
} // namespace detail

class FuzzyMatcher
{
public:
    explicit FuzzyMatcher(MatchConfig config);

    const MatchConfig& config() const { return m_config; }

    /// Lowers and folds the query and derives everything scoring needs from it; never fails.
    FuzzyQuery prepare(std::string_view text) const;
    /// A new scratch buffer (query capacity 64, candidate capacity 128) to pass to every scoring call.
    ScoringBuffer makeBuffer() const;

    /// Scores one candidate with the query's configuration; nothing when it does not reach minScore.
    std::optional<ScoredMatch> score(std::string_view candidate, const FuzzyQuery& query, ScoringBuffer& buffer) const;
    /// The same for a candidate given as UTF-8 bytes.
    std::optional<ScoredMatch> score(ByteSpan utf8, const FuzzyQuery& query, ScoringBuffer& buffer) const;
    /// One-off scoring: prepares the query and uses a fresh buffer.
    std::optional<ScoredMatch> score(std::string_view candidate, std::string_view query) const;

    /// Every match, sorted by descending score (stable: equal scores keep the input order; NaN scores last).
    template <typename Range> std::vector<MatchResult> matches(const Range& candidates, const FuzzyQuery& query) const
    {
        return collect(candidates, query, -1);
    }
    template <typename Range> std::vector<MatchResult> matches(const Range& candidates, std::string_view query) const
    {
        return collect(candidates, prepare(query), -1);
    }

    /// At most `limit` best matches in descending score order, equal to the first `limit` of matches(); a limit
    /// below 1 gives no results.
    template <typename Range>
    std::vector<MatchResult> topMatches(const Range& candidates, const FuzzyQuery& query, int64_t limit) const
    {
        if (limit < 1)
            return {};
        return collect(candidates, query, limit);
    }
    template <typename Range>
    std::vector<MatchResult> topMatches(const Range& candidates, std::string_view query, int64_t limit) const
    {
        if (limit < 1)
            return {};
        return collect(candidates, prepare(query), limit);
    }

private:
    template <typename Range>
    std::vector<MatchResult> collect(const Range& candidates, const FuzzyQuery& query, int64_t limit) const
    {
        detail::ResultCollector collector(limit);
        ScoringBuffer buffer = makeBuffer();
        detail::Ranker ranker(query, buffer);
        for (const auto& candidate : candidates) {
            const std::string_view text(candidate);
            if (const auto match = ranker.scoreAbove(text, collector.floor()))
                collector.offer(text, *match);
        }
        return collector.finish();
    }

    MatchConfig m_config;
};

} // namespace fuzzymatch
