/*
 * Places the bytes of a query, in order, inside a candidate and puts a value on the placement.
 * optimalAlignment is the central path: long candidates go through findMatchPositions and
 * calculateBonuses, while the others get score matrices from fillAlignment, which traceAlignment
 * turns into positions. Both routes take their terms from gapCost, boundaryBonus and
 * firstMatchTerm, so a change to one of these moves both. AlignmentState lends its buffers from
 * call to call, but no score or mark in it is carried over. findContiguousSubstring stands apart:
 * it compares bytes directly and uses no bonuses.
 */
#include "AlignmentKernels.h"

#include "detail/Check.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace fuzzymatch
{

namespace
{

// Marks a matrix cell that no placement reaches; it loses every std::max against a finite score.
constexpr double kNegInf = -std::numeric_limits<double>::infinity();
// Score matrices of at most this many cells each live on the stack (16 KiB for both); larger ones, which
// long queries against long candidates reach (512 x q cells), go on the heap.
constexpr size_t kStackCells = 1024;

// A gap of g skipped bytes costs open + (g - 1) * extend: with open 3 and extend 1, four skipped
// bytes cost 6.
struct GapCost
{
    double open;
    double extend;
};

// A linear penalty fits the same formula by using one value twice: at 2 per character, three
// skipped bytes cost 2 + 2 * 2 = 6.
GapCost gapCost(const GapPenalty& penalty)
{
    switch (penalty.kind) {
    case GapPenalty::Kind::linear:
        return { penalty.perCharacter, penalty.perCharacter };
    case GapPenalty::Kind::affine:
        return { penalty.open, penalty.extend };
    case GapPenalty::Kind::none:
        return { 0, 0 };
    }
    return { 0, 0 };
}

// Falls in a straight line from the full bonus at position 0 to nothing at the range: with bonus
// 0.2 and range 10, position 5 earns 0.1 and position 10 earns 0. The range test also keeps the
// division away from zero.
double firstMatchTerm(int64_t p0, const EditDistanceConfig& config)
{
    if (config.firstMatchBonus > 0 && config.firstMatchBonusRange > 0 && p0 < config.firstMatchBonusRange)
        return config.firstMatchBonus
            * (1.0 - static_cast<double>(p0) / static_cast<double>(config.firstMatchBonusRange));
    return 0.0;
}

double boundaryBonus(int64_t i, ByteSpan candidate, uint64_t mask, const EditDistanceConfig& config)
{
    return detail::isWordStart(i, candidate, mask) ? config.wordBoundaryBonus : 0.0;
}

// Maps NaN and either infinity to kNegInf, so a cell without a usable score reads as unreachable
// to the cells built on it.
inline double source(double v)
{
    return std::isfinite(v) ? v : kNegInf;
}

} // namespace

// A byte once placed is not moved again; the search for the next one starts just behind it, so the
// positions ascend strictly. On a return of 0 the front of positions may already have been
// overwritten.
int64_t findMatchPositions(ByteSpan query, ByteSpan candidate, uint64_t boundaryMask, std::span<int64_t> positions)
{
    const int64_t q = static_cast<int64_t>(query.size());
    const int64_t n = static_cast<int64_t>(candidate.size());
    if (q == 0 || n == 0)
        return 0;
    FUZZY_CHECK(static_cast<int64_t>(positions.size()) >= q);
    int64_t start = 0;
    for (int64_t k = 0; k < q; ++k) {
        const uint8_t target = query[k];
        // The preference for word starts reaches only q + 5 bytes ahead: with q = 3 and start = 4
        // it looks at positions 4 to 11.
        const int64_t windowEnd = std::min(start + q + 5, n);
        int64_t taken = -1;
        int64_t firstEqual = -1;
        for (int64_t p = start; p < windowEnd; ++p) {
            if (candidate[p] != target)
                continue;
            // A word start ends the scan at once, even when an ordinary equal byte was seen
            // earlier; that earlier one is used only if the window holds no word start.
            if (detail::isWordStart(p, candidate, boundaryMask)) {
                taken = p;
                break;
            }
            if (firstEqual < 0)
                firstEqual = p;
        }
        if (taken < 0)
            taken = firstEqual;
        if (taken < 0) {
            // Beyond the window the first equal byte is taken, word start or not.
            for (int64_t p = std::max(windowEnd, start); p < n; ++p) {
                if (candidate[p] == target) {
                    taken = p;
                    break;
                }
            }
        }
        if (taken < 0)
            return 0;
        positions[k] = taken;
        start = taken + 1;
    }
    return q;
}

double calculateBonuses(std::span<const int64_t> matchPositions, int64_t positionCount, ByteSpan candidateBytes,
    uint64_t boundaryMask, const EditDistanceConfig& config)
{
    if (positionCount < 1)
        return 0.0;
    FUZZY_CHECK(static_cast<int64_t>(matchPositions.size()) >= positionCount);
    const int64_t n = static_cast<int64_t>(candidateBytes.size());
    const GapCost gap = gapCost(config.gapPenalty);
    auto bonusAt = [&](int64_t p) {
        // Below 64 the mask answers without touching the candidate; from 64 on the bytes
        // themselves are read, so the position must lie inside it.
        FUZZY_CHECK(p >= 0 && (p < 64 || p < n));
        return boundaryBonus(p, candidateBytes, boundaryMask, config);
    };
    const int64_t p0 = matchPositions[0];
    double bonus = bonusAt(p0);
    for (int64_t k = 1; k < positionCount; ++k) {
        const int64_t p = matchPositions[k];
        const int64_t r = matchPositions[k - 1];
        bonus += bonusAt(p);
        // Positions 2 and 5 skip two bytes and cost open + 1 * extend, as 5 - 2 - 2 = 1. A
        // position that does not lie behind its predecessor gets neither bonus nor cost.
        if (p == r + 1)
            bonus += config.consecutiveBonus;
        else if (p > r + 1)
            bonus -= gap.open + gap.extend * static_cast<double>(p - r - 2);
    }
    return bonus + firstMatchTerm(p0, config);
}

namespace
{

// Where the best alignment ends: its score, and the candidate's row of the query's last byte.
struct AlignmentEnd
{
    double best = kNegInf;
    int64_t endRow = -1;
    bool endsInMatch = false;
};

// Fills the match matrix M, the gap matrix G and the traceback marks, row by candidate byte, column by query byte.
AlignmentEnd fillAlignment(ByteSpan query, ByteSpan candidate, uint64_t boundaryMask, const EditDistanceConfig& config,
    double* M, double* G, uint8_t* mark)
{
    const int64_t m = static_cast<int64_t>(query.size());
    const int64_t n = static_cast<int64_t>(candidate.size());
    const GapCost gap = gapCost(config.gapPenalty);
    double best = kNegInf;
    int64_t endRow = -1;
    bool endsInMatch = false;
    for (int64_t i = 0; i < n; ++i) {
        const double bb = boundaryBonus(i, candidate, boundaryMask, config);
        const size_t rowBase = static_cast<size_t>(i * m);
        const size_t prevBase = rowBase - static_cast<size_t>(m); // used only for i >= 1
        for (int64_t j = 0; j < m; ++j) {
            const size_t cell = rowBase + static_cast<size_t>(j);
            // G holds the best score with query byte j already placed and this row skipped: the
            // gap either opens after a match in the row above or grows by one. For matches in rows
            // 2 and 5, row 3 opens and row 4 extends, which is the cost calculateBonuses charges.
            if (i >= 1)
                G[cell] = std::max(source(M[prevBase + j]) - gap.open, source(G[prevBase + j]) - gap.extend);
            if (candidate[i] == query[j]) {
                // The first query byte may start in any row without paying for the candidate bytes
                // before it.
                if (j == 0) {
                    M[cell] = bb;
                    mark[cell] = 2;
                } else if (i >= 1) {
                    const double fromMatch = source(M[prevBase + j - 1]);
                    const double fromGap = source(G[prevBase + j - 1]);
                    const double direct = fromMatch == kNegInf ? kNegInf : bb + fromMatch + config.consecutiveBonus;
                    const double gapped = fromGap == kNegInf ? kNegInf : bb + fromGap;
                    M[cell] = std::max(direct, gapped);
                    // Mark 1 means the previous query byte sits in the row directly above, 2 means
                    // a gap before this byte or the first query byte, and 0 means no predecessor.
                    // A tie goes to the direct neighbour.
                    mark[cell] = gapped > direct ? 2 : (std::isfinite(direct) ? 1 : 0);
                }
            }
            if (j == m - 1) {
                // The strict comparison keeps the earliest row among equal scores. With gap costs
                // of zero or more, G cannot beat the match it grew from, so the end is then a
                // match.
                if (M[cell] > best) {
                    best = M[cell];
                    endRow = i;
                    endsInMatch = true;
                }
                if (G[cell] > best) {
                    best = G[cell];
                    endRow = i;
                    endsInMatch = false;
                }
            }
        }
    }
    return { best, endRow, endsInMatch };
}

// Follows the marks back from the end, writing each query byte's row into positions; false when no placement
// ends there.
bool traceAlignment(
    const double* M, const uint8_t* mark, int64_t m, const AlignmentEnd& end, std::span<int64_t> positions)
{
    auto usable = [&](int64_t row, int64_t j) {
        const size_t cell = static_cast<size_t>(row * m + j);
        return std::isfinite(M[cell]) && mark[cell] != 0;
    };
    auto nearestUsableRow = [&](int64_t fromRow, int64_t j) {
        for (int64_t row = fromRow; row >= 0; --row) {
            if (usable(row, j))
                return row;
        }
        return int64_t(-1);
    };

    int64_t r = end.endsInMatch ? end.endRow : nearestUsableRow(end.endRow, m - 1);
    if (r < 0)
        return false;
    positions[m - 1] = r;
    // Each step goes up at least one row, so the finished positions ascend strictly.
    for (int64_t j = m - 1; j >= 1; --j) {
        const int64_t pred = mark[static_cast<size_t>(r * m + j)] == 1 ? r - 1 : nearestUsableRow(r - 1, j - 1);
        if (pred < 0)
            return false;
        positions[j - 1] = pred;
        r = pred;
    }
    return true;
}

} // namespace

std::pair<int64_t, double> optimalAlignment(ByteSpan query, ByteSpan candidate, uint64_t boundaryMask,
    std::span<int64_t> positions, AlignmentState& state, const EditDistanceConfig& config)
{
    const int64_t m = static_cast<int64_t>(query.size());
    const int64_t n = static_cast<int64_t>(candidate.size());
    if (m < 1 || n < 1)
        return { 0, 0.0 };
    // This test precedes any use of state, so a long candidate never enlarges its buffers. The
    // limit itself, 512, still takes the matrices.
    if (n > kMaxAlignmentCandidateLength) {
        const int64_t count = findMatchPositions(query, candidate, boundaryMask, positions);
        if (count == 0)
            return { 0, 0.0 };
        return { count, calculateBonuses(positions, count, candidate, boundaryMask, config) };
    }
    FUZZY_CHECK(static_cast<int64_t>(positions.size()) >= m);

    const size_t cells = static_cast<size_t>(n) * static_cast<size_t>(m);
    // The marks are laid out with m cells per row, so a new query length replaces the buffer even
    // if the old one is large enough.
    if (state.traceback.size() < cells || state.tracebackWidth != m) {
        state.traceback = std::vector<uint8_t>(cells, 0);
        state.tracebackWidth = m;
        state.maxTracebackCandidateLen = n;
    }
    uint8_t* mark = state.traceback.data();
    // fillAlignment writes marks only where bytes match; the other cells would keep those of an
    // earlier candidate.
    std::memset(mark, 0, cells);

    double stackCells[2 * kStackCells];
    double* matrices = stackCells;
    // A query of 8 bytes against 128 gives 1024 cells and stays on the stack; one byte more in the
    // candidate moves both matrices to the heap buffer, which only grows here.
    if (cells > kStackCells) {
        if (state.heapCells.size() < 2 * cells)
            state.heapCells.resize(2 * cells);
        matrices = state.heapCells.data();
    }
    double* M = matrices;
    double* G = matrices + cells;
    // fillAlignment leaves unmatched cells of M and the first row of G unwritten, yet later rows
    // read them, so they must start as unreachable.
    std::fill(M, M + 2 * cells, kNegInf);

    const AlignmentEnd end = fillAlignment(query, candidate, boundaryMask, config, M, G, mark);
    // The best score stays infinite when the query's bytes do not occur in order. The trace must
    // run before positions[0] is read below.
    if (!std::isfinite(end.best) || !traceAlignment(M, mark, m, end, positions))
        return { 0, 0.0 };
    // The matrices hold no first-match term, so it is added here from the first placed byte.
    return { m, end.best + firstMatchTerm(positions[0], config) };
}

// For "cat" in "category cat", the hit at 0 is only remembered, because "e" follows it; the hit at
// 9 ends the candidate and is returned.
int64_t findContiguousSubstring(ByteSpan query, ByteSpan candidate, uint64_t /*boundaryMask*/)
{
    const size_t q = query.size();
    const size_t n = candidate.size();
    if (q == 0 || q > n)
        return -1;
    int64_t first = -1;
    for (size_t s = 0; s + q <= n; ++s) {
        if (std::memcmp(candidate.data() + s, query.data(), q) != 0)
            continue;
        if (first < 0)
            first = static_cast<int64_t>(s);
        const bool startsWord = isWordBoundary(static_cast<int64_t>(s), candidate);
        // A byte outside ASCII is not alphanumeric here, so it counts as the end of a word.
        const bool endsWord = s + q == n || !isASCIIAlphanumeric(candidate[s + q]);
        if (startsWord && endsWord)
            return static_cast<int64_t>(s);
    }
    return first;
}

} // namespace fuzzymatch
