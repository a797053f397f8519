#pragma once

// A query prepared once and scored against many candidates. Immutable after construction; safe to share between
// threads. All scratch state of scoring lives in the caller's ScoringBuffer, never here.

#include "MatchConfig.h"
#include "PreFilters.h"

#include <cstdint>
#include <string>
#include <vector>

namespace fuzzymatch
{

/// A space-separated word of the query, as a byte range of its lowercased bytes.
struct QueryAtom
{
    int64_t start = 0;
    int64_t length = 0;
    friend bool operator==(const QueryAtom&, const QueryAtom&) = default;
};

class FuzzyQuery
{
public:
    /// Stores the six inputs and derives the edit budget, tolerance, minimum length, Smith-Waterman maximum and
    /// atoms from them.
    FuzzyQuery(std::string original, std::vector<uint8_t> lowercased, uint64_t charBitmask, TrigramSet trigrams,
        bool containsSpaces, MatchConfig config);

    const std::string& original() const { return m_original; }
    const std::vector<uint8_t>& lowercased() const { return m_lowercased; }
    uint64_t charBitmask() const { return m_charBitmask; }
    const TrigramSet& trigrams() const { return m_trigrams; }
    bool containsSpaces() const { return m_containsSpaces; }
    const MatchConfig& config() const { return m_config; }
    int64_t effectiveMaxEditDistance() const { return m_effectiveMaxEditDistance; }
    int64_t bitmaskTolerance() const { return m_bitmaskTolerance; }
    int64_t minCandidateLength() const { return m_minCandidateLength; }
    int64_t maxSmithWatermanScore() const { return m_maxSmithWatermanScore; }
    const std::vector<QueryAtom>& atoms() const { return m_atoms; }

    /// Field by field; `original` compared as Unicode text (canonically equivalent texts are equal).
    friend bool operator==(const FuzzyQuery& a, const FuzzyQuery& b);

private:
    std::string m_original;
    std::vector<uint8_t> m_lowercased;
    uint64_t m_charBitmask = 0;
    TrigramSet m_trigrams;
    bool m_containsSpaces = false;
    MatchConfig m_config;
    int64_t m_effectiveMaxEditDistance = 0;
    int64_t m_bitmaskTolerance = 0;
    int64_t m_minCandidateLength = 0;
    int64_t m_maxSmithWatermanScore = 0;
    std::vector<QueryAtom> m_atoms;
};

} // namespace fuzzymatch
