#include "AlignmentKernels.h"
#include "EditDistance.h"
#include "FuzzyMatcher.h"
#include "PreFilters.h"
#include "detail/RawPieces.h"
#include "detail/SameBytes.h"
#include "detail/Scoring.h"
#include "detail/TextBitsets.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>
#include <tuple>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace fuzzymatch::detail
{

namespace
{

constexpr double kNoFloor = -std::numeric_limits<double>::infinity();
// Added to every score bound, so rounding in the phases' own arithmetic can never make a bound too low.
constexpr double kBoundMargin = 1e-9;
// Ranking scans a short ASCII candidate once for both the class-bitmask and the pieces tests only for a query of at
// most this many bytes that may miss a class: with more distinct bytes to look for, or with no class allowed to be
// missing (then no pieces test follows), the class table and a separate pieces pass cost less.
constexpr int64_t kMaxScannedQuery = 8;

// The score bounds below assume positive weights and a length penalty that only lowers scores.
bool scoreBoundsApply(const EditDistanceConfig& c)
{
    return c.prefixWeight > 0 && c.substringWeight > 0 && c.lengthPenalty >= 0 && c.acronymWeight >= 0;
}

// The most any phase can score on a lowered candidate of length L, from the lengths alone: the distance phases
// reach at most 1 before the length penalty and win at most min(0.9 p, 0.15) of it back, the subsequence phase at
// most 0.2 of its weight plus 0.8, the acronym phase at most 0.95 of its weight.
double lengthOnlyBound(const EditDistanceConfig& c, int64_t q, int64_t L)
{
    const double p = L > q ? c.lengthPenalty * static_cast<double>(L - q) : 0.0;
    double bound = std::max(std::min(1.0, 1.0 - p + std::min(p * 0.9, 0.15)), 0.2 * c.substringWeight + 0.8 - p);
    if (q <= 8)
        bound = std::max(bound, 0.95 * c.acronymWeight);
    return bound + kBoundMargin;
}

struct ScoringState
{
    double bestScore = -1.0;
    MatchKind bestKind = MatchKind::prefix;
    int64_t cachedPositionCount = -1;
    double cachedBonus = 0;
    bool needsAlignment = false;
    uint64_t boundaryMask = 0;
    int64_t effectiveMaxEditDistance = 0;
};

// The phases of one edit-distance scoring call over the lowered candidate.
class Pipeline
{
public:
    // `raw` and `isASCII` give the boundary mask when the state does not hold it yet (ranking computes it only
    // once a bound asks for it).
    Pipeline(ByteSpan query, ByteSpan lowered, size_t readable, ByteSpan raw, bool isASCII,
        const EditDistanceConfig& config, double minScore, ScoringBuffer& buffer, ScoringState& state,
        bool boundaryMaskKnown, Stretch stretch)
        : m_query(query)
        , m_lowered(lowered)
        , m_readable(readable)
        , m_raw(raw)
        , m_isASCII(isASCII)
        , m_q(static_cast<int64_t>(query.size()))
        , m_L(static_cast<int64_t>(lowered.size()))
        , m_config(config)
        , m_minScore(minScore)
        , m_buffer(buffer)
        , m_state(state)
        , m_boundaryMaskKnown(boundaryMaskKnown)
        , m_stretch(stretch)
    { }

    /// Runs the phases; false when it stopped early because no phase could score above `floor`. With a floor the
    /// phases take exact shortcuts: a distance they would discard is not computed, only whether it is 0.
    bool run(std::optional<double> floor)
    {
        m_shortcuts = floor.has_value();
        if (m_shortcuts && *floor > kNoFloor && scoreBoundsApply(m_config) && !mayExceed(*floor))
            return false;
        boundaryMask();
        scorePrefix();
        if (!(m_prefixAccepted && m_prefixScore >= 0.7) && m_prefixDistance != 0)
            scoreSubstring();
        if (m_state.bestScore < m_minScore)
            scoreSubsequence();
        if (m_q <= 8)
            scoreAcronym();
        return true;
    }

private:
    std::optional<int64_t> prefixDistance()
    {
        if (!m_prefixKnown) {
            // A prefix within the budget lies in the first q + budget bytes: the window count there rules most out.
            const int64_t e = m_state.effectiveMaxEditDistance;
            const auto head = m_lowered.first(static_cast<size_t>(std::min(m_L, m_q + std::max<int64_t>(e, 0))));
            const TextBitsets* bits = m_shortcuts && m_stretch == Stretch::none ? nullptr : bitsets();
            if (!m_shortcuts
                || (m_stretch != Stretch::none
                    && (bits ? bits->mayHoldStretchWithin(e, head.size()) && windowCount(*bits, head, head.size())
                             : mayHoldStretchWithin(m_query, head, e))))
                m_prefix = prefixEditDistance(m_query, m_lowered, m_buffer.editDistanceState, e);
            m_prefixKnown = true;
        }
        return m_prefix;
    }

    std::optional<int64_t> substringDistance()
    {
        if (!m_substringKnown) {
            // The window count proves most texts hold no stretch within the budget, at a fraction of the cost.
            const int64_t e = m_state.effectiveMaxEditDistance;
            const TextBitsets* bits = m_shortcuts && m_stretch == Stretch::none ? nullptr : bitsets();
            // Where the windows that hold enough lie: the distance is looked for there only.
            TextBitsets::Span where { 0, m_lowered.size() };
            if (!m_shortcuts
                || (m_stretch != Stretch::none
                    && (bits ? (m_stretch == Stretch::possible || bits->mayHoldStretchWithin(e))
                                && windowCount(*bits, m_lowered, TextBitsets::kMaxText, &where)
                             : mayHoldStretchWithin(m_query, m_lowered, e)))) {
                m_substring = substringEditDistance(m_query, m_lowered.subspan(where.first, where.end - where.first),
                    m_buffer.editDistanceState, m_state.effectiveMaxEditDistance);
            }
            m_substringKnown = true;
        }
        return m_substring;
    }

    // The window count of the text (its first `within` bytes when that is less), from the bitsets where the
    // budget suits them.
    bool windowCount(const TextBitsets& bits, ByteSpan text, size_t within, TextBitsets::Span* where = nullptr) const
    {
        const int64_t e = m_state.effectiveMaxEditDistance;
        if (e <= TextBitsets::kMaxWindowBudget)
            return bits.windowCountAllows(e, within, where);
        return mayHoldStretchWithin(m_query, text, e);
    }

    // Position bitsets of the query's bytes, for ranking over a text short enough; built on first use.
    const TextBitsets* bitsets()
    {
        if (!m_bitsetsTried) {
            m_bitsetsTried = true;
            if (m_shortcuts && m_q <= static_cast<int64_t>(TextBitsets::kMaxQuery)
                && m_L <= static_cast<int64_t>(TextBitsets::kMaxText))
                m_bitsets.emplace(m_query, m_lowered, m_readable);
        }
        return m_bitsets ? &*m_bitsets : nullptr;
    }

    uint64_t boundaryMask()
    {
        if (!m_boundaryMaskKnown) {
            m_state.boundaryMask = computeBoundaryMaskCompressed(m_raw, m_isASCII);
            m_boundaryMaskKnown = true;
        }
        return m_state.boundaryMask;
    }

    bool startsWithQuery() const { return m_L >= m_q && sameBytes(m_lowered.data(), m_query.data(), m_query.size()); }

    void scanText()
    {
        if (m_scanned)
            return;
        m_scanned = true;
        if (const TextBitsets* bits = bitsets()) {
            m_contains = bits->contains();
            m_subsequenceEnd = bits->subsequenceEnd();
            return;
        }
        const std::string_view text(reinterpret_cast<const char*>(m_lowered.data()), m_lowered.size());
        const std::string_view query(reinterpret_cast<const char*>(m_query.data()), m_query.size());
        m_contains = text.find(query) != std::string_view::npos;
        int64_t k = 0;
        for (int64_t i = 0; i < m_L; ++i) {
            if (m_lowered[i] == m_query[k] && ++k == m_q) {
                m_subsequenceEnd = i;
                break;
            }
        }
    }

    bool containsQuery()
    {
        scanText();
        return m_contains;
    }

    int64_t subsequenceEnd()
    {
        scanText();
        return m_subsequenceEnd;
    }

    // A query of up to 3 bytes keeps a distance of 1 or more only against a text of its own length.
    bool onlyExactDistanceCounts() const { return m_q <= 3 && m_L != m_q; }

    // Whether some phase could still score above `floor`, before any alignment. Each bound takes every bonus at
    // its largest, so it never falls below what the phase computes; a small margin covers rounding. The cheap
    // bounds come first: exact occurrences, then the acronym (first from its word count alone), the subsequence,
    // and last the edit distances, each computed (and kept for its phase) only when a bound that does not know it
    // is not low enough. Used only when scoreBoundsApply.
    bool mayExceed(double floor)
    {
        const auto& c = m_config;
        const double p = m_L > m_q ? c.lengthPenalty * static_cast<double>(m_L - m_q) : 0.0;
        auto above = [&](double bound) { return bound + kBoundMargin > floor; };

        // A distance phase at distance 0 reaches at most 1 before the length penalty and wins part of it back; at
        // distance d >= 1 (bounded by d = 1 until d is known) the alignment adds at most 80% of what the distance
        // score lacks, and queries of up to 3 bytes score nothing.
        auto distanceBound = [&](int64_t d, MatchKind kind, double winBack) {
            if (d == 0)
                return std::min(1.0, 1.0 - p + std::min(p * winBack, 0.15));
            if (onlyExactDistanceCounts())
                return -std::numeric_limits<double>::infinity();
            if (m_L == m_q)
                return 1.0;
            const double s = normalizedScore(d, m_q, kind, c);
            return std::min(1.0, s + (1 - s) * 0.8 - p);
        };
        auto inexactMayExceed = [&](MatchKind kind, double winBack, auto distance) {
            if (!above(distanceBound(1, kind, winBack)))
                return false;
            const std::optional<int64_t> d = distance();
            return d && above(distanceBound(*d, kind, winBack));
        };

        const bool prefixExact = startsWithQuery();
        if (prefixExact && above(distanceBound(0, MatchKind::prefix, 0.9)))
            return true;
        const bool substringExact = containsQuery();
        if (substringExact && above(distanceBound(0, MatchKind::substring, 0.8)))
            return true;

        // Acronym: at most 0.95 of its weight, and less the more initials the mask already shows; the query must
        // also be a subsequence of the text, as the initials are.
        if (m_q <= 8 && above(0.95 * c.acronymWeight) && subsequenceEnd() >= 0) {
            const int64_t maskLimit = std::min<int64_t>(m_L, 64);
            const uint64_t valid = maskLimit >= 64 ? ~uint64_t(0) : (uint64_t(1) << maskLimit) - 1;
            const int64_t initials = std::max<int64_t>(m_q, std::popcount(boundaryMask() & valid));
            const double bound
                = (static_cast<double>(m_q) / static_cast<double>(initials) * 0.4 + 0.55) * c.acronymWeight;
            if (above(bound)) {
                if (const auto s = acronymScore(); s && above(*s))
                    return true;
            }
        }
        // Subsequence: its spread is at least the earliest possible end of the query in the text less q - 1.
        if (above(0.2 * c.substringWeight + 0.8 - p) && subsequenceEnd() >= 0) {
            const double spread = static_cast<double>(subsequenceEnd() - (m_q - 1));
            const double density = std::max(1.0 - spread / static_cast<double>(m_L), 0.3);
            if (above(0.2 * density * c.substringWeight + 0.8 - p))
                return true;
        }

        if (!prefixExact && inexactMayExceed(MatchKind::prefix, 0.9, [&] { return prefixDistance(); }))
            return true;
        return !substringExact && inexactMayExceed(MatchKind::substring, 0.8, [&] { return substringDistance(); });
    }

    std::span<int64_t> positions() { return { m_buffer.matchPositions.data(), m_buffer.matchPositions.size() }; }

    std::pair<int64_t, double> computeAlignmentIfNeeded()
    {
        if (m_state.cachedPositionCount != -1)
            return { m_state.cachedPositionCount, m_state.cachedBonus };
        int64_t count = 0;
        double bonus = 0;
        if (m_q < 5) {
            count = findMatchPositions(m_query, m_lowered, m_state.boundaryMask, positions());
            if (count >= 1)
                bonus = calculateBonuses(positions(), count, m_lowered, m_state.boundaryMask, m_config);
        } else {
            std::tie(count, bonus) = optimalAlignment(
                m_query, m_lowered, m_state.boundaryMask, positions(), m_buffer.alignmentState, m_config);
        }
        m_state.cachedPositionCount = count;
        m_state.cachedBonus = bonus;
        return { count, bonus };
    }

    bool positionsContiguous() const
    {
        const auto& p = m_buffer.matchPositions;
        return p[m_q - 1] - p[0] + 1 == m_q;
    }

    void accept(double s, MatchKind kind)
    {
        if (s >= m_minScore && s > m_state.bestScore) {
            m_state.bestScore = s;
            m_state.bestKind = kind;
        }
    }

    void scorePrefix()
    {
        if (m_shortcuts && onlyExactDistanceCounts() && !startsWithQuery())
            return; // any distance found would be at least 1, and the phase would end here
        const auto d = prefixDistance();
        if (!d)
            return;
        m_prefixDistance = *d;
        if (m_q <= 3 && *d >= 1 && m_L != m_q)
            return;
        double s = normalizedScore(*d, m_q, MatchKind::prefix, m_config);
        if (*d >= 1 && m_L == m_q)
            s = s + (1 - s) * 0.7;
        if (m_state.needsAlignment) {
            const auto [count, bonus] = computeAlignmentIfNeeded();
            if (count >= 1)
                s = *d == 0 ? std::min(1.0, s + bonus) : s + std::min(bonus, (1 - s) * 0.8);
        }
        if (m_L > m_q) {
            const double p = m_config.lengthPenalty * static_cast<double>(m_L - m_q);
            s -= p;
            if (*d == 0)
                s += std::min(p * 0.9, 0.15);
        }
        s = std::min(s, 1.0);
        if (s >= m_minScore) {
            m_state.bestScore = s;
            m_state.bestKind = MatchKind::prefix;
            m_prefixAccepted = true;
            m_prefixScore = s;
        }
    }

    void scoreSubstring()
    {
        if (m_shortcuts && onlyExactDistanceCounts() && !containsQuery())
            return; // as in scorePrefix
        const auto t = m_shortcuts && onlyExactDistanceCounts() ? std::optional<int64_t>(0) : substringDistance();
        if (!t)
            return;
        if (m_q <= 3 && *t >= 1 && m_L != m_q)
            return;
        double s = normalizedScore(*t, m_q, MatchKind::substring, m_config);
        if (m_state.needsAlignment) {
            if (m_state.cachedPositionCount == -1) {
                if (m_q < 5) {
                    int64_t count = findMatchPositions(m_query, m_lowered, m_state.boundaryMask, positions());
                    if (*t == 0 && count == m_q && !positionsContiguous()) {
                        const int64_t a = findContiguousSubstring(m_query, m_lowered, m_state.boundaryMask);
                        if (a >= 0) {
                            for (int64_t k = 0; k < m_q; ++k)
                                m_buffer.matchPositions[k] = a + k;
                        }
                    }
                    m_state.cachedPositionCount = count;
                    m_state.cachedBonus = count >= 1
                        ? calculateBonuses(positions(), count, m_lowered, m_state.boundaryMask, m_config)
                        : 0.0;
                } else {
                    computeAlignmentIfNeeded();
                }
            }
            const int64_t count = m_state.cachedPositionCount;
            const double bonus = m_state.cachedBonus;
            if (count >= 1)
                s = *t == 0 ? std::min(1.0, s + bonus) : s + std::min(bonus, (1 - s) * 0.8);
        }
        if (m_L > m_q) {
            const double p = m_config.lengthPenalty * static_cast<double>(m_L - m_q);
            s -= p;
            if (*t == 0 && m_state.cachedPositionCount == m_q && positionsContiguous()) {
                const int64_t first = m_buffer.matchPositions[0];
                const int64_t after = m_buffer.matchPositions[m_q - 1] + 1;
                if (isWordBoundary(first, m_lowered) && (after >= m_L || !isASCIIAlphanumeric(m_lowered[after])))
                    s += std::min(p * 0.8, 0.15);
            }
        }
        accept(std::min(s, 1.0), MatchKind::substring);
    }

    void scoreSubsequence()
    {
        if (m_state.cachedPositionCount == -1) {
            int64_t k = 0;
            for (int64_t i = 0; i < m_L && k < m_q; ++i) {
                if (m_lowered[i] == m_query[k])
                    ++k;
            }
            if (k < m_q || m_L == 0)
                return;
        }
        const auto [count, bonus] = computeAlignmentIfNeeded();
        if (count != m_q)
            return;
        const auto& p = m_buffer.matchPositions;
        int64_t spread = p[0];
        for (int64_t i = 1; i < m_q; ++i)
            spread += p[i] - p[i - 1] - 1;
        const double density = std::max(1.0 - static_cast<double>(spread) / static_cast<double>(m_L), 0.3);
        const double base = density * m_config.substringWeight;
        double s = base + std::min(bonus, (1 - base) * 0.8);
        if (m_L > m_q)
            s -= m_config.lengthPenalty * static_cast<double>(m_L - m_q);
        accept(s, MatchKind::substring);
    }

    // The acronym phase's score, computed once (the bound check may ask for it first).
    std::optional<double> acronymScore()
    {
        if (!m_acronymKnown) {
            if (const auto initials = matchAcronym(m_query, m_lowered, boundaryMask(), m_buffer.wordInitials))
                m_acronym
                    = (static_cast<double>(m_q) / static_cast<double>(*initials) * 0.4 + 0.55) * m_config.acronymWeight;
            m_acronymKnown = true;
        }
        return m_acronym;
    }

    void scoreAcronym()
    {
        if (const auto s = acronymScore())
            accept(*s, MatchKind::acronym);
    }

    ByteSpan m_query;
    ByteSpan m_lowered;
    size_t m_readable; // bytes from m_lowered.data() that may be read
    ByteSpan m_raw;
    bool m_isASCII;
    int64_t m_q;
    int64_t m_L;
    const EditDistanceConfig& m_config;
    double m_minScore;
    ScoringBuffer& m_buffer;
    ScoringState& m_state;
    bool m_acronymKnown = false;
    std::optional<double> m_acronym;
    bool m_prefixKnown = false;
    std::optional<int64_t> m_prefix;
    bool m_substringKnown = false;
    std::optional<int64_t> m_substring;
    int64_t m_prefixDistance = -1;
    bool m_prefixAccepted = false;
    double m_prefixScore = 0;
    bool m_boundaryMaskKnown;
    // What the ranking pre-filter's pieces test found (ranking only): with none, both distances are beyond the
    // budget; with possible, the whole-text pieces test need not run again.
    Stretch m_stretch;
    std::optional<TextBitsets> m_bitsets;
    bool m_bitsetsTried = false;
    bool m_shortcuts = false;
    bool m_scanned = false;
    bool m_contains = false;
    int64_t m_subsequenceEnd = -1;
};

// The shortest lowered length at which lengthOnlyBound is at most `floor` (the bound never grows with the
// length), or the largest int64_t when there is none or the bounds do not apply. Each thread keeps the answer
// for the last floor, query length and weights it was asked about: ranking asks it of every candidate, and its
// floor changes only when a match enters the kept list.
int64_t shortestBeyondReach(const EditDistanceConfig& c, int64_t q, double floor)
{
    struct Cached
    {
        double floor = std::numeric_limits<double>::quiet_NaN();
        int64_t q = -1;
        double lengthPenalty = 0, substringWeight = 0, acronymWeight = 0, prefixWeight = 0;
        int64_t shortest = 0;
    };
    thread_local Cached cached;
    // A NaN floor never equals the cached one, nor does a changed weight, so both are looked at afresh.
    if (cached.floor == floor && cached.q == q && cached.lengthPenalty == c.lengthPenalty
        && cached.substringWeight == c.substringWeight && cached.acronymWeight == c.acronymWeight
        && cached.prefixWeight == c.prefixWeight)
        return cached.shortest;
    int64_t shortest = std::numeric_limits<int64_t>::max();
    constexpr int64_t kLongest = int64_t(1) << 40;
    if (scoreBoundsApply(c) && lengthOnlyBound(c, q, kLongest) <= floor) {
        int64_t low = 0; // the bound at low is above the floor, or low is 0
        int64_t high = kLongest; // the bound at high is at most the floor
        if (lengthOnlyBound(c, q, 0) <= floor)
            high = 0;
        while (high - low > 1) {
            const int64_t middle = low + (high - low) / 2;
            (lengthOnlyBound(c, q, middle) <= floor ? high : low) = middle;
        }
        shortest = high;
    }
    cached = { floor, q, c.lengthPenalty, c.substringWeight, c.acronymWeight, c.prefixWeight, shortest };
    return shortest;
}

// No byte of the text is 0x80 or above.
bool isASCIIText(ByteSpan text)
{
    const uint8_t* bytes = text.data();
    const size_t n = text.size();
    size_t i = 0;
#if defined(__SSE2__)
    __m128i all = _mm_setzero_si128();
    for (; i + 16 <= n; i += 16)
        all = _mm_or_si128(all, _mm_loadu_si128(reinterpret_cast<const __m128i_u*>(bytes + i)));
    if (_mm_movemask_epi8(all) != 0)
        return false;
#endif
    uint8_t rest = 0;
    for (; i < n; ++i)
        rest |= bytes[i];
    return rest < 0x80;
}

// The largest double below x; a bit decrement for positive finite x, which ranking meets on every candidate.
double justBelow(double x)
{
    if (x > 0 && x < std::numeric_limits<double>::infinity())
        return std::bit_cast<double>(std::bit_cast<uint64_t>(x) - 1);
    return std::nextafter(x, kNoFloor);
}

double firstMatchFactor(int64_t m, const EditDistanceConfig& config)
{
    return 1.0 - static_cast<double>(m) / static_cast<double>(config.firstMatchBonusRange);
}

} // namespace

std::optional<int64_t> matchAcronym(
    ByteSpan query, ByteSpan lowered, uint64_t boundaryMask, std::vector<uint8_t>& wordInitials)
{
    const int64_t q = static_cast<int64_t>(query.size());
    const int64_t L = static_cast<int64_t>(lowered.size());
    const int64_t maskLimit = std::min<int64_t>(L, 64);
    // Only mask bits of real positions count, so a mask and a text that disagree can never index past the text.
    const uint64_t mask = maskLimit >= 64 ? boundaryMask : boundaryMask & ((uint64_t(1) << maskLimit) - 1);
    int64_t words = std::popcount(boundaryMask);
    for (int64_t p = 64; p < L; ++p)
        words += isWordBoundaryFromPrev(lowered[p - 1], lowered[p]);
    if (words < 3 || words < q)
        return std::nullopt;
    // At most `words` initials are collected; the array grows before any is written.
    if (static_cast<int64_t>(wordInitials.size()) < words)
        wordInitials.resize(static_cast<size_t>(words));
    size_t count = 0;
    for (uint64_t rest = mask; rest != 0; rest &= rest - 1)
        wordInitials[count++] = lowered[static_cast<size_t>(std::countr_zero(rest))];
    for (int64_t p = 64; p < L; ++p) {
        if (isWordBoundaryFromPrev(lowered[p - 1], lowered[p]))
            wordInitials[count++] = lowered[p];
    }
    int64_t k = 0;
    for (size_t i = 0; i < count && k < q; ++i) {
        if (wordInitials[i] == query[k])
            ++k;
    }
    if (k < q)
        return std::nullopt;
    return static_cast<int64_t>(count);
}

namespace
{
std::optional<ScoredMatch> scoreLowered(ByteSpan candidate, ByteSpan q, const FuzzyQuery& query,
    const EditDistanceConfig& edConfig, ScoringBuffer& buffer, std::optional<double> floor, bool isASCII,
    Stretch stretch);
std::optional<ScoredMatch> scoreFromLowered(ByteSpan candidate, ByteSpan lowered, size_t readable, ByteSpan q,
    const FuzzyQuery& query, const EditDistanceConfig& edConfig, ScoringBuffer& buffer, std::optional<double> floor,
    bool isASCII, Stretch stretch);
} // namespace

bool usesRankingPrefilter(const FuzzyQuery& query)
{
    return static_cast<int64_t>(query.lowercased().size()) <= kMaxScannedQuery && query.bitmaskTolerance() > 0;
}

RankingSetup::RankingSetup(const FuzzyQuery& query, const EditDistanceConfig& edConfig)
    : query(&query)
    , config(&edConfig)
    , q(query.lowercased().data(), query.lowercased().size())
    , qLen(static_cast<int64_t>(query.lowercased().size()))
    , minCandidateLength(query.minCandidateLength())
    , minScoreFloor(query.config().minScore == query.config().minScore ? justBelow(query.config().minScore) : kNoFloor)
    , acronymCeiling(qLen <= 8 ? 0.95 * edConfig.acronymWeight + kBoundMargin : kNoFloor)
    , prefilter(usesRankingPrefilter(query))
{ }

std::optional<ScoredMatch> scoreRanked(
    ByteSpan candidate, const RankingSetup& setup, ScoringBuffer& buffer, double floor, RankingPlan* plan)
{
    const FuzzyQuery& query = *setup.query;
    const int64_t n = static_cast<int64_t>(candidate.size());
    if (setup.qLen == 0)
        return ScoredMatch { 1.0, MatchKind::exact };
    if (n == 0 || n < setup.minCandidateLength)
        return std::nullopt;
    // A score that cannot reach minScore is as good as one that cannot beat the kept ones.
    floor = std::max(floor, setup.minScoreFloor);
    // An ASCII text lowers to as many bytes as it has, so its length alone may show that no phase can score above
    // the floor, before any pass over its bytes but the ASCII check. (A query of up to 8 bytes keeps the
    // acronym's share of the bound at every length.)
    if (!(setup.acronymCeiling > floor) && n >= shortestBeyondReach(*setup.config, setup.qLen, floor)
        && isASCIIText(candidate))
        return std::nullopt;
    // A text without one of the query's letters, digits or underscore holds the query neither as a subsequence
    // nor as an acronym, so only a stretch within the edit budget could score; the pieces test on the raw bytes
    // rules most such texts out before they are lowered.
    bool isASCII = true;
    Stretch stretch = Stretch::unknown;
    if (setup.prefilter && n >= 16 && n <= static_cast<int64_t>(kMaxRankedText)) {
        const RankingVerdict verdict = plan ? plan->prefilter(query.charBitmask(), query.bitmaskTolerance(), candidate)
                                            : rankingPrefilter(setup.q, query.charBitmask(), query.bitmaskTolerance(),
                                                query.effectiveMaxEditDistance(), candidate);
        if (verdict.ruledOut)
            return std::nullopt;
        isASCII = verdict.isASCII;
        stretch = verdict.stretch;
    } else {
        const auto [mask, ascii] = computeCharBitmaskWithASCIICheck(candidate);
        isASCII = ascii;
        if (moreBitsThan(query.charBitmask() & ~mask, query.bitmaskTolerance()))
            return std::nullopt;
        if (isASCII && (query.charBitmask() & ~mask) != 0
            && piecesRuleOutASCII(setup.q, query.effectiveMaxEditDistance(), candidate))
            return std::nullopt;
    }
    return scoreLowered(candidate, setup.q, query, *setup.config, buffer, floor, isASCII, stretch);
}

std::optional<ScoredMatch> scoreRankedPrepared(
    const PreparedCandidate& candidate, const RankingSetup& setup, ScoringBuffer& buffer, double floor)
{
    // The steps of scoreRanked, with the class bitmask, the ASCII check and the lowering taken from the candidate.
    // The pre-filters rule out exactly the texts they rule out there (the one-pass scan only finds the same
    // answer sooner); the stretch it may add only lets the phases skip work, so without it they compute the same.
    const FuzzyQuery& query = *setup.query;
    const int64_t n = static_cast<int64_t>(candidate.raw.size());
    if (setup.qLen == 0)
        return ScoredMatch { 1.0, MatchKind::exact };
    if (n == 0 || n < setup.minCandidateLength)
        return std::nullopt;
    floor = std::max(floor, setup.minScoreFloor);
    if (!(setup.acronymCeiling > floor) && candidate.isASCII
        && n >= shortestBeyondReach(*setup.config, setup.qLen, floor))
        return std::nullopt;
    const uint64_t missing = query.charBitmask() & ~candidate.charBitmask;
    if (moreBitsThan(missing, query.bitmaskTolerance()))
        return std::nullopt;
    if (candidate.isASCII && missing != 0
        && piecesRuleOutASCII(setup.q, query.effectiveMaxEditDistance(), candidate.raw))
        return std::nullopt;
    return scoreFromLowered(candidate.raw, candidate.lowered, std::max(candidate.readable, candidate.lowered.size()),
        setup.q, query, *setup.config, buffer, floor, candidate.isASCII, Stretch::unknown);
}

std::optional<ScoredMatch> scoreImpl(ByteSpan candidate, const FuzzyQuery& query, const EditDistanceConfig& edConfig,
    ScoringBuffer& buffer, bool ranking, double rankingFloor)
{
    if (ranking)
        return scoreRanked(candidate, RankingSetup(query, edConfig), buffer, rankingFloor, nullptr);
    const auto& lowercasedQuery = query.lowercased();
    const ByteSpan q(lowercasedQuery.data(), lowercasedQuery.size());
    const int64_t qLen = static_cast<int64_t>(q.size());
    const int64_t n = static_cast<int64_t>(candidate.size());
    if (qLen == 0)
        return ScoredMatch { 1.0, MatchKind::exact };
    if (n == 0 || n < query.minCandidateLength())
        return std::nullopt;
    const auto [mask, isASCII] = computeCharBitmaskWithASCIICheck(candidate);
    if (moreBitsThan(query.charBitmask() & ~mask, query.bitmaskTolerance()))
        return std::nullopt;
    return scoreLowered(candidate, q, query, edConfig, buffer, std::nullopt, isASCII, Stretch::unknown);
}

namespace
{

// scoreImpl from the lowering on, for the texts the cheap tests left (kept apart, so that the tests that rule out
// most texts run in a small function).
[[gnu::noinline]] std::optional<ScoredMatch> scoreLowered(ByteSpan candidate, ByteSpan q, const FuzzyQuery& query,
    const EditDistanceConfig& edConfig, ScoringBuffer& buffer, std::optional<double> floor, bool isASCII,
    Stretch stretch)
{
    buffer.candidateStorage.ensureCapacity(static_cast<int64_t>(candidate.size()));
    auto& bytes = buffer.candidateStorage.bytes;
    const size_t L = lowercaseUTF8(candidate, MutableByteSpan(bytes.data(), bytes.size()), isASCII);
    return scoreFromLowered(
        candidate, ByteSpan(bytes.data(), L), bytes.size(), q, query, edConfig, buffer, floor, isASCII, stretch);
}

// scoreLowered once the candidate is lowered: `lowered` is its folded text, of which `readable` bytes may be read.
std::optional<ScoredMatch> scoreFromLowered(ByteSpan candidate, ByteSpan lowered, size_t readable, ByteSpan q,
    const FuzzyQuery& query, const EditDistanceConfig& edConfig, ScoringBuffer& buffer, std::optional<double> floor,
    bool isASCII, Stretch stretch)
{
    const int64_t qLen = static_cast<int64_t>(q.size());
    const double minScore = query.config().minScore;
    const bool ranking = floor.has_value();
    const size_t L = lowered.size();
    buffer.editDistanceState.ensureCapacity(qLen);
    if (static_cast<int64_t>(buffer.matchPositions.size()) < qLen)
        buffer.matchPositions = std::vector<int64_t>(static_cast<size_t>(qLen), 0);

    if (L == q.size() && sameBytes(lowered.data(), q.data(), L))
        return ScoredMatch { 1.0, MatchKind::exact };

    if (floor && scoreBoundsApply(edConfig) && lengthOnlyBound(edConfig, qLen, int64_t(L)) <= *floor)
        return std::nullopt;

    const int64_t e = query.effectiveMaxEditDistance();
    if (qLen > 3) {
        const int64_t T = static_cast<int64_t>(query.trigrams().size());
        if (3 * e < T && !sharesTrigrams(lowered, query.trigrams(), T - 3 * e))
            return std::nullopt;
    }

    ScoringState state;
    // Ranking leaves the mask to the pipeline, which computes it only when a bound or a phase needs it.
    if (!ranking)
        state.boundaryMask = computeBoundaryMaskCompressed(candidate, isASCII);
    state.needsAlignment = edConfig.wordBoundaryBonus > 0 || edConfig.consecutiveBonus > 0
        || edConfig.gapPenalty.kind != GapPenalty::Kind::none || edConfig.firstMatchBonus > 0;
    state.effectiveMaxEditDistance = e;

    Pipeline pipeline(q, lowered, readable, candidate, isASCII, edConfig, minScore, buffer, state, !ranking, stretch);
    if (!pipeline.run(floor) || state.bestScore < minScore)
        return std::nullopt;
    return ScoredMatch { state.bestScore, state.bestKind };
}

} // namespace

std::optional<ScoredMatch> scoreTinyQuery(
    ByteSpan candidate, uint8_t q0, const EditDistanceConfig& edConfig, double minScore)
{
    const int64_t n = static_cast<int64_t>(candidate.size());
    auto baseLetter = [](uint8_t second) { return latin1ToASCII(lowercaseLatinExtended(second)); };
    if (n == 1) {
        if (lowercaseASCII(candidate[0]) == q0)
            return ScoredMatch { 1.0, MatchKind::exact };
        return std::nullopt;
    }
    if (n == 0)
        return std::nullopt;
    if (n == 2 && candidate[0] == 0xC3) {
        const uint8_t letter = baseLetter(candidate[1]);
        if (letter != 0 && letter == q0)
            return ScoredMatch { 1.0, MatchKind::exact };
    }

    const double p = edConfig.lengthPenalty * static_cast<double>(n - 1);
    auto inRange = [&](int64_t m) { return edConfig.firstMatchBonus > 0 && m < edConfig.firstMatchBonusRange; };
    auto finish = [&](double s, MatchKind kind) -> std::optional<ScoredMatch> {
        s = std::min(s, 1.0);
        if (s >= minScore)
            return ScoredMatch { s, kind };
        return std::nullopt;
    };

    int64_t inner = -1;
    int64_t i = 0;
    while (i < n) {
        const uint8_t b = candidate[i];
        const int64_t m = i;
        bool matched = false;
        if (b >= 0xCE && b <= 0xD1) {
            i += 2;
            continue;
        }
        if (b == 0xC3) {
            if (i + 1 >= n)
                break;
            const uint8_t letter = baseLetter(candidate[i + 1]);
            matched = letter != 0 && letter == q0;
            i += 2;
        } else {
            matched = lowercaseASCII(b) == q0;
            i += 1;
        }
        if (!matched)
            continue;
        if (m == 0) {
            const double s = std::min(1.0, 1.0 + edConfig.wordBoundaryBonus + edConfig.firstMatchBonus) - p
                + std::min(p * 0.9, 0.15);
            return finish(s, MatchKind::prefix);
        }
        if (isWordBoundaryFromPrev(candidate[m - 1], candidate[m])) {
            double s = inRange(m) ? std::min(1.0,
                           1.0 + edConfig.wordBoundaryBonus + edConfig.firstMatchBonus * firstMatchFactor(m, edConfig))
                                  : std::min(1.0, 1.0 + edConfig.wordBoundaryBonus);
            s -= p;
            if (m == n - 1 || !isASCIIAlphanumeric(candidate[m + 1]))
                s += std::min(p * 0.8, 0.15);
            return finish(s, MatchKind::substring);
        }
        if (inner < 0)
            inner = m;
    }
    if (inner < 0)
        return std::nullopt;
    double s = inRange(inner) ? std::min(1.0, 1.0 + edConfig.firstMatchBonus * firstMatchFactor(inner, edConfig)) : 1.0;
    s -= p;
    return finish(s, MatchKind::substring);
}

} // namespace fuzzymatch::detail
