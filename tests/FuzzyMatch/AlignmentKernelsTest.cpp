/*
 * Checks how query bytes are placed in a candidate, greedily or for the best bonus, what a given
 * placement is worth, and where a contiguous substring is found. The helpers greedy and optimal
 * give the kernels one position slot per query byte and cut the result to the returned count.
 * Small placements with known values pin the bonus terms, and a random test then uses
 * calculateBonuses as its yardstick, so that function has to be right before the comparison means
 * anything.
 */
#include "AlignmentKernels.h"

#include "TestBytes.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

using namespace fuzzymatch;
using fuzzymatch::test::bytesOf;

namespace
{
const EditDistanceConfig& config()
{
    return EditDistanceConfig::defaultPreset();
}

std::vector<int64_t> greedy(std::string_view q, std::string_view c)
{
    std::vector<int64_t> positions(q.size());
    const int64_t count = findMatchPositions(bytesOf(q), bytesOf(c), computeBoundaryMask(bytesOf(c)), positions);
    positions.resize(static_cast<size_t>(count));
    return positions;
}

std::pair<std::vector<int64_t>, double> optimal(std::string_view q, std::string_view c, const EditDistanceConfig& cfg)
{
    std::vector<int64_t> positions(q.size());
    // The state starts at 64 by 128, which is the 8192 traceback cells that a later test expects
    // to find untouched.
    AlignmentState state(64, 128);
    const auto [count, bonus]
        = optimalAlignment(bytesOf(q), bytesOf(c), computeBoundaryMask(bytesOf(c)), positions, state, cfg);
    positions.resize(static_cast<size_t>(count));
    return { positions, bonus };
}
} // namespace

TEST(AlignmentKernels, WorkedExamples)
{
    // Greedy takes the a at 1 and the next b at 3, although the adjacent pair at 4 and 5 is worth
    // more.
    EXPECT_EQ(greedy("ab", "xaxbab"), (std::vector<int64_t> { 1, 3 }));
    const std::vector<int64_t> p13 { 1, 3 };
    // A first match at 1 earns 0.15 × (1 − 1/10) = 0.135, and the one-byte gap costs 0.03, leaving
    // 0.105.
    EXPECT_NEAR(calculateBonuses(p13, 2, bytesOf("xaxbab"), 1, config()), 0.105, 1e-12);
    auto [pos, bonus] = optimal("ab", "xaxbab", config());
    EXPECT_EQ(pos, (std::vector<int64_t> { 4, 5 }));
    // A first match at 4 earns 0.15 × 0.6 = 0.09, and the adjacent second byte adds 0.05.
    EXPECT_NEAR(bonus, 0.14, 1e-12);

    // Greedy is not simply leftmost: it passes over the o at 1 and the t at 2 for those at 6 and
    // 9, which start words.
    EXPECT_EQ(greedy("note", "notes on the notebook"), (std::vector<int64_t> { 0, 6, 9, 11 }));
    std::tie(pos, bonus) = optimal("note", "notes on the notebook", config());
    EXPECT_EQ(pos, (std::vector<int64_t> { 0, 1, 2, 3 }));
    // 0.15 for starting at 0, 0.1 for the word start and 3 × 0.05 for the adjacent bytes.
    EXPECT_NEAR(bonus, 0.4, 1e-12);

    std::tie(pos, bonus) = optimal("mtg", "my meeting notes", config());
    EXPECT_EQ(pos, (std::vector<int64_t> { 3, 6, 9 }));
    // 0.105 for a first match at 3 plus 0.1 for the word start, less two gaps of two bytes at
    // 0.035 each.
    EXPECT_NEAR(bonus, 0.135, 1e-12);
    const std::vector<int64_t> p069 { 0, 6, 9 };
    // This placement is worth more than the one returned as optimal, 0.165 against 0.135, because
    // the search ignores the first-match term. Without that term it is worth 0.1 − 0.05 − 0.035 =
    // 0.015, and the returned one 0.1 − 0.07 = 0.03.
    EXPECT_NEAR(calculateBonuses(
                    p069, 3, bytesOf("my meeting notes"), computeBoundaryMask(bytesOf("my meeting notes")), config()),
        0.165, 1e-12);

    // A byte far beyond the window is still found.
    EXPECT_EQ(greedy("az", "a" + std::string(40, 'x') + "z"), (std::vector<int64_t> { 0, 41 }));
}

TEST(AlignmentKernels, BonusTerms)
{
    const std::vector<int64_t> at0 { 0 }, at5 { 5 }, at10 { 10 };
    const auto text = bytesOf("xxxxxxxxxxxx");
    // The first-match term falls in a straight line from 0.15 at position 0 to nothing at 10.
    EXPECT_NEAR(calculateBonuses(at0, 1, text, 0, config()), 0.15, 1e-12);
    EXPECT_NEAR(calculateBonuses(at5, 1, text, 0, config()), 0.075, 1e-12);
    EXPECT_NEAR(calculateBonuses(at10, 1, text, 0, config()), 0.0, 1e-12);
    EditDistanceConfig noFirst = config();
    noFirst.firstMatchBonus = 0;
    const std::vector<int64_t> gap1 { 0, 2 }, gap4 { 0, 5 };
    EXPECT_NEAR(calculateBonuses(gap1, 2, text, 0, noFirst), -0.03, 1e-12);
    // The default gap cost is 0.03 for the first skipped byte and 0.005 for each further one: 0.03
    // + 3 × 0.005. The linear form below charges 4 × 0.03.
    EXPECT_NEAR(calculateBonuses(gap4, 2, text, 0, noFirst), -0.045, 1e-12);
    noFirst.gapPenalty = GapPenalty::linear(0.03);
    EXPECT_NEAR(calculateBonuses(gap4, 2, text, 0, noFirst), -0.12, 1e-12);
}

