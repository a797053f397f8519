/*
 * Finds the best score for matching the query bytes in order, walking the candidate once and
 * updating one cell per query position for each byte. Three rows in the caller's state carry all
 * that the next byte needs: M for a match ending at this byte, G for a gap since the last match, R
 * for the bonus a consecutive run hands on. Only the last query position feeds the result, so a
 * partly matched query scores 0.
 */
#include "SmithWaterman.h"

#include "detail/Check.h"

#include <algorithm>
#include <cstring>

namespace fuzzymatch
{

int32_t smithWatermanScore(ByteSpan query, ByteSpan candidate, std::span<const int32_t> bonus,
    SmithWatermanState& state, const SmithWatermanConfig& config)
{
    const size_t n = query.size();
    const size_t m = candidate.size();
    if (n < 1 || m < 1)
        return 0;
    FUZZY_CHECK(bonus.size() >= m);
    state.ensureCapacity(static_cast<int64_t>(n));
    FUZZY_CHECK(state.buffer.size() >= 3 * n);

    // Narrowed as the kernel's contract says; the sums below are formed in 64 bits and stored back in 32, which
    // gives the 32-bit results for every configuration within the contract and never undefined overflow outside it.
    const int64_t match = static_cast<int32_t>(config.scoreMatch);
    const int64_t gapStart = static_cast<int32_t>(config.penaltyGapStart);
    const int64_t gapExtend = static_cast<int32_t>(config.penaltyGapExtend);
    const int64_t consecutive = static_cast<int32_t>(config.bonusConsecutive);
    const int64_t boundary = static_cast<int32_t>(config.bonusBoundary);
    const int64_t multiplier = static_cast<int32_t>(config.bonusFirstCharMultiplier);

    int32_t* M = state.buffer.data();
    int32_t* G = M + n;
    int32_t* R = G + n;
    // The state is reused between calls; values left by an earlier query would otherwise seed this
    // alignment.
    std::memset(M, 0, 3 * n * sizeof(int32_t));

    int64_t best = 0;
    const uint8_t q0 = query[0];
    for (size_t j = 0; j < m; ++j) {
        const uint8_t x = candidate[j];
        const int64_t v = bonus[j];
        // Diagonal values of byte j - 1, read before position i - 1 is overwritten.
        int64_t d = M[0];
        int64_t g = G[0];
        int64_t r = R[0];
        G[0] = static_cast<int32_t>(std::max({ int64_t(0), d - gapStart, g - gapExtend }));
        if (x == q0) {
            M[0] = static_cast<int32_t>(match + v * multiplier);
            R[0] = static_cast<int32_t>(v);
        } else {
            M[0] = 0;
            R[0] = 0;
        }
        for (size_t i = 1; i < n; ++i) {
            const int64_t oldM = M[i];
            const int64_t oldG = G[i];
            const int64_t oldR = R[i];
            G[i] = static_cast<int32_t>(std::max({ int64_t(0), oldM - gapStart, oldG - gapExtend }));
            int64_t score = 0;
            int64_t run = 0;
            if (x == query[i]) {
                // Zero means that the query bytes before i have no alignment ending at the
                // previous candidate byte.
                if (d > 0) {
                    int64_t carried = std::max(r, consecutive);
                    if (v >= boundary)
                        carried = std::max(carried, v);
                    // With match 16, d 32, v 0, r 8 and consecutive 4, carried is 8 and s is 32 +
                    // 16 + 8 = 56.
                    const int64_t s = d + match + std::max(v, carried);
                    score = std::max<int64_t>(s, 0);
                    run = s > 0 ? carried : 0;
                }
                if (g >= 1) {
                    const int64_t t = g + match + v;
                    // On a tie the consecutive match stays, and with it the run's carried bonus.
                    if (score < t) {
                        score = t;
                        run = v;
                    }
                }
            }
            M[i] = static_cast<int32_t>(score);
            R[i] = static_cast<int32_t>(run);
            // Position i + 1 needs the old cell; the new one would let one candidate byte match
            // two query bytes.
            d = oldM;
            g = oldG;
            r = oldR;
        }
        best = std::max({ best, int64_t(M[n - 1]), int64_t(G[n - 1]) });
    }
    return static_cast<int32_t>(best);
}

} // namespace fuzzymatch
