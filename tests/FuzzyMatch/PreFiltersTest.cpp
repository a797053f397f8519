/*
 * Checks the cheap tests that discard a candidate before it is scored: a 64-bit mask of the
 * characters present, length bounds, and shared trigrams. Masks and trigram sets are computed from
 * bytes and then handed to pass tests with an edit budget. A pass only means that a match is still
 * possible. Two tests compare a fast routine with a simpler equivalent over many texts, so both
 * sides must change together.
 */
#include "PreFilters.h"

#include "TestBytes.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

using namespace fuzzymatch;
using fuzzymatch::test::bytesOf;
using fuzzymatch::test::lowered;

TEST(PreFilters, CharBitmask)
{
    EXPECT_EQ(computeCharBitmask(bytesOf("abc")), 0b111u);
    EXPECT_EQ(computeCharBitmaskWithASCIICheck(bytesOf("Abc")).first, 0b111u);
    // Letters take bits from 0, digits from 26 and the underscore bit 36, so "a_1" sets bits 0, 36
    // and 27.
    EXPECT_EQ(computeCharBitmask(bytesOf("a_1")), (1ull << 0) | (1ull << 36) | (1ull << 27));
    // An accented Latin letter shares the bit of its base letter, here bit 4 for e, so accents
    // cannot cause a rejection. Other non-ASCII letters such as ø have bits further up.
    EXPECT_EQ(computeCharBitmaskCaseInsensitive(bytesOf("é")), 1ull << 4);
    EXPECT_EQ(computeCharBitmaskCaseInsensitive(bytesOf("ø")), 1ull << 52);
    EXPECT_EQ(computeCharBitmaskCaseInsensitive(bytesOf("Ø")), 1ull << 52);
    EXPECT_EQ(computeCharBitmaskCaseInsensitive(bytesOf("Δ")), 1ull << 51);
    EXPECT_EQ(computeCharBitmask(bytesOf("δ")), 1ull << 51);
    const auto hello = computeCharBitmaskWithASCIICheck(bytesOf("hello"));
    const auto accented = computeCharBitmaskWithASCIICheck(bytesOf("héllo"));
    EXPECT_TRUE(hello.second);
    EXPECT_FALSE(accented.second);
    EXPECT_EQ(hello.first, accented.first);
    EXPECT_EQ(computeCharBitmaskWithASCIICheck(bytesOf("")), std::make_pair(uint64_t(0), true));
    // A lead byte at the very end contributes nothing.
    EXPECT_EQ(computeCharBitmask(bytesOf("a\xC3")), 1u);
}

TEST(PreFilters, CaseInsensitiveMaskEqualsMaskOfLoweredText)
{
    // Mixes two-byte letters of three scripts, three-byte punctuation, combining marks and
    // backticks. One literal is split after \xA0 because the b that follows would otherwise be
    // read as another hex digit of the escape.
    const char* texts[] = { "Ünïcödé ÆSOP", "Straße", "ΑΒΓ ΠΡΣ Ά", "ПРИВЕТ ЁЖ", "don’t – “x”", "e\xCC\x81 `q`",
        "a\xC2\xA0"
        "b\xC2\xB4",
        "\xCA\xBB"
        "z" };
    for (const char* text : texts)
        EXPECT_EQ(computeCharBitmaskCaseInsensitive(bytesOf(text)), computeCharBitmask(bytesOf(lowered(text)))) << text;
}

TEST(PreFilters, PassTests)
{
    // The query has bits 3 and 4 that the candidate lacks. Two missing characters pass with a
    // tolerance of 2 and fail with 1.
    const uint64_t query = 0b11111;
    const uint64_t candidate = 0b00111;
    EXPECT_TRUE(passesCharBitmask(query, candidate, 2));
    EXPECT_FALSE(passesCharBitmask(query, candidate, 1));
    EXPECT_TRUE(passesLengthBounds(7, 10, 3));
    EXPECT_FALSE(passesLengthBounds(6, 10, 3));
}

TEST(PreFilters, Trigrams)
{
    // Windows holding a space are skipped, and both windows of "ab c" hold one.
    EXPECT_TRUE(computeTrigrams(bytesOf("ab c")).empty());
    const auto abcd = computeTrigrams(bytesOf("abcd"));
    EXPECT_EQ(abcd.size(), 2u);
    EXPECT_TRUE(abcd.contains(trigramHash('a', 'b', 'c')));
    EXPECT_TRUE(abcd.contains(trigramHash('b', 'c', 'd')));
    EXPECT_EQ(computeTrigrams(bytesOf("aaaa")).size(), 1u);
    EXPECT_EQ(countSharedTrigrams(bytesOf("abcabc"), abcd), 2); // windows, not distinct values

    // Twelve letters give ten trigrams, and one edit can spoil at most three. With 3 edits at
    // least 10 - 9 = 1 must be shared, so "zzzzzz" fails and "zzabczz" passes; with 4 the bound
    // drops below zero and everything passes.
    const auto ten = computeTrigrams(bytesOf("abcdefghijkl"));
    ASSERT_EQ(ten.size(), 10u);
    EXPECT_FALSE(passesTrigramFilter(bytesOf("zzzzzz"), ten, 3));
    EXPECT_TRUE(passesTrigramFilter(bytesOf("zzabczz"), ten, 3));
    EXPECT_TRUE(passesTrigramFilter(bytesOf("zzzzzz"), ten, 4));
    EXPECT_TRUE(passesTrigramFilter(bytesOf("zz"), TrigramSet(), 0));

    // The largest code, 999 * 7919 = 7911081, is below 2 to the power 24, so all thousand values
    // are distinct. Zero is among them and must count as a member like any other.
    TrigramSet grown;
    for (uint32_t code = 0; code < 1000; ++code)
        grown.insert(code * 7919 % (1u << 24));
    EXPECT_EQ(grown.size(), 1000u);
    EXPECT_TRUE(grown.contains(7919));
    EXPECT_FALSE(grown.contains(1));
}

// The counted test gives the count's answer for every threshold, on random texts around the sixteen-window steps
// and with sets small and large, with repeats and spaces.
TEST(PreFilters, SharedTrigramTestEqualsTheCount)
{
    std::mt19937 rng(41);
    for (int round = 0; round < 4000; ++round) {
        // Only two to five letters are used, so trigrams repeat and often hit the set.
        const int letters = 2 + round % 4;
        std::string query(3 + rng() % (round % 5 == 0 ? 30 : 12), 'a');
        std::string text(rng() % 80, 'a');
        for (auto& ch : query)
            ch = rng() % 8 == 0 ? ' ' : char('a' + rng() % letters);
        for (auto& ch : text)
            ch = rng() % 8 == 0 ? ' ' : char('a' + rng() % letters);
        const TrigramSet set = computeTrigrams(bytesOf(query));
        const int64_t count = countSharedTrigrams(bytesOf(text), set);
        // Runs from a negative threshold to one above the count, the only one that must fail.
        for (int64_t needed = -1; needed <= count + 1; ++needed)
            ASSERT_EQ(sharesTrigrams(bytesOf(text), set, needed), count >= needed)
                << query << " / " << text << " needed " << needed;
    }
}