TEST(AlignmentKernels, ContiguousSubstring)
{
    EXPECT_EQ(findContiguousSubstring(bytesOf("log"), bytesOf("catalog login"), 0), 4);
    EXPECT_EQ(findContiguousSubstring(bytesOf("log"), bytesOf("a log"), 0), 2);
    // The hit at 0 is only the start of logo, so the whole word at 5 is expected instead. In
    // "catalog login" neither hit is a whole word and the first one is expected.
    EXPECT_EQ(findContiguousSubstring(bytesOf("log"), bytesOf("logo log"), 0), 5);
    EXPECT_EQ(findContiguousSubstring(bytesOf(""), bytesOf("abc"), 0), -1);
    EXPECT_EQ(findContiguousSubstring(bytesOf("abcd"), bytesOf("abc"), 0), -1);
}

TEST(AlignmentKernels, EmptyInputsAndLongCandidatesLeaveStateAlone)
{
    // The sevens are markers: a kernel that wrote to the buffer despite an empty input would
    // change them.
    std::vector<int64_t> positions { 7, 7 };
    AlignmentState state(64, 128);
    EXPECT_EQ(findMatchPositions(bytesOf(""), bytesOf("abc"), 1, positions), 0);
    EXPECT_EQ(
        optimalAlignment(bytesOf("ab"), bytesOf(""), 1, positions, state, config()), std::make_pair(int64_t(0), 0.0));
    EXPECT_EQ(positions, (std::vector<int64_t> { 7, 7 }));
    EXPECT_EQ(state.tracebackWidth, 64);

    // 513 bytes still yield a match but leave the state's shape alone. 512 is the longest
    // candidate that goes through the state, whose width then becomes the query's length, 2.
    const std::string long513(513, 'a');
    EXPECT_EQ(optimalAlignment(bytesOf("aa"), bytesOf(long513), 1, positions, state, config()).first, 2);
    EXPECT_EQ(state.tracebackWidth, 64);
    EXPECT_EQ(state.traceback.size(), 8192u);
    const std::string long512(512, 'a');
    EXPECT_EQ(optimalAlignment(bytesOf("aa"), bytesOf(long512), 1, positions, state, config()).first, 2);
    EXPECT_EQ(state.tracebackWidth, 2);
}

TEST(AlignmentKernels, OptimalAlignmentMatchesExhaustiveSearch)
{
    // Every strictly increasing placement is valued with calculateBonuses; without the first-match term (which the
    // programme adds after optimising) it must reach the best value and return a valid placement.
    std::mt19937 rng(5);
    EditDistanceConfig cfg = config();
    cfg.firstMatchBonus = 0;
    for (int round = 0; round < 1500; ++round) {
        std::string q(1 + rng() % 4, 'a'), c(1 + rng() % 9, 'a');
        for (auto& ch : q)
            ch = "ab_"[rng() % 2];
        // The query holds only a and b, so the capital, underscore and space never match and serve
        // to vary gaps and boundaries.
        for (auto& ch : c)
            ch = "abB_ "[rng() % 5];
        for (auto& ch : q)
            ch = char(std::tolower(static_cast<unsigned char>(ch)));
        const uint64_t mask = computeBoundaryMask(bytesOf(c));
        // This value survives only if no placement exists, in which case the kernel must return a
        // count of 0.
        double best = -1e300;
        std::vector<int64_t> current(q.size());
        // Places query byte k at every equal byte from position from onwards. Passing p + 1 down
        // keeps the positions strictly increasing.
        std::function<void(size_t, int64_t)> search = [&](size_t k, int64_t from) {
            if (k == q.size()) {
                best = std::max(best, calculateBonuses(current, int64_t(q.size()), bytesOf(c), mask, cfg));
                return;
            }
            for (int64_t p = from; p < int64_t(c.size()); ++p) {
                if (c[p] == q[k]) {
                    current[k] = p;
                    search(k + 1, p + 1);
                }
            }
        };
        search(0, 0);
        std::vector<int64_t> positions(q.size());
        AlignmentState state;
        const auto [count, bonus] = optimalAlignment(bytesOf(q), bytesOf(c), mask, positions, state, cfg);
        if (best == -1e300) {
            EXPECT_EQ(count, 0) << q << " / " << c;
            continue;
        }
        ASSERT_EQ(count, int64_t(q.size())) << q << " / " << c;
        EXPECT_NEAR(bonus, best, 1e-9) << q << " / " << c;
        // Several placements can tie for the best value, so the positions are checked for validity
        // and not against one expected list.
        for (int64_t k = 0; k < count; ++k) {
            EXPECT_EQ(c[positions[k]], q[k]) << q << " / " << c;
            if (k > 0) {
                EXPECT_LT(positions[k - 1], positions[k]) << q << " / " << c;
            }
        }
    }
}

TEST(AlignmentKernels, LargeMatricesDoNotUseTheStack)
{
    // 512 candidate bytes against a 300-byte query: two matrices of 150k cells (2.4 MB) must come from the heap.
    const std::string candidate(512, 'a');
    const std::string query(300, 'a');
    std::vector<int64_t> positions(query.size());
    AlignmentState state;
    const auto [count, bonus] = optimalAlignment(bytesOf(query), bytesOf(candidate), 1, positions, state, config());
    EXPECT_EQ(count, 300);
    EXPECT_EQ(positions[0], 0);
    // The run from 0 to 299 wins: its bytes are all adjacent, and mask 1 marks position 0 as the
    // only boundary.
    EXPECT_EQ(positions[299], 299);
    (void)bonus;
}
