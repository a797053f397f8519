/*
 * Holds the prefix and substring edit distances, and the filters that run ahead of them, against a
 * slow reference. osa fills a complete table without a budget, and the tests take its minimum over
 * all prefixes or stretches of a candidate, which must equal the routine's result or exceed the
 * budget when the routine returns nothing. The filters are checked in one direction only, since
 * they may let a hopeless candidate through but must not reject a good one. Query length,
 * candidate length and budget are varied so that each internal form of the routines is reached.
 */
#include "EditDistance.h"

#include "PreFilters.h"
#include "detail/TextBitsets.h"

#include "TestBytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

using namespace fuzzymatch;
using fuzzymatch::test::bytesOf;

namespace
{

// Unbounded optimal-string-alignment distance between a and b.
int64_t osa(std::string_view a, std::string_view b)
{
    const size_t n = a.size(), m = b.size();
    // d[i][j] is the distance between the first i bytes of a and the first j bytes of b. The
    // borders compare with an empty text, which costs one edit per byte.
    std::vector<std::vector<int64_t>> d(n + 1, std::vector<int64_t>(m + 1));
    for (size_t i = 0; i <= n; ++i)
        d[i][0] = int64_t(i);
    for (size_t j = 0; j <= m; ++j)
        d[0][j] = int64_t(j);
    for (size_t i = 1; i <= n; ++i) {
        for (size_t j = 1; j <= m; ++j) {
            d[i][j] = std::min({ d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] != b[j - 1]) });
            // Swapping two neighbours counts as one edit. For "ab" and "ba" the three basic edits
            // give 2, while d[0][0] + 1 gives 1.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    }
    return d[n][m];
}

std::optional<int64_t> prefix(std::string_view q, std::string_view c, int64_t k)
{
    // The state is sized from the query's length and built anew for each call, so no result
    // depends on an earlier one.
    EditDistanceState state(static_cast<int64_t>(q.size()));
    return prefixEditDistance(bytesOf(q), bytesOf(c), state, k);
}

std::optional<int64_t> substring(std::string_view q, std::string_view c, int64_t k)
{
    EditDistanceState state(static_cast<int64_t>(q.size()));
    return substringEditDistance(bytesOf(q), bytesOf(c), state, k);
}

} // namespace

TEST(EditDistance, WorkedExamples)
{
    // The prefix "ba" is one swap away from the query.
    EXPECT_EQ(prefix("ab", "bazzz", 1), 1);
    EXPECT_EQ(prefix("note", "notebook of many pages", 2), 0);
    // Against an empty candidate both query bytes are deleted, which costs 2 and just fits the
    // budget. The substring form returns nothing for an empty candidate, whatever the budget
    // allows.
    EXPECT_EQ(prefix("ab", "", 2), 2);
    EXPECT_EQ(prefix("abc", "", 2), std::nullopt);
    EXPECT_EQ(substring("ab", "", 2), std::nullopt);
    EXPECT_EQ(substring("abc", "xxabcxx", 1), 0);
    // The cheapest prefix is "xxabc" with two extra bytes, one more than allowed.
    EXPECT_EQ(prefix("abc", "xxabcxx", 1), std::nullopt);
    // Two bytes differ, so a budget of 1 fails although six of eight agree.
    EXPECT_EQ(prefix("abcdefgh", "axcdefgy", 1), std::nullopt);
    EXPECT_EQ(substring("abcdefgh", "axcdefgy", 1), std::nullopt);
    EXPECT_EQ(prefix("", "abc", 0), 0);
}

TEST(EditDistance, MatchesBruteForceOracleOnRandomInput)
{
    std::mt19937 rng(11);
    int ruledOut = 0;
    int piecesRuledOut = 0;
    for (int round = 0; round < 6000; ++round) {
        // Alphabets of two to five letters make near matches common. With more letters most random
        // pairs would simply exceed the budget.
        const int letters = 2 + round % 4;
        std::string q(1 + rng() % 7, 'a'), c(rng() % 12, 'a');
        for (auto& ch : q)
            ch = char('a' + rng() % letters);
        for (auto& ch : c)
            ch = char('a' + rng() % letters);
        const int64_t k = rng() % 3;
        int64_t bestPrefix = INT64_MAX, bestSub = INT64_MAX;
        // A prefix match may end anywhere, so the reference is the lowest distance over every
        // prefix, the empty one included.
        for (size_t len = 0; len <= c.size(); ++len)
            bestPrefix = std::min(bestPrefix, osa(q, c.substr(0, len)));
        for (size_t s = 0; s <= c.size(); ++s)
            for (size_t len = 0; s + len <= c.size(); ++len)
                bestSub = std::min(bestSub, osa(q, c.substr(s, len)));
        const auto p = prefix(q, c, k);
        EXPECT_EQ(p, bestPrefix <= k ? std::optional<int64_t>(bestPrefix) : std::nullopt)
            << q << " / " << c << " k=" << k;
        // The window count may only rule out candidates that hold no stretch within the budget.
        if (!mayHoldStretchWithin(bytesOf(q), bytesOf(c), k)) {
            EXPECT_GT(bestSub, k) << q << " / " << c << " k=" << k;
            ++ruledOut;
        }
        // So may the pieces test of the position bitsets, and over the first q + k bytes for prefixes.
        const detail::TextBitsets bits(bytesOf(q), bytesOf(c));
        if (!bits.mayHoldStretchWithin(k)) {
            EXPECT_GT(bestSub, k) << q << " / " << c << " k=" << k;
            ++piecesRuledOut;
        }
        // A prefix longer than q + k bytes needs more than k insertions, so looking at that many
        // bytes is enough.
        if (!bits.mayHoldStretchWithin(k, q.size() + size_t(k))) {
            EXPECT_GT(bestPrefix, k) << q << " / " << c << " k=" << k;
        }
        // For an empty candidate the reference counts the empty stretch, at a cost of q.size(),
        // while substring returns nothing. With a one-byte query and k = 1 the two would disagree.
        if (!c.empty()) {
            // The substring routine's stretches start after a candidate byte or at the start; its rows begin at
            // the empty text, so stretches of any length count.
            const auto s = substring(q, c, k);
            EXPECT_EQ(s, bestSub <= k ? std::optional<int64_t>(bestSub) : std::nullopt)
                << q << " / " << c << " k=" << k;
        }
    }
    // A filter that never rejects would pass every check in the loop, so these totals prove that
    // both do reject.
    EXPECT_GT(ruledOut, 1000);
    EXPECT_GT(piecesRuledOut, 500);
}

