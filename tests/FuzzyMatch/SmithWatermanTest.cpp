/*
 * Checks Smith-Waterman scoring at two levels. The kernel tests pass bytes and hand-made position
 * bonuses straight to the scoring function, so that totals can be worked out by hand. The matcher
 * tests go through FuzzyMatcher, which adds case and accent folding, splitting of the query at
 * spaces, and exact and acronym results.
 */
#include "SmithWaterman.h"

#include "FuzzyMatcher.h"
#include "TestBytes.h"

#include <gtest/gtest.h>

using namespace fuzzymatch;
using fuzzymatch::test::bytesOf;

namespace
{
// The bonus list needs one entry per candidate byte. The state is passed in by the caller so that
// its growth can be checked afterwards.
int32_t sw(std::string_view q, std::string_view c, std::vector<int32_t> bonus, SmithWatermanState& state)
{
    return smithWatermanScore(bytesOf(q), bytesOf(c), bonus, state, SmithWatermanConfig::defaultPreset());
}
} // namespace

TEST(SmithWatermanKernel, WorkedExamples)
{
    SmithWatermanState state(0);
    // Each match gives 16 and the first bonus counts double: 16 + 20. The b continues the run and
    // inherits its bonus of 10, giving 16 + 10, so 62 in all.
    EXPECT_EQ(sw("ab", "ab", { 10, 0 }, state), 62);
    // With no bonus at the start of the run, the b gets the consecutive bonus of 4: 16 + 16 + 4.
    EXPECT_EQ(sw("ab", "xab", { 10, 0, 0 }, state), 36);
    // The gap costs 3 and the b earns its own 8: 36 - 3 + 16 + 8.
    EXPECT_EQ(sw("ab", "a-b", { 10, 0, 8 }, state), 57);
    EXPECT_EQ(sw("ab", "ba", { 10, 10 }, state), 0);
    EXPECT_EQ(state.queryCapacity, 2);
    EXPECT_EQ(state.buffer.size(), 6u);

    SmithWatermanState untouched(4);
    // An empty query or candidate scores 0 before the state is touched, so the capacity stays 4.
    EXPECT_EQ(sw("", "abc", { 0, 0, 0 }, untouched), 0);
    EXPECT_EQ(sw("ab", "", {}, untouched), 0);
    EXPECT_EQ(untouched.queryCapacity, 4);
    EXPECT_EQ(sw("abcdef", "abcdef", { 10, 0, 0, 0, 0, 0 }, untouched), 6 * 16 + 20 + 5 * 10);
    EXPECT_EQ(untouched.queryCapacity, 6);
    EXPECT_EQ(untouched.buffer.size(), 18u);
    // A shorter query reuses the larger buffer, which never shrinks here.
    EXPECT_GT(sw("ab", "ab", { 10, 0 }, untouched), 0);
    EXPECT_EQ(untouched.queryCapacity, 6);
}

TEST(SmithWatermanKernel, BonusTiers)
{
    for (const uint8_t b : { uint8_t(' '), uint8_t('\t') })
        EXPECT_EQ(multiByteBonusTier(b, 8, 10, 9), 10);
    for (const uint8_t b : { '/', ':', ';', '|' })
        EXPECT_EQ(multiByteBonusTier(b, 8, 10, 9), 9);
    for (const uint8_t b : { uint8_t('a'), uint8_t('Z'), uint8_t('5'), uint8_t(0xC3), uint8_t(0xCE), uint8_t(0xD1),
             uint8_t(0x80), uint8_t(0xBF) })
        EXPECT_EQ(multiByteBonusTier(b, 8, 10, 9), 0);
    // Punctuation outside the delimiter set gets the plain boundary bonus, and so does the byte
    // 0xE2.
    for (const uint8_t b : { uint8_t('-'), uint8_t('_'), uint8_t('.'), uint8_t(0xE2) })
        EXPECT_EQ(multiByteBonusTier(b, 8, 10, 9), 8);
    // Position 0 earns the whitespace bonus whatever the previous byte is.
    EXPECT_EQ(multiBytePositionBonus(0, 'a', 8, 10, 9), 10);
    EXPECT_EQ(multiBytePositionBonus(3, 'a', 8, 10, 9), 0);
}

TEST(SmithWatermanMatcher, Scoring)
{
    const FuzzyMatcher matcher(MatchConfig::smithWaterman());
    auto score = [&](std::string_view c, std::string_view q) { return matcher.score(c, q); };

    const auto starts = score("foo_bar_baz", "fbb");
    const auto inside = score("xfoxbxxbx", "fbb");
    ASSERT_TRUE(starts);
    // Letters inside a word may miss the minimum score altogether, so no match is accepted as well
    // as a lower score.
    EXPECT_TRUE(!inside || starts->score > inside->score);

    EXPECT_FALSE(score("abd", "abc"));
    EXPECT_EQ(score("CAFÉ", "cafe"), (ScoredMatch { 1.0, MatchKind::exact }));
    EXPECT_FALSE(score("foo only", "foo bar"));
    // Each word of the query must be found, but in any order.
    const auto both = score("bar and foo", "foo bar");
    ASSERT_TRUE(both);
    EXPECT_EQ(both->kind, MatchKind::alignment);

    const FuzzyMatcher unsplit(MatchConfig { 0.3, MatchingAlgorithm::smithWaterman([] {
                                                // auto makes a copy, so the shared preset keeps its
                                                // own setting.
                                                auto c = SmithWatermanConfig::defaultPreset();
                                                c.splitSpaces = false;
                                                return c;
                                            }()) });
    EXPECT_FALSE(unsplit.score("foobar", "foo bar"));
    EXPECT_TRUE(unsplit.score("foo bar", "foo bar"));
    // The trailing space matters: the candidate begins with "foo" and is still refused.
    EXPECT_FALSE(score("foobar", "foo "));

    const auto acronym = score("get request handler", "grh");
    ASSERT_TRUE(acronym);
    EXPECT_EQ(acronym->kind, MatchKind::acronym);
    EXPECT_TRUE(score("xay", "a"));
}
