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
struct BitVectorLane
{
    uint64_t vp = ~uint64_t(0);
    uint64_t vn = 0;
    uint64_t d0 = 0;
    uint64_t pmPrev = 0;
    int64_t score;
    int64_t best;

    BitVectorLane(size_t q, bool anchored)
        : score(static_cast<int64_t>(q))
        , best(anchored ? score : std::numeric_limits<int64_t>::max())
    { }

    // One candidate byte, given by its match mask; returns the smallest cur[q] so far.
    inline int64_t step(uint64_t pm, uint64_t high, uint64_t carry)
    {
        const uint64_t swap = (((~d0) & pm) << 1) & pmPrev;
        d0 = (((pm & vp) + vp) ^ vp) | pm | vn | swap;
        uint64_t hp = vn | ~(d0 | vp);
        const uint64_t hn = d0 & vp;
        // hp and hn never share a bit, so this is +1, -1 or 0 without a data-dependent branch.
        score += static_cast<int64_t>((hp & high) != 0) - static_cast<int64_t>((hn & high) != 0);
        hp = (hp << 1) | carry;
        vp = (hn << 1) | ~(d0 | hp);
        vn = d0 & hp;
        pmPrev = pm;
        best = std::min(best, score);
        return best;
    }
};

// Match masks by byte for one query; only the query's entries are set, and cleared again on destruction, so a
// call costs O(q) set-up instead of clearing the whole table. One table per thread, like the scoring buffers.
class MatchMasks
{
public:
    explicit MatchMasks(ByteSpan query)
        : m_query(query)
    {
        for (size_t i = 0; i < query.size(); ++i)
            table()[query[i]] |= uint64_t(1) << i;
    }
    ~MatchMasks()
    {
        for (const uint8_t b : m_query)
            table()[b] = 0;
    }
    MatchMasks(const MatchMasks&) = delete;
    MatchMasks& operator=(const MatchMasks&) = delete;

    uint64_t operator[](uint8_t byte) const { return table()[byte]; }

private:
    static uint64_t* table()
    {
        thread_local uint64_t masks[256] = {};
        return masks;
    }

    ByteSpan m_query;
};

int64_t distanceBitParallel(ByteSpan query, ByteSpan candidate, int64_t maxDistance, bool anchored)
{
    const size_t q = query.size();
    const MatchMasks peq(query);
    const uint64_t high = uint64_t(1) << (q - 1);
    const uint64_t carry = anchored ? 1 : 0;
    BitVectorLane lane(q, anchored);
    for (const uint8_t c : candidate) {
        if (lane.step(peq[c], high, carry) == 0)
            return 0;
    }
    return lane.best <= maxDistance ? lane.best : -1;
}

// The substring distance of a query of at most 64 bytes over a long candidate, as two independent lanes whose
// dependency chains the processor overlaps: one over the first half, one over the second half extended back by
// q + max(maxDistance, 0) bytes. A stretch of distance d is at most q + d bytes long, so every stretch within the
// budget lies whole in one lane; a lane only sees fewer stretches, never smaller distances. The smallest of the
// two is therefore the whole candidate's distance whenever that is within the budget, and above it otherwise.
int64_t substringDistanceTwoLanes(ByteSpan query, ByteSpan candidate, int64_t maxDistance)
{
    const size_t q = query.size();
    const size_t n = candidate.size();
    const size_t overlap = q + static_cast<size_t>(std::max<int64_t>(maxDistance, 0));
    const size_t firstEnd = (n + overlap) / 2; // lane one: [0, firstEnd)
    const size_t secondStart = firstEnd - overlap; // lane two: [secondStart, n), never shorter than lane one
    const MatchMasks peq(query);
    const uint64_t high = uint64_t(1) << (q - 1);
    BitVectorLane one(q, false);
    BitVectorLane two(q, false);
    const uint8_t* a = candidate.data();
    const uint8_t* b = candidate.data() + secondStart;
    const size_t secondLength = n - secondStart;
    size_t i = 0;
    for (; i < firstEnd; ++i) {
        const int64_t bestOne = one.step(peq[a[i]], high, 0);
        const int64_t bestTwo = two.step(peq[b[i]], high, 0);
        if (bestOne == 0 || bestTwo == 0)
            return 0;
    }
    for (; i < secondLength; ++i) {
        if (two.step(peq[b[i]], high, 0) == 0)
            return 0;
    }
    const int64_t best = std::min(one.best, two.best);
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
        // Two lanes pay off once each is clearly shorter than the whole candidate.
        const int64_t overlap = static_cast<int64_t>(q) + std::max<int64_t>(maxDistance, 0);
        const int64_t distance = static_cast<int64_t>(m) > 2 * overlap + 8
            ? substringDistanceTwoLanes(query, candidate, maxDistance)
            : distanceBitParallel(query, candidate, maxDistance, false);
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

} // namespace fuzzymatch
