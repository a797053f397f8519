/*
 * Turns a query text into a prepared query, scores candidates against it and keeps the best
 * results. The config's algorithm decides between Smith-Waterman and edit distance, and under edit
 * distance a query of one lowercased byte takes a short path of its own. FuzzyMatcher makes this
 * choice on each call through scoreDispatch, whereas Ranker makes it once in its constructor and
 * reuses what it set up for each candidate. Both record the sizes in the caller's ScoringBuffer
 * before they score with it. ResultCollector is filled through offer and emptied by finish.
 */
#include "FuzzyMatcher.h"

#include "PreFilters.h"
#include "SmithWaterman.h"
#include "detail/RawPieces.h"
#include "detail/Scoring.h"

#include <algorithm>
#include <limits>

namespace fuzzymatch
{

namespace
{
constexpr int64_t kInitialQueryCapacity = 64;
constexpr int64_t kInitialCandidateCapacity = 128;

// Compares scores alone, so results of equal score count as ties and keep the order in which they
// were offered.
bool rankedBeforeResult(const MatchResult& a, const MatchResult& b)
{
    return rankedBefore(a.match.score, b.match.score);
}
} // namespace

namespace detail
{

// A negative limit means no limit. The reservation stops at 1 << 20 entries, so a huge limit does
// not claim its memory up front.
ResultCollector::ResultCollector(int64_t limit)
    : m_limit(limit)
{
    if (limit > 0)
        m_results.reserve(static_cast<size_t>(std::min<int64_t>(limit, 1 << 20)));
}

void ResultCollector::sortResults()
{
    std::stable_sort(m_results.begin(), m_results.end(), rankedBeforeResult);
}

// Until the limit is reached, results are appended unsorted; the one that fills the list triggers
// a single sort. From then on the list stays sorted, which lets its last element serve as the bar
// for newcomers. Without a limit the size never equals m_limit and sorting waits for finish.
void ResultCollector::offer(std::string_view candidate, const ScoredMatch& match)
{
    if (m_limit < 0 || static_cast<int64_t>(m_results.size()) < m_limit) {
        m_results.push_back(MatchResult { std::string(candidate), match });
        if (static_cast<int64_t>(m_results.size()) == m_limit)
            sortResults();
        return;
    }
    // Full: only a strictly better match replaces the lowest kept one. Re-inserting it after every kept
    // result of equal score is exactly what a stable sort of the list would do, in linear time.
    MatchResult& last = m_results.back();
    if (!rankedBefore(match.score, last.match.score))
        return;
    last.candidate.assign(candidate.data(), candidate.size()); // reuses the string's storage when it can
    last.match = match;
    // The newcomer already sits in the last slot, so the search covers only the sorted rest. With
    // 0.9, 0.7 and 0.5 kept, a new 0.7 overwrites 0.5 and lands behind the older 0.7.
    const auto position = std::upper_bound(m_results.begin(), m_results.end() - 1, last, rankedBeforeResult);
    std::rotate(position, m_results.end() - 1, m_results.end());
}

// Only a list that never filled up still needs sorting. The results are moved out, which leaves
// the collector empty, so this is the last call on it.
std::vector<MatchResult> ResultCollector::finish()
{
    if (m_limit < 0 || static_cast<int64_t>(m_results.size()) < m_limit)
        sortResults();
    return std::move(m_results);
}

namespace
{
// Only scoreImpl receives ranking and floor. The Smith-Waterman and one-byte paths ignore them, so
// a match they return can score below the floor.
std::optional<ScoredMatch> dispatch(
    ByteSpan candidate, const FuzzyQuery& query, ScoringBuffer& buffer, bool ranking, double floor)
{
    if (const auto* sw = std::get_if<SmithWatermanConfig>(&query.config().algorithm.value)) {
        return scoreSmithWatermanImpl(
            candidate, query, *sw, buffer.candidateStorage, buffer.smithWatermanState, buffer.wordInitials);
    }
    const auto& ed = std::get<EditDistanceConfig>(query.config().algorithm.value);
    if (query.lowercased().size() == 1)
        return scoreTinyQuery(candidate, query.lowercased()[0], ed, query.config().minScore);
    return scoreImpl(candidate, query, ed, buffer, ranking, floor);
}
} // namespace

// The presence of a floor switches ranking on, which keeps a floor of 0 distinct from no floor at
// all.
std::optional<ScoredMatch> scoreDispatch(
    ByteSpan candidate, const FuzzyQuery& query, ScoringBuffer& buffer, std::optional<double> floor)
{
    return dispatch(candidate, query, buffer, floor.has_value(), floor.value_or(0));
}

// Settles the path once, so that scoreAbove does not inspect the config for each candidate. The
// algorithm pointers aim into the query's config, so the query must outlive the ranker.
Ranker::Ranker(const FuzzyQuery& query, ScoringBuffer& buffer)
    : m_query(query)
    , m_buffer(buffer)
    , m_queryLength(static_cast<int64_t>(query.lowercased().size()))
{
    if ((m_smithWaterman = std::get_if<SmithWatermanConfig>(&query.config().algorithm.value))) {
        m_path = Path::smithWaterman;
        return;
    }
    m_editDistance = &std::get<EditDistanceConfig>(query.config().algorithm.value);
    m_path = m_queryLength == 1 ? Path::oneByte : Path::editDistance;
    if (m_path == Path::editDistance)
        m_setup = std::make_unique<RankingSetup>(query, *m_editDistance);
    // The plan is built only if the prefilter applies to this query; otherwise m_plan stays null
    // and scoreRanked is handed a null pointer.
    if (m_path == Path::editDistance && usesRankingPrefilter(query))
        m_plan = std::make_unique<RankingPlan>(
            ByteSpan(query.lowercased().data(), query.lowercased().size()), query.effectiveMaxEditDistance());
}

// Defined here, where RankingSetup and RankingPlan are complete types, which their owning pointers
// need in order to delete them.
Ranker::~Ranker() = default;

// The floor matters only on the edit-distance path; the other two return before it is used.
std::optional<ScoredMatch> Ranker::scoreAbove(std::string_view candidate, double floor)
{
    const ByteSpan utf8(reinterpret_cast<const uint8_t*>(candidate.data()), candidate.size());
    m_buffer.recordUsage(m_queryLength, static_cast<int64_t>(utf8.size()));
    switch (m_path) {
    case Path::smithWaterman:
        return scoreSmithWatermanImpl(utf8, m_query, *m_smithWaterman, m_buffer.candidateStorage,
            m_buffer.smithWatermanState, m_buffer.wordInitials);
    case Path::oneByte:
        return scoreTinyQuery(utf8, m_query.lowercased()[0], *m_editDistance, m_query.config().minScore);
    case Path::editDistance:
        break;
    }
    return scoreRanked(utf8, *m_setup, m_buffer, floor, m_plan.get());
}

std::optional<ScoredMatch> Ranker::scoreAbove(const PreparedCandidate& candidate, double floor)
{
    // These paths start again from the raw bytes and do not use the prepared lowercase form. The
    // call returns before the recordUsage below, so each candidate is recorded once.
    if (m_path != Path::editDistance) {
        return scoreAbove(
            std::string_view(reinterpret_cast<const char*>(candidate.raw.data()), candidate.raw.size()), floor);
    }
    m_buffer.recordUsage(m_queryLength, static_cast<int64_t>(candidate.raw.size()));
    return scoreRankedPrepared(candidate, *m_setup, m_buffer, floor);
}

} // namespace detail

// The lowercase bytes are written into the caller's buffer, and only the first length of them
// belong to the candidate.
PreparedCandidate prepareCandidate(ByteSpan raw, MutableByteSpan lowered)
{
    const auto [mask, isASCII] = computeCharBitmaskWithASCIICheck(raw);
    const size_t length = lowercaseUTF8(raw, lowered, isASCII);
    return PreparedCandidate { raw, ByteSpan(lowered.data(), length), length, mask, isASCII };
}

FuzzyMatcher::FuzzyMatcher(MatchConfig config)
    : m_config(std::move(config))
{ }

// Everything derived from the text alone is computed here once, so one prepared query can serve
// many candidates.
FuzzyQuery FuzzyMatcher::prepare(std::string_view text) const
{
    const ByteSpan bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    const bool isASCII = std::none_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b >= 0x80; });
    std::vector<uint8_t> lowered(bytes.size(), 0);
    // Cuts the vector to the length actually written. This must precede loweredSpan, or the mask
    // and the trigrams would take in the unused tail.
    lowered.resize(lowercaseUTF8(bytes, MutableByteSpan(lowered.data(), lowered.size()), isASCII));
    const ByteSpan loweredSpan(lowered.data(), lowered.size());
    const uint64_t mask = computeCharBitmask(loweredSpan);
    const bool containsSpaces = std::find(lowered.begin(), lowered.end(), uint8_t(0x20)) != lowered.end();
    // Fewer than three bytes hold no trigram, so the set stays empty.
    TrigramSet trigrams = lowered.size() < 3 ? TrigramSet() : computeTrigrams(loweredSpan);
    return FuzzyQuery(std::string(text), std::move(lowered), mask, std::move(trigrams), containsSpaces, m_config);
}

ScoringBuffer FuzzyMatcher::makeBuffer() const
{
    return ScoringBuffer(kInitialQueryCapacity, kInitialCandidateCapacity);
}

std::optional<ScoredMatch> FuzzyMatcher::score(ByteSpan utf8, const FuzzyQuery& query, ScoringBuffer& buffer) const
{
    buffer.recordUsage(static_cast<int64_t>(query.lowercased().size()), static_cast<int64_t>(utf8.size()));
    return detail::scoreDispatch(utf8, query, buffer);
}

std::optional<ScoredMatch> FuzzyMatcher::score(
    std::string_view candidate, const FuzzyQuery& query, ScoringBuffer& buffer) const
{
    return score(ByteSpan(reinterpret_cast<const uint8_t*>(candidate.data()), candidate.size()), query, buffer);
}

// Prepares the query and makes a new buffer on each call; for many candidates, the overloads that
// take both avoid repeating that work.
std::optional<ScoredMatch> FuzzyMatcher::score(std::string_view candidate, std::string_view query) const
{
    ScoringBuffer buffer = makeBuffer();
    return score(candidate, prepare(query), buffer);
}

} // namespace fuzzymatch
