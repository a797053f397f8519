/*
 * Pins how match kinds, scored matches and ranked results compare, hash, print and pass through
 * JSON. A result wraps a candidate string and a scored match, which in turn holds a score and a
 * kind, so the tests build up in that order. Ordering looks at the score alone while equality also
 * looks at the kind, and ranking has its own comparison that copes with NaN.
 */
#include "MatchResult.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace fuzzymatch;

TEST(MatchKind, TextAndJson)
{
    for (const auto kind : kAllMatchKinds) {
        const auto decoded = matchKindFromJson(matchKindToJson(kind));
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded.value(), kind);
    }
    EXPECT_EQ(matchKindToJson(MatchKind::exact), R"({"exact":{}})");
    // The object under the kind's key may hold members; they are ignored. Unknown keys beside it
    // are ignored too, as the next check shows.
    EXPECT_EQ(matchKindFromJson(R"({"substring": {"x": 1}})").value(), MatchKind::substring);
    EXPECT_EQ(matchKindFromJson(R"({"exact": {}, "other": 3})").value(), MatchKind::exact);
    // Exactly one known key is needed. These hold none, two, and none again, since "Exact" differs
    // in case from the known key.
    for (const char* bad : { "{}", R"({"exact": {}, "prefix": {}})", R"({"Exact": {}})" }) {
        const auto error = matchKindFromJson(bad).error();
        EXPECT_EQ(error.kind, DecodingError::Kind::typeMismatch) << bad;
        EXPECT_EQ(error.debugDescription, "Invalid number of keys found, expected one.") << bad;
    }
    const auto notObject = matchKindFromJson(R"({"exact": true})").error();
    EXPECT_EQ(notObject.kind, DecodingError::Kind::typeMismatch);
    EXPECT_EQ(notObject.key(), "exact");
}

TEST(ScoredMatch, OrderEqualityAndText)
{
    // Equal scores with different kinds are tied in order yet unequal, so a tie under < must not
    // be read as equality.
    const ScoredMatch a { 0.5, MatchKind::exact }, b { 0.5, MatchKind::alignment };
    EXPECT_FALSE(a < b);
    EXPECT_FALSE(b < a);
    EXPECT_TRUE(a <= b && a >= b);
    EXPECT_FALSE(a == b);
    const ScoredMatch negZero { -0.0, MatchKind::prefix }, zero { 0.0, MatchKind::prefix };
    EXPECT_EQ(negZero, zero);
    // Equal values must hash alike, so the hash cannot be taken from the raw bits of the score,
    // which differ between the two zeros.
    EXPECT_EQ(negZero.hash(), zero.hash());
    EXPECT_EQ((ScoredMatch { 0.85, MatchKind::prefix }).debugDescription(), "ScoredMatch(score: 0.85, kind: prefix)");
    EXPECT_EQ((ScoredMatch { 1.0, MatchKind::exact }).debugDescription(), "ScoredMatch(score: 1.0, kind: exact)");
    // Scores print with as many digits as they need: 0.85 stays short, while a third takes
    // sixteen.
    EXPECT_EQ((ScoredMatch { 1.0 / 3, MatchKind::acronym }).debugDescription(),
        "ScoredMatch(score: 0.3333333333333333, kind: acronym)");
    EXPECT_FALSE(ScoredMatch::fromJson(R"({"kind": {"exact": {}}})"));
    EXPECT_EQ(ScoredMatch::fromJson(R"({"score": 0.5, "kind": {"prefix": {}}, "x": 1})").value(),
        (ScoredMatch { 0.5, MatchKind::prefix }));
}

TEST(MatchResult, EqualityTextAndJson)
{
    // The quotes inside the candidate appear unescaped in the debug text, but must survive the
    // JSON round trip below.
    const MatchResult r { "say \"hi\"", { 0.85, MatchKind::prefix } };
    EXPECT_EQ(
        r.debugDescription(), "MatchResult(candidate: \"say \"hi\"\", match: ScoredMatch(score: 0.85, kind: prefix))");
    const auto decoded = MatchResult::fromJson(r.toJson());
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded.value(), r);

    // Canonically equivalent candidates are equal and hash alike.
    const MatchResult precomposed { "caf\xC3\xA9", { 0.5, MatchKind::substring } };
    // Five bytes above against six here: an e followed by the combining acute accent U+0301.
    // Comparing or hashing raw bytes would tell them apart.
    const MatchResult decomposed { "cafe\xCC\x81", { 0.5, MatchKind::substring } };
    EXPECT_EQ(precomposed, decomposed);
    EXPECT_EQ(precomposed.hash(), decomposed.hash());
    EXPECT_NE(precomposed, (MatchResult { "cafe", { 0.5, MatchKind::substring } }));
}

// Sorting needs a comparison in which nothing precedes itself. A plain greater-than would leave
// NaN tied with every score, so 0.9 and 0.1 would both tie with it but not with each other;
// placing NaN after all numbers avoids that.
TEST(MatchResult, RankingIsAStrictWeakOrderWithNaNLast)
{
    const double nan = std::nan("");
    EXPECT_FALSE(rankedBefore(nan, nan));
    EXPECT_FALSE(rankedBefore(nan, 0.1));
    EXPECT_TRUE(rankedBefore(0.1, nan));
    EXPECT_TRUE(rankedBefore(0.9, 0.1));
    EXPECT_FALSE(rankedBefore(0.5, 0.5));
}
