/*
 * Checks when a transcript segment counts as having real content and that its duration is plain
 * end minus start. The table covers blanks, punctuation, symbols, several scripts and emoji
 * sequences.
 */
#include "transcript/TaggedSegment.h"

#include <gtest/gtest.h>

namespace
{

struct ContentCase
{
    const char* name;
    const char16_t* text;
    bool substantial;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ContentCase. It makes failures print the row's name.
void PrintTo(const ContentCase& c, std::ostream* os)
{
    *os << c.name;
}

class SubstantialContent : public testing::TestWithParam<ContentCase>
{ };

TEST_P(SubstantialContent, FollowsLettersMarksAndNumbers)
{
    const auto& c = GetParam();
    TaggedSegment segment;
    segment.text = QString::fromUtf16(c.text);
    EXPECT_EQ(segment.hasSubstantialContent(), c.substantial) << segment.text.toStdString();
}

// The variation selector U+FE0F and the keycap U+20E3 are marks in Unicode, yet they give "#" or
// an emoji no content, while a lone U+0301 does count. The digit keycap passes because of its "1".
// The last row is a letter beyond U+FFFF, stored as two UTF-16 units, so it has to be read as one
// code point.
INSTANTIATE_TEST_SUITE_P(Texts, SubstantialContent,
    testing::Values(ContentCase { "Empty", u"", false }, ContentCase { "Spaces", u"   \t\n", false },
        ContentCase { "DotsAndQuestionMarks", u" ... ?? . ?", false },
        ContentCase { "Punctuation", u"-- !!, ; : \u2026 \u00bf\u201c\u201d", false },
        ContentCase { "Symbols", u"$ + = % \u20ac \u00a9", false }, ContentCase { "OneLatinLetter", u"  a  ", true },
        ContentCase { "OneDigit", u"...7", true }, ContentCase { "Cyrillic", u"\u0434\u0430", true },
        ContentCase { "Han", u"\u597d", true }, ContentCase { "Arabic", u"\u0645", true },
        ContentCase { "Devanagari", u"\u0915", true }, ContentCase { "ArabicIndicDigit", u"\u0663", true },
        ContentCase { "RomanNumeral", u"\u2163", true }, ContentCase { "Superscript", u"\u00b2", true },
        ContentCase { "LetterWithCombiningAccent", u"e\u0301", true },
        ContentCase { "LoneCombiningMark", u" \u0301 ", true },
        ContentCase { "EmojiAlone", u"\U0001F600\U0001F389", false },
        ContentCase { "EmojiWithVariationSelector", u"\u2764\uFE0F \U0001F44D\U0001F3FD", false },
        ContentCase { "EmojiFamilyWithJoiners", u"\U0001F468\u200D\U0001F469\u200D\U0001F467", false },
        ContentCase { "KeycapHash", u"#\uFE0F\u20E3", false }, ContentCase { "KeycapDigit", u"1\uFE0F\u20E3", true },
        ContentCase { "EmojiAndWord", u"\U0001F600 ok", true },
        ContentCase { "SupplementaryLetter", u"\U00010400", true }),
    [](const auto& info) { return std::string(info.param.name); });

// An end before the start gives a negative length, 10.0 - 12.5 = -2.5, and is not raised to zero.
TEST(TaggedSegment, DurationIsUnclamped)
{
    TaggedSegment segment;
    segment.start = 12.5;
    segment.end = 10.0;
    EXPECT_DOUBLE_EQ(segment.duration(), -2.5);
}

} // namespace
