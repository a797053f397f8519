#include "detail/RawPieces.h"

#include "EditDistance.h"
#include "PreFilters.h"
#include "TestBytes.h"
#include "detail/TextBitsets.h"

#include <gtest/gtest.h>

#include <bit>
#include <random>
#include <string>

using namespace fuzzymatch;
using fuzzymatch::test::bytesOf;
using fuzzymatch::test::lowered;

// Whatever the raw test rules out holds no stretch within the budget once lowered: random ASCII texts of every
// length up to and past the limit, of both cases, backticks and zero bytes, against queries of several budgets.
TEST(RawPieces, RulesOutOnlyTextsWithoutAStretchWithinTheBudget)
{
    std::mt19937 rng(5);
    const std::string alphabet = "abcdeABCDE`'/._- \x01";
    int64_t ruledOut = 0;
    for (int round = 0; round < 6000; ++round) {
        const int64_t budget = round % 4;
        std::string query(1 + rng() % (round % 9 == 0 ? 40 : 10), 'a');
        for (auto& ch : query)
            ch = "abcde/._- 1"[rng() % 11];
        std::string text(rng() % 150, 'a');
        for (auto& ch : text)
            ch = round % 5 == 0 ? char(rng() % 128) : alphabet[rng() % alphabet.size()];
        if (!detail::piecesRuleOutASCII(bytesOf(query), budget, bytesOf(text)))
            continue;
        ++ruledOut;
        const std::string low = lowered(text);
        EditDistanceState state(static_cast<int64_t>(query.size()));
        ASSERT_FALSE(substringEditDistance(bytesOf(query), bytesOf(low), state, budget).has_value())
            << query << " / " << text << " budget " << budget;
    }
    EXPECT_GT(ruledOut, 500);
}

TEST(RawPieces, FoldsCaseAndLeavesUnsuitedQueriesAlone)
{
    // xorgconf with budget 2: cuts xo|gc|nf, x|rg|onf and xor|co|f; every cut needs one of its pieces.
    EXPECT_TRUE(detail::piecesRuleOutASCII(bytesOf("xorgconf"), 2, bytesOf("/usr/share/doc/readme.txt")));
    EXPECT_FALSE(detail::piecesRuleOutASCII(bytesOf("xorgconf"), 2, bytesOf("/etc/X11/XORG.CONF")));
    EXPECT_FALSE(detail::piecesRuleOutASCII(bytesOf("xorgconf"), 2, bytesOf("/etc/x11/xorg/conf")));
    // The sixteen bytes that end a text are read straight from it: a piece in the last byte counts.
    EXPECT_FALSE(detail::piecesRuleOutASCII(bytesOf("xorgconf"), 2, bytesOf("/usr/share/doc/ab/xoRG/CoNF")));
    // A query with an apostrophe (a backtick lowers to it), a capital or a zero byte is never ruled on.
    EXPECT_FALSE(detail::piecesRuleOutASCII(bytesOf("it's a test"), 1, bytesOf("zzzzzzzzzzzz")));
    EXPECT_FALSE(detail::piecesRuleOutASCII(bytesOf("Xorgconf"), 2, bytesOf("zzzzzzzzzzzz")));
    EXPECT_FALSE(detail::piecesRuleOutASCII(bytesOf(std::string("ab\0cd", 5)), 1, bytesOf("zzzzzzzzzzzz")));
    EXPECT_FALSE(detail::piecesRuleOutASCII(bytesOf("ab"), 1, bytesOf("zz"))); // too short to cut
    EXPECT_FALSE(detail::piecesRuleOutASCII(bytesOf("xorgconf"), 2, bytesOf(std::string(129, 'z')))); // too long
}

// The one-pass verdict of ranking is that of the class-bitmask table followed by the pieces test, on random
// texts of both cases around the one-pass limits (16 and 128 bytes), some with a byte of 0x80 or above; by the
// tagging pass where the processor has it, and by the plain one. The tagging pass also runs the pieces test past
// 128 bytes and on texts that hold every class: a text it rules out on that account, or finds without a stretch,
// has no stretch within the budget, and on short texts its finding is the pieces test of the bitsets.
TEST(RawPieces, RankingVerdictEqualsTheSeparateTests)
{
    std::mt19937 rng(11);
    const std::string alphabet = "abcxyzABCXYZ019_/.-";
    int64_t longRuledOut = 0;
    int64_t withoutStretch = 0;
    for (int round = 0; round < 12000; ++round) {
        const bool shuffles = round < 6000;
        detail::useByteShuffles(shuffles);
        std::string query(3 + rng() % 8, 'a');
        for (auto& ch : query)
            ch = "abcxyz019_/."[rng() % 12];
        const int64_t budget = round % 3;
        const int64_t tolerance = (round / 3) % 3;
        const uint64_t queryMask = computeCharBitmask(bytesOf(query));
        // Every fourth text may be long, and is mostly separators, so that pieces are rare in it.
        const bool sparse = round % 4 == 0;
        std::string text(rng() % (sparse ? 300 : 140), 'a');
        for (auto& ch : text)
            ch = !sparse || rng() % 6 == 0 ? alphabet[rng() % alphabet.size()] : "/.-"[rng() % 3];
        if (round % 7 == 0 && !text.empty())
            text[rng() % text.size()] = char(0xC3);

        const auto [mask, isASCII] = computeCharBitmaskWithASCIICheck(bytesOf(text));
        const uint64_t missing = queryMask & ~mask;
        bool ruledOut = std::popcount(missing) > tolerance;
        if (!ruledOut && isASCII && missing != 0)
            ruledOut = detail::piecesRuleOutASCII(bytesOf(query), budget, bytesOf(text));

        const auto verdict = detail::rankingPrefilter(bytesOf(query), queryMask, tolerance, budget, bytesOf(text));
        const std::string low = lowered(text);
        EditDistanceState state(static_cast<int64_t>(query.size()));
        const bool holdsStretch = substringEditDistance(bytesOf(query), bytesOf(low), state, budget).has_value();
        if (verdict.ruledOut != ruledOut) {
            ASSERT_TRUE(shuffles && text.size() > 128 && verdict.ruledOut && isASCII && missing != 0)
                << query << " / " << text << " budget " << budget;
            ASSERT_FALSE(holdsStretch) << query << " / " << text << " budget " << budget;
            ++longRuledOut;
            continue;
        }
        if (ruledOut)
            continue;
        ASSERT_EQ(verdict.isASCII, isASCII) << query << " / " << text;
        if (verdict.stretch == detail::Stretch::none) {
            ASSERT_FALSE(holdsStretch) << query << " / " << text << " budget " << budget;
            ++withoutStretch;
        }
        if (verdict.stretch != detail::Stretch::unknown && text.size() <= 128) {
            const detail::TextBitsets bits(bytesOf(query), bytesOf(low));
            ASSERT_EQ(verdict.stretch == detail::Stretch::possible, bits.mayHoldStretchWithin(budget))
                << query << " / " << text << " budget " << budget;
        }
    }
    detail::useByteShuffles(true);
    if (detail::byteShufflesAvailable()) {
        EXPECT_GT(longRuledOut, 20);
        EXPECT_GT(withoutStretch, 50);
    }
}
