/*
 * Derives once per query the limits that scoring reads, and compares queries. The constructor
 * branches on the configured algorithm: edit distance sets the edit budget, tolerance and minimum
 * candidate length, Smith-Waterman the atoms and maximum score. What belongs to the other branch
 * keeps its zero or empty default.
 */
#include "FuzzyQuery.h"

#include "detail/Unicode.h"

#include <algorithm>
#include <limits>

namespace fuzzymatch
{

namespace
{

// Derived values saturate instead of overflowing for configurations far outside any preset.
int64_t saturatingAdd(int64_t a, int64_t b)
{
    int64_t r = 0;
    // Only operands of the same sign can overflow, so the sign of b tells which end was passed.
    if (__builtin_add_overflow(a, b, &r))
        return (b > 0) ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
    return r;
}

int64_t saturatingMul(int64_t a, int64_t b)
{
    int64_t r = 0;
    if (__builtin_mul_overflow(a, b, &r))
        return ((a < 0) != (b < 0)) ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
    return r;
}

// Best attainable score of a span: every byte matched with the whitespace bonus, the first one multiplied.
int64_t bestSpanScore(int64_t length, const SmithWatermanConfig& s)
{
    // With match 16, whitespace bonus 10 and multiplier 2, 3 bytes give 3 * 16 + 10 * (2 + 2) =
    // 88.
    return saturatingAdd(saturatingMul(length, s.scoreMatch),
        saturatingMul(s.bonusBoundaryWhitespace, saturatingAdd(s.bonusFirstCharMultiplier, length - 1)));
}

} // namespace

FuzzyQuery::FuzzyQuery(std::string original, std::vector<uint8_t> lowercased, uint64_t charBitmask, TrigramSet trigrams,
    bool containsSpaces, MatchConfig config)
    : m_original(std::move(original))
    , m_lowercased(std::move(lowercased))
    , m_charBitmask(charBitmask)
    , m_trigrams(std::move(trigrams))
    , m_containsSpaces(containsSpaces)
    , m_config(std::move(config))
{
    const int64_t n = static_cast<int64_t>(m_lowercased.size());
    if (const auto* e = std::get_if<EditDistanceConfig>(&m_config.algorithm.value)) {
        const int64_t limit = n < e->longQueryThreshold ? e->maxEditDistance : e->longQueryMaxEditDistance;
        // With limits 2 and 3 and threshold 13, 4 bytes allow min(1, 2) = 1 edit and 13 bytes
        // min(6, 3) = 3.
        const int64_t base = n >= 3 ? (n - 1) / 2 : 1;
        m_effectiveMaxEditDistance = std::min(base, limit);
        // The inner bound keeps the negation defined, as INT64_MIN has no positive counterpart.
        m_minCandidateLength
            = saturatingAdd(n, -std::max(m_effectiveMaxEditDistance, -std::numeric_limits<int64_t>::max()));
        m_bitmaskTolerance = n > 3 ? m_effectiveMaxEditDistance : 0;
        return;
    }
    const auto& s = std::get<SmithWatermanConfig>(m_config.algorithm.value);
    // Keeps the maximum at 0; bestSpanScore would still add bonus * (multiplier - 1) for no bytes.
    if (n == 0)
        return;
    if (m_containsSpaces && s.splitSpaces) {
        int64_t start = -1;
        // The extra step at i == n closes the last word without reading past the end: " foo bar "
        // gives {1, 3} and {5, 3}.
        for (int64_t i = 0; i <= n; ++i) {
            const bool space = i == n || m_lowercased[i] == 0x20;
            if (!space && start < 0)
                start = i;
            if (space && start >= 0) {
                m_atoms.push_back({ start, i - start });
                start = -1;
            }
        }
    }
    // Spaces between several atoms earn nothing; with fewer than two atoms the whole length
    // counts, spaces included.
    if (m_atoms.size() >= 2) {
        for (const auto& atom : m_atoms)
            m_maxSmithWatermanScore = saturatingAdd(m_maxSmithWatermanScore, bestSpanScore(atom.length, s));
    } else {
        m_maxSmithWatermanScore = bestSpanScore(n, s);
    }
}

bool operator==(const FuzzyQuery& a, const FuzzyQuery& b)
{
    return detail::canonicallyEquivalent(a.m_original, b.m_original) && a.m_lowercased == b.m_lowercased
        && a.m_charBitmask == b.m_charBitmask && a.m_trigrams == b.m_trigrams
        && a.m_containsSpaces == b.m_containsSpaces && a.m_config == b.m_config
        && a.m_effectiveMaxEditDistance == b.m_effectiveMaxEditDistance && a.m_bitmaskTolerance == b.m_bitmaskTolerance
        && a.m_minCandidateLength == b.m_minCandidateLength && a.m_maxSmithWatermanScore == b.m_maxSmithWatermanScore
        && a.m_atoms == b.m_atoms;
}

} // namespace fuzzymatch
