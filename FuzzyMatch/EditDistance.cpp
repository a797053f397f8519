#include "EditDistance.h"

#include "detail/Check.h"

#include <algorithm>
#include <limits>

namespace fuzzymatch
{

namespace
{

void fillInitialRows(EditDistanceState& state, size_t q)
{
    FUZZY_CHECK(state.row.size() > q && state.prevRow.size() > q && state.prevPrevRow.size() > q);
    for (size_t i = 0; i <= q; ++i) {
        state.row[i] = static_cast<int64_t>(i);
        state.prevRow[i] = static_cast<int64_t>(i);
        state.prevPrevRow[i] = static_cast<int64_t>(i);
    }
}

// Fills cur[1..q] for candidate byte j (counted from 1) and returns the smallest of them.
int64_t fillRow(ByteSpan query, ByteSpan candidate, size_t j, EditDistanceState& state)
{
    const size_t q = query.size();
    int64_t* cur = state.row.data();
    const int64_t* prev = state.prevRow.data();
    const int64_t* pp = state.prevPrevRow.data();
    const uint8_t c = candidate[j - 1];
    const uint8_t before = j >= 2 ? candidate[j - 2] : 0;
    int64_t rowMin = std::numeric_limits<int64_t>::max();
    for (size_t i = 1; i <= q; ++i) {
        const int64_t cost = query[i - 1] == c ? 0 : 1;
        int64_t v = std::min({ prev[i - 1] + cost, prev[i] + 1, cur[i - 1] + 1 });
        if (i >= 2 && j >= 2 && query[i - 1] == before && query[i - 2] == c)
            v = std::min(v, pp[i - 2] + 1);
        cur[i] = v;
        rowMin = std::min(rowMin, v);
    }
    return rowMin;
}

// The distance of a query of at most 64 bytes, one machine word per candidate byte: the bit-vector form of the
// same recurrence (insertions, deletions, substitutions and adjacent swaps), giving the same value of cur[q]
// after every candidate byte as the row form. Free start (substring): row 0 stays 0, so a match may start
// anywhere. Anchored (prefix): row 0 counts the candidate bytes skipped, and the empty prefix counts with q.
int64_t distanceBitParallel(ByteSpan query, ByteSpan candidate, int64_t maxDistance, bool anchored)
{
    const size_t q = query.size();
    // Match masks by byte; only the query's entries are set, and cleared again on return, so a call costs
    // O(q) set-up instead of clearing the whole table. One table per thread, like the scoring buffers.
    thread_local uint64_t peq[256] = {};
    struct Clear
    {
        ByteSpan bytes;
        ~Clear()
        {
            for (const uint8_t b : bytes)
                peq[b] = 0;
        }
    } clear { query };
    for (size_t i = 0; i < q; ++i)
        peq[query[i]] |= uint64_t(1) << i;
    const uint64_t high = uint64_t(1) << (q - 1);
    uint64_t vp = ~uint64_t(0);
    uint64_t vn = 0;
    uint64_t d0 = 0;
    uint64_t pmPrev = 0;
    const uint64_t carry = anchored ? 1 : 0;
    int64_t score = static_cast<int64_t>(q);
    int64_t best = anchored ? score : std::numeric_limits<int64_t>::max();
    for (const uint8_t c : candidate) {
        const uint64_t pm = peq[c];
        const uint64_t swap = (((~d0) & pm) << 1) & pmPrev;
        d0 = (((pm & vp) + vp) ^ vp) | pm | vn | swap;
        uint64_t hp = vn | ~(d0 | vp);
        const uint64_t hn = d0 & vp;
        // hp and hn never share a bit, so this is +1, -1 or 0 without a data-dependent branch.
        score += static_cast<int64_t>((hp & high) != 0) - static_cast<int64_t>((hn & high) != 0);
        hp = (hp << 1) | carry;
        const uint64_t hnShifted = hn << 1;
        vp = hnShifted | ~(d0 | hp);
        vn = d0 & hp;
        pmPrev = pm;
        best = std::min(best, score);
        if (best == 0)
            return 0;
    }
    return best <= maxDistance ? best : -1;
}

} // namespace

std::optional<int64_t> prefixEditDistance(
    ByteSpan query, ByteSpan candidate, EditDistanceState& state, int64_t maxDistance)
{
    const int64_t q = static_cast<int64_t>(query.size());
    const int64_t m = static_cast<int64_t>(candidate.size());
    if (q == 0)
        return 0;
    const int64_t columnLimit = std::max<int64_t>(0, maxDistance >= m ? m : std::min(q + maxDistance, m));
    if (columnLimit == 0) {
        if (q <= maxDistance)
            return q;
        return std::nullopt;
    }
    if (q <= 64) {
        const int64_t distance
            = distanceBitParallel(query, candidate.first(static_cast<size_t>(columnLimit)), maxDistance, true);
        if (distance < 0)
            return std::nullopt;
        return distance;
    }
    fillInitialRows(state, query.size());
    int64_t best = q;
    for (int64_t j = 1; j <= columnLimit; ++j) {
        state.rotateRows();
        state.row[0] = j;
        const int64_t rowMin = fillRow(query, candidate, static_cast<size_t>(j), state);
        best = std::min(best, state.row[q]);
        if (best == 0)
            return 0;
        if (j < columnLimit && rowMin > maxDistance + (columnLimit - j))
            break;
    }
    if (best <= maxDistance)
        return best;
    return std::nullopt;
}

std::optional<int64_t> substringEditDistance(
    ByteSpan query, ByteSpan candidate, EditDistanceState& state, int64_t maxDistance)
{
    const size_t q = query.size();
    const size_t m = candidate.size();
    if (q == 0 || m == 0)
        return std::nullopt;
    FUZZY_CHECK(state.row.size() > q && state.prevRow.size() > q && state.prevPrevRow.size() > q);
    if (q <= 64) {
        const int64_t distance = distanceBitParallel(query, candidate, maxDistance, false);
        if (distance < 0)
            return std::nullopt;
        return distance;
    }
    fillInitialRows(state, q);
    int64_t best = std::numeric_limits<int64_t>::max();
    for (size_t j = 1; j <= m; ++j) {
        state.rotateRows();
        state.row[0] = 0;
        fillRow(query, candidate, j, state);
        if (state.row[q] < best) {
            best = state.row[q];
            if (best == 0)
                return 0;
        }
    }
    if (best <= maxDistance)
        return best;
    return std::nullopt;
}

double normalizedScore(int64_t editDistance, int64_t queryLength, MatchKind kind, const EditDistanceConfig& config)
{
    const double ratio = static_cast<double>(editDistance) / static_cast<double>(std::max<int64_t>(queryLength, 1));
    const double similarity = std::max(0.0, 1.0 - ratio);
    const double weight = kind == MatchKind::prefix ? config.prefixWeight : config.substringWeight;
    return std::max(0.0, 1.0 - (1.0 - similarity) / weight);
}

} // namespace fuzzymatch
