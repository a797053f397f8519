/*
 * Pins the text, equality and JSON behaviour of the matcher configuration types. Presets are
 * turned into debug text or JSON and compared with literal strings or decoded back. The failure
 * cases start from a preset's own JSON, change one member, and check which error kind and key come
 * out. The expected strings repeat preset values, so changing a preset's number means changing
 * them here too.
 */
#include "MatchConfig.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace fuzzymatch;

TEST(MatchConfig, DebugTexts)
{
    // Floating-point settings print with a fraction even when whole (substring: 1.0), while the
    // Smith-Waterman scores below are integers and print bare.
    EXPECT_EQ(EditDistanceConfig::defaultPreset().debugDescription(),
        "EditDistanceConfig(maxED: 2, longED: 3@13, prefix: 1.5, substring: 1.0, boundary: 0.1, consecutive: 0.05, "
        "gap: GapPenalty.affine(open: 0.03, extend: 0.005), firstMatch: 0.15@10, length: 0.003, acronym: 1.0)");
    EXPECT_EQ(SmithWatermanConfig::defaultPreset().debugDescription(),
        "SmithWatermanConfig(match: 16, gapStart: 3, gapExtend: 1, consecutive: 4, boundary: 8, whitespace: 10, "
        "delimiter: 9, camelCase: 5, firstChar: 2x, split: true)");
    // Inside a MatchConfig the algorithm prints in a shorter form: three of the ten Smith-Waterman
    // settings appear here, not the full text checked above.
    EXPECT_EQ(MatchConfig::smithWaterman().debugDescription(),
        "MatchConfig(minScore: 0.3, algorithm: MatchingAlgorithm.smithWaterman(match: 16, gapStart: 3, boundary: 8))");
    EXPECT_EQ(MatchConfig::editDistance().debugDescription(),
        "MatchConfig(minScore: 0.3, algorithm: MatchingAlgorithm.editDistance(maxED: 2, prefix: 1.5, gap: "
        "GapPenalty.affine(open: 0.03, extend: 0.005)))");
    EXPECT_EQ(GapPenalty::none().debugDescription(), "GapPenalty.none");
    EXPECT_EQ(GapPenalty::linear(1).debugDescription(), "GapPenalty.linear(perCharacter: 1.0)");
    // Asking for the settings of the algorithm that is not selected yields an empty result, not a
    // default preset.
    EXPECT_FALSE(MatchConfig::smithWaterman().editDistanceConfig());
    EXPECT_EQ(MatchConfig::smithWaterman().smithWatermanConfig(), SmithWatermanConfig::defaultPreset());
}

TEST(MatchConfig, Equality)
{
    EXPECT_NE(MatchConfig::editDistance(), MatchConfig::fzfAligned());
    // Both sides have a minimum score of 0.3, so the inequality must come from the algorithm
    // alone.
    MatchConfig other { 0.3, MatchConfig::smithWaterman().algorithm };
    EXPECT_NE(other, MatchConfig::editDistance());
    // Comparison follows floating-point rules, not bit patterns: the two zeros are equal, and NaN
    // differs even from itself.
    EXPECT_EQ(GapPenalty::linear(0.0), GapPenalty::linear(-0.0));
    EXPECT_NE(GapPenalty::linear(NAN), GapPenalty::linear(NAN));
    // A linear penalty of zero is still another case than none, so the case is compared as well as
    // the numbers.
    EXPECT_NE(GapPenalty::none(), GapPenalty::linear(0));
}

TEST(MatchConfig, PresetsRoundTripThroughJson)
{
    for (const auto* preset :
        { &MatchConfig::editDistance(), &MatchConfig::smithWaterman(), &MatchConfig::fzfAligned() }) {
        const auto decoded = MatchConfig::fromJson(preset->toJson());
        // The assertion stops the test before value() is called on a failed decode, and prints the
        // JSON that was refused.
        ASSERT_TRUE(decoded.hasValue()) << preset->toJson();
        EXPECT_EQ(decoded.value(), *preset);
    }
    for (const auto& gap : { GapPenalty::none(), GapPenalty::linear(0.25), GapPenalty::affine(0.03, 0.005) })
        EXPECT_EQ(GapPenalty::fromJson(gap.toJson()).value(), gap);
    EXPECT_EQ(GapPenalty::none().toJson(), R"({"type":"none"})");
    // A member that the chosen type does not use is ignored, so the stray "open" does no harm.
    EXPECT_EQ(GapPenalty::fromJson(R"({"type": "none", "open": 1})").value(), GapPenalty::none());
}

