/*
 * Checks that Graphemes::first and Graphemes::count divide text by what a reader sees as one
 * character, not by QChar. Each row gives one text to both, so the prefix and the total must rest
 * on the same boundaries.
 */
#include <gtest/gtest.h>

#include "base/Graphemes.h"

namespace
{

struct GraphemeCase
{
    const char* name;
    QString text;
    int take;
    QString first;
    int count;
};

void PrintTo(const GraphemeCase& c, std::ostream* out)
{
    *out << c.name;
}

// Three surrogate pairs and two U+200D joiners: 8 QChars that must count as one.
const QString kFamily = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467"); // man, woman, girl
const QString kFrance = QStringLiteral("\U0001F1EB\U0001F1F7"); // regional indicators F and R
const QString kCafe = QStringLiteral("cafe\u0301"); // e and a combining acute accent
const QString kThumbTone = QStringLiteral("\U0001F44D\U0001F3FD"); // thumbs up with a skin tone
const QString kRainbowFlag = QStringLiteral("\U0001F3F3\uFE0F\u200D\U0001F308");

class GraphemeTable : public testing::TestWithParam<GraphemeCase>
{ };

TEST_P(GraphemeTable, FirstAndCount)
{
    const GraphemeCase& c = GetParam();
    // QString equality holds between null and empty, so a row expecting QString() accepts either.
    EXPECT_EQ(Graphemes::first(c.text, c.take), c.first);
    EXPECT_EQ(Graphemes::count(c.text), c.count);
}

// Six regional indicators in a row pair up from the start, so they count 3, and taking 2 ends
// after the fourth. kCafe + u'!' is 6 QChars but 5 graphemes: taking 4 keeps the accent with its
// e. Asking for zero or fewer takes nothing.
INSTANTIATE_TEST_SUITE_P(Texts, GraphemeTable,
    testing::Values(GraphemeCase { "Ascii", QStringLiteral("hello"), 3, QStringLiteral("hel"), 5 },
        GraphemeCase { "FewerThanAsked", QStringLiteral("hi"), 5, QStringLiteral("hi"), 2 },
        GraphemeCase { "ExactlyAsMany", QStringLiteral("hi"), 2, QStringLiteral("hi"), 2 },
        GraphemeCase { "NoneAsked", QStringLiteral("hi"), 0, QString(), 2 },
        GraphemeCase { "NegativeAsked", QStringLiteral("hi"), -1, QString(), 2 },
        GraphemeCase { "Empty", QString(), 3, QString(), 0 },
        GraphemeCase { "ZwjFamilyIsOne", kFamily + kFamily + u'x', 1, kFamily, 3 },
        GraphemeCase { "ZwjFlagIsOne", kRainbowFlag + u'x', 1, kRainbowFlag, 2 },
        GraphemeCase { "SkinToneStaysWithItsEmoji", kThumbTone + kThumbTone, 1, kThumbTone, 2 },
        GraphemeCase { "RegionalIndicatorPairIsOneFlag", kFrance + kFrance + kFrance, 2, kFrance + kFrance, 3 },
        GraphemeCase { "CombiningMarkStaysWithItsLetter", kCafe + u'!', 4, kCafe, 5 },
        GraphemeCase { "CrLfIsOne", QStringLiteral("a\r\nb"), 2, QStringLiteral("a\r\n"), 3 },
        GraphemeCase { "SurrogatePairIsOne", QStringLiteral("\U0001F600x"), 1, QStringLiteral("\U0001F600"), 2 }),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
