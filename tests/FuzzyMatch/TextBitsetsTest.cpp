#include "detail/TextBitsets.h"

#include "EditDistance.h"
#include "PreFilters.h"
#include "TestBytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

using namespace fuzzymatch;
using fuzzymatch::test::bytesOf;

// The bitset answers equal a plain search and a plain greedy walk on random texts of every length up to the
// limit, with bytes of every value (0 included, which the padding must never match).
TEST(TextBitsets, MatchPlainSearchAndWalk)
{
    std::mt19937 rng(23);
    for (int round = 0; round < 4000; ++round) {
        const int letters = 2 + round % 5;
        auto draw = [&] {
            return round % 7 == 0 ? char(rng() % 256) : char(round % 3 == 0 ? rng() % letters : 'a' + rng() % letters);
        };
        std::string query(1 + rng() % (round % 10 == 0 ? 63 : 8), 'a');
        std::string text(rng() % 129, 'a');
        for (auto& ch : query)
            ch = draw();
        for (auto& ch : text)
            ch = draw();
        // Read straight from a block whose bytes past the text are query bytes: they must never count.
        std::string block = text + std::string(128 - text.size(), query[0]);
        const detail::TextBitsets bits(bytesOf(query), bytesOf(block).first(text.size()), block.size());
        EXPECT_EQ(bits.contains(), text.find(query) != std::string::npos) << query << " / " << text;
        int64_t end = -1;
        for (size_t i = 0, k = 0; i < text.size(); ++i) {
            if (text[i] == query[k] && ++k == query.size()) {
                end = static_cast<int64_t>(i);
                break;
            }
        }
        EXPECT_EQ(bits.subsequenceEnd(), end) << query << " / " << text;
    }
}

TEST(TextBitsets, PiecesSurviveEveryKindOfEdit)
{
    auto may = [](std::string_view query, std::string_view text, int64_t budget) {
        return detail::TextBitsets(bytesOf(query), bytesOf(text)).mayHoldStretchWithin(budget);
    };
    // abcdef with budget 1 is cut into abc and ef around the skipped d.
    EXPECT_TRUE(may("abcdef", "xxabdcefxx", 1)); // one swap across the skipped byte
    EXPECT_TRUE(may("abcdef", "abcxdef", 1)); // one insertion
    EXPECT_TRUE(may("abcdef", "abxdef", 1)); // one substitution
    EXPECT_TRUE(may("abcdef", "bacdef", 1)); // one swap inside a piece
    EXPECT_FALSE(may("abcdef", "bacdfe", 1)); // two swaps: two edits
    EXPECT_FALSE(may("abcdef", "", 1));
    EXPECT_TRUE(may("ab", "zz", 1)); // too short to cut: never rules out
    // Only pieces that end inside the first bytes count when the stretch must lie there.
    const detail::TextBitsets late(bytesOf("abcdef"), bytesOf("zzzzzzabcdef"));
    EXPECT_FALSE(late.mayHoldStretchWithin(1, 7));
    EXPECT_FALSE(late.mayHoldStretchWithin(1, 8)); // abc ends at byte 9, ef at byte 12
    EXPECT_FALSE(late.mayHoldStretchWithin(1, 9)); // but the cut abcd, e, f has no piece there
    EXPECT_TRUE(late.mayHoldStretchWithin(1, 11));
    EXPECT_TRUE(late.mayHoldStretchWithin(1));
}

// The window count from the bitsets gives exactly the answer of the count over the bytes, over whole texts and
// over their first bytes, for queries with many repeats, texts shorter and longer than a window, every budget it
// takes.
TEST(TextBitsets, WindowCountEqualsTheCountOverTheBytes)
{
    std::mt19937 rng(31);
    int64_t allowed = 0;
    int64_t refused = 0;
    int64_t narrowed = 0;
    for (int round = 0; round < 20000; ++round) {
        const int letters = 1 + round % 6;
        std::string query(1 + rng() % (round % 8 == 0 ? 63 : 12), 'a');
        std::string text(rng() % 129, 'a');
        for (auto& ch : query)
            ch = char('a' + rng() % letters);
        for (auto& ch : text)
            ch = char('a' + rng() % (letters + 1));
        const int64_t budget = static_cast<int64_t>(rng() % (detail::TextBitsets::kMaxWindowBudget + 2)) - 1;
        const detail::TextBitsets bits(bytesOf(query), bytesOf(text));
        const bool expected = mayHoldStretchWithin(bytesOf(query), bytesOf(text), budget);
        detail::TextBitsets::Span where;
        ASSERT_EQ(bits.windowCountAllows(budget, detail::TextBitsets::kMaxText, &where), expected)
            << query << " / " << text << " budget " << budget;
        (expected ? allowed : refused) += 1;
        // Every stretch within the budget lies in the part the windows that hold enough cover.
        if (expected && !text.empty() && budget >= 0) {
            ASSERT_LE(where.first, where.end);
            ASSERT_LE(where.end, text.size());
            EditDistanceState state(static_cast<int64_t>(query.size()));
            const auto whole = substringEditDistance(bytesOf(query), bytesOf(text), state, budget);
            const auto part = where.end > where.first ? substringEditDistance(bytesOf(query),
                                  bytesOf(text).subspan(where.first, where.end - where.first), state, budget)
                                                      : std::nullopt;
            ASSERT_EQ(part, whole) << query << " / " << text << " budget " << budget;
            narrowed += where.end - where.first < text.size();
        }
        const size_t within = rng() % (text.size() + 2);
        const auto head = bytesOf(text).first(std::min(within, text.size()));
        ASSERT_EQ(bits.windowCountAllows(budget, within), mayHoldStretchWithin(bytesOf(query), head, budget))
            << query << " / " << text << " budget " << budget << " within " << within;
    }
    EXPECT_GT(allowed, 2000);
    EXPECT_GT(refused, 2000);
    EXPECT_GT(narrowed, 500);
}