namespace
{
// Swaps the first occurrence of one JSON fragment for another. The fragment must be present: if
// find returns npos, replace throws std::out_of_range, so a change in how toJson spells a member
// stops the test instead of silently decoding unmodified JSON.
std::string replaced(std::string text, const std::string& from, const std::string& to)
{
    text.replace(text.find(from), from.size(), to);
    return text;
}
} // namespace

TEST(MatchConfig, DecodeFailures)
{
    using Kind = DecodingError::Kind;
    const std::string ed = EditDistanceConfig::defaultPreset().toJson();
    const std::string sw = SmithWatermanConfig::defaultPreset().toJson();
    struct Case
    {
        const char* name;
        std::string json;
        bool smithWaterman; // decode as SmithWatermanConfig, else as MatchingAlgorithm / EditDistanceConfig below
        int record; // 0 algorithm, 1 edit distance, 2 smith-waterman, 3 gap
        Kind kind;
        std::string key;
        std::string description;
    };
    // The kinds tell apart ways in which one member can be wrong: absent is keyNotFound, null is
    // valueNotFound, a quoted number is typeMismatch, and a number of the right type but an
    // unacceptable value is dataCorrupted. 4294967296 is 2 to the power 32, which would become 0
    // if cut to 32 bits, so it must be refused before narrowing.
    const Case cases[] = {
        { "unknownAlgorithm", R"({"type":"EditDistance","config":{}})", false, 0, Kind::dataCorrupted, "type",
            "Unknown MatchingAlgorithm type: EditDistance" },
        { "unknownGap", R"({"type":"quadratic"})", false, 3, Kind::dataCorrupted, "type",
            "Unknown GapPenalty type: quadratic" },
        { "missingAcronymWeight", replaced(ed, R"(,"acronymWeight":1.0)", ""), false, 1, Kind::keyNotFound, "", "" },
        { "fractionalInteger", replaced(ed, R"("maxEditDistance":2)", R"("maxEditDistance":2.5)"), false, 1,
            Kind::dataCorrupted, "maxEditDistance", "" },
        { "stringForNumber", replaced(ed, R"("prefixWeight":1.5)", R"("prefixWeight":"1.5")"), false, 1,
            Kind::typeMismatch, "prefixWeight", "" },
        { "nullValue", replaced(ed, R"("prefixWeight":1.5)", R"("prefixWeight":null)"), false, 1, Kind::valueNotFound,
            "prefixWeight", "" },
        { "notJson", "{", false, 1, Kind::dataCorrupted, "", "The given data was not valid JSON." },
        { "negativePenalty", replaced(sw, R"("penaltyGapStart":3)", R"("penaltyGapStart":-3)"), true, 2,
            Kind::dataCorrupted, "penaltyGapStart", "" },
        { "overflowingScores", replaced(sw, R"("bonusFirstCharMultiplier":2)", R"("bonusFirstCharMultiplier":100000)"),
            true, 2, Kind::dataCorrupted, "", "" },
        { "beyond32Bits", replaced(sw, R"("scoreMatch":16)", R"("scoreMatch":4294967296)"), true, 2,
            Kind::dataCorrupted, "scoreMatch", "" },
    };
    for (const auto& c : cases) {
        DecodingError error;
        // The record number picks the decoder, because each type has its own fromJson and the
        // error alone is common to them.
        if (c.record == 0)
            error = MatchingAlgorithm::fromJson(c.json).error();
        else if (c.record == 1)
            error = EditDistanceConfig::fromJson(c.json).error();
        else if (c.record == 2)
            error = SmithWatermanConfig::fromJson(c.json).error();
        else
            error = GapPenalty::fromJson(c.json).error();
        EXPECT_EQ(error.kind, c.kind) << c.name;
        EXPECT_EQ(error.key(), c.key) << c.name;
        // The wording is compared only where a case gives one; kind and key are compared for every
        // case.
        if (!c.description.empty()) {
            EXPECT_EQ(error.debugDescription, c.description) << c.name;
        }
    }
    // The table expects no key for a missing member, so the member's name has to be found in the
    // description instead.
    const auto missing = EditDistanceConfig::fromJson(replaced(ed, R"(,"acronymWeight":1.0)", "")).error();
    EXPECT_NE(missing.debugDescription.find("acronymWeight"), std::string::npos);
    // Whole numbers written as fractions are still integers.
    EXPECT_TRUE(EditDistanceConfig::fromJson(replaced(ed, R"("maxEditDistance":2)", R"("maxEditDistance":2.0)")));
}