TEST(EditDistance, LongQueriesTakeTheRowForm)
{
    // Queries above 64 bytes use the rows; shorter ones a bit-vector form. Both must give the same distances.
    std::mt19937 rng(13);
    for (int round = 0; round < 200; ++round) {
        // Lengths run from 62 to 66 and so fall on both sides of the 64-byte limit.
        std::string q(62 + rng() % 5, 'a'), c(1 + rng() % 20, 'a');
        for (auto& ch : q)
            ch = char('a' + rng() % 3);
        for (auto& ch : c)
            ch = char('a' + rng() % 3);
        // At least q.size() − c.size() edits are needed: 62 − 20 = 42 fits the budget, 66 − 1 = 65
        // does not, so both outcomes occur.
        const int64_t k = 60;
        int64_t bestSub = INT64_MAX;
        for (size_t s = 0; s <= c.size(); ++s)
            for (size_t len = 0; s + len <= c.size(); ++len)
                bestSub = std::min(bestSub, osa(q, c.substr(s, len)));
        EXPECT_EQ(substring(q, c, k), bestSub <= k ? std::optional<int64_t>(bestSub) : std::nullopt) << q.size();
    }
}

TEST(EditDistance, NormalizedScore)
{
    EditDistanceConfig config = EditDistanceConfig::defaultPreset();
    config.prefixWeight = 2.0;
    // The weight divides the penalty: 1 − 1 / (4 × 2) = 0.875. The substring score below is 1 −
    // 1/4, and nine edits on four bytes stop at 0 instead of going negative.
    EXPECT_DOUBLE_EQ(normalizedScore(1, 4, MatchKind::prefix, config), 0.875);
    EXPECT_DOUBLE_EQ(normalizedScore(1, 4, MatchKind::substring, config), 0.75);
    EXPECT_DOUBLE_EQ(normalizedScore(0, 4, MatchKind::substring, config), 1.0);
    EXPECT_DOUBLE_EQ(normalizedScore(9, 4, MatchKind::substring, config), 0.0);
}

TEST(EditDistance, PrefixBitVectorFormMatchesTheOracleForAnyBudget)
{
    // Queries of up to 64 bytes take the bit-vector form for prefixes too; budgets from 0 to beyond the
    // candidate's length move its column limit through every case.
    std::mt19937 rng(17);
    for (int round = 0; round < 3000; ++round) {
        const int letters = 2 + round % 3;
        std::string q(1 + rng() % 10, 'a'), c(rng() % 16, 'a');
        for (auto& ch : q)
            ch = char('a' + rng() % letters);
        for (auto& ch : c)
            ch = char('a' + rng() % letters);
        // Budgets reach 19 while candidates have at most 15 bytes and queries at most 10, so some
        // budgets accept even the empty prefix.
        const int64_t k = int64_t(rng() % 20);
        int64_t best = INT64_MAX;
        for (size_t len = 0; len <= c.size(); ++len)
            best = std::min(best, osa(q, c.substr(0, len)));
        const auto expected = best <= k ? std::optional<int64_t>(best) : std::nullopt;
        EXPECT_EQ(prefix(q, c, k), expected) << q << " / " << c << " k=" << k;
    }
}

TEST(EditDistance, LongCandidatesMatchTheOracle)
{
    // Candidates well beyond twice the query and budget take the two-lane substring form.
    std::mt19937 rng(19);
    for (int round = 0; round < 300; ++round) {
        const int letters = 2 + round % 4;
        std::string q(1 + rng() % 6, 'a'), c(12 + rng() % 24, 'a');
        for (auto& ch : q)
            ch = char('a' + rng() % letters);
        for (auto& ch : c)
            ch = char('a' + rng() % letters);
        const int64_t k = rng() % 4;
        int64_t best = INT64_MAX;
        // Capping stretches at q.size() + 4 loses nothing: anything longer costs at least 5 edits,
        // and k is at most 3.
        for (size_t s = 0; s <= c.size(); ++s)
            for (size_t len = 0; s + len <= c.size() && len <= q.size() + 4; ++len)
                best = std::min(best, osa(q, c.substr(s, len)));
        EXPECT_EQ(substring(q, c, k), best <= k ? std::optional<int64_t>(best) : std::nullopt)
            << q << " / " << c << " k=" << k;
        if (!mayHoldStretchWithin(bytesOf(q), bytesOf(c), k)) {
            EXPECT_GT(best, k) << q << " / " << c << " k=" << k;
        }
        if (!detail::TextBitsets(bytesOf(q), bytesOf(c)).mayHoldStretchWithin(k)) {
            EXPECT_GT(best, k) << q << " / " << c << " k=" << k;
        }
    }
}
