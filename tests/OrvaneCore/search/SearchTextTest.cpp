/*
 * Checks how note text is prepared for search: pulled out of a note's blocks, split into sentence
 * pieces, and shortened to a snippet. Two parameterised suites run tables of inputs through the
 * splitter and the shortener, and two plain tests build BlockNoteFile values by hand for the
 * extractor, the last one passing its output on to the splitter. Lengths are counted in
 * user-perceived characters, so many inputs use emoji that take several UTF-16 units each.
 */
#include "search/SearchText.h"

#include <gtest/gtest.h>

#include "notes/BlockNoteFile.h"

namespace
{

// The count is of whole strings, not of UTF-16 units: repeated(kThumbs, 200) is 200 visible
// characters but 800 units.
QString repeated(const QString& character, int count)
{
    QString text;
    for (int i = 0; i < count; ++i)
        text += character;
    return text;
}

// The text sits two levels down, in an object inside the "content" array, so extraction has to
// descend to find it. The two "type" strings on the way must not turn up in the extracted text.
JSONValue paragraph(const QString& text)
{
    return JSONValue::object({
        { QStringLiteral("type"), JSONValue::string(QStringLiteral("paragraph")) },
        { QStringLiteral("content"),
            JSONValue::array({ JSONValue::object({
                { QStringLiteral("type"), JSONValue::string(QStringLiteral("text")) },
                { QStringLiteral("text"), JSONValue::string(text) },
            }) }) },
    });
}

struct SplitCase
{
    // Becomes the test's name suffix, so it must be unique within the table and hold only ASCII
    // letters, digits or underscores, as GoogleTest requires.
    const char* name;
    QString text;
    QStringList pieces;
};

class SentenceSplitting : public testing::TestWithParam<SplitCase>
{ };

TEST_P(SentenceSplitting, CutsAsTheRulesSay)
{
    EXPECT_EQ(SearchText::splitIntoSentences(GetParam().text), GetParam().pieces);
}

// 450 characters, each an emoji with a skin-tone modifier (two code points, four UTF-16 units).
const QString kThumbs = QStringLiteral("\U0001F44D\U0001F3FD");

// A text that yields a single sentence comes back untouched, so "Buy milk." keeps its period,
// while splitting "Buy milk. Call Ann." drops both periods and the space. A text of nothing but
// breaks also comes back whole, outer spaces included. The 450 emoji are 1800 UTF-16 units, yet
// they are cut as 200, 200 and 50 characters, with no emoji torn apart.
INSTANTIATE_TEST_SUITE_P(Notes, SentenceSplitting,
    testing::Values(SplitCase { "Empty", QString(), {} },
        SplitCase { "OneSentenceKeepsItsPeriod", QStringLiteral("Buy milk."), { QStringLiteral("Buy milk.") } },
        SplitCase { "TwoSentencesLoseTheirPeriodsAndTheSpace", QStringLiteral("Buy milk. Call Ann."),
            { QStringLiteral("Buy milk"), QStringLiteral("Call Ann") } },
        SplitCase { "AllFourBreaksAndTabsTrimmed", QStringLiteral("a!\tb?\nc . d"),
            { QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d") } },
        SplitCase { "CrLfBreaksAsLfDoes", QStringLiteral("First line\r\nSecond line"),
            { QStringLiteral("First line"), QStringLiteral("Second line") } },
        SplitCase { "CrLfAfterAPeriodLeavesNoBreakInThePiece", QStringLiteral("Buy milk.\r\nCall Ann."),
            { QStringLiteral("Buy milk"), QStringLiteral("Call Ann") } },
        SplitCase { "LfAndCrLfMixed", QStringLiteral("a\nb\r\nc"),
            { QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c") } },
        SplitCase { "OnlyBreaksGiveTheWholeText", QStringLiteral(" ... "), { QStringLiteral(" ... ") } },
        SplitCase { "Long450In200s", repeated(QStringLiteral("x"), 450),
            { repeated(QStringLiteral("x"), 200), repeated(QStringLiteral("x"), 200),
                repeated(QStringLiteral("x"), 50) } },
        SplitCase { "Short150Whole", repeated(QStringLiteral("x"), 150), { repeated(QStringLiteral("x"), 150) } },
        SplitCase { "LongEmojiCountsCharacters", repeated(kThumbs, 450),
            { repeated(kThumbs, 200), repeated(kThumbs, 200), repeated(kThumbs, 50) } }),
    [](const auto& info) { return std::string(info.param.name); });

struct SnippetCase
{
    const char* name;
    QStringList characters; // one user-perceived character each
    qsizetype limit;
    bool shortened;
};

class Snippets : public testing::TestWithParam<SnippetCase>
{ };

TEST_P(Snippets, KeepTheLimitInCharacters)
{
    const SnippetCase& c = GetParam();
    const QString text = c.characters.join(QString());
    // The dots come on top of the limit: 141 characters at a limit of 140 give the first 140 plus
    // "...", not 137 plus the dots.
    const QString expected = c.shortened ? c.characters.mid(0, c.limit).join(QString()) + QStringLiteral("...") : text;
    EXPECT_EQ(SearchText::shortened(text, c.limit), expected);
}

// Characters of several UTF-16 units: a skin-toned emoji, a family joined by zero-width joiners, a flag, an "e"
// with a combining accent.
QStringList mixed(int count)
{
    // One round of the five kinds takes 4 + 8 + 4 + 2 + 1 = 19 UTF-16 units, so mixed(140) is 28
    // rounds or 532 units and must still count as 140. The flag is followed by a letter because
    // two flags side by side would make the character boundaries harder to tell.
    const QStringList kinds { QStringLiteral("\U0001F44D\U0001F3FD"),
        QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467"), QStringLiteral("\U0001F1E9\U0001F1EA"),
        QStringLiteral("e\u0301"), QStringLiteral("a") };
    QStringList characters;
    for (int i = 0; i < count; ++i)
        characters.append(kinds[i % kinds.size()]);
    return characters;
}

QStringList plain(int count)
{
    QStringList characters;
    for (int i = 0; i < count; ++i)
        characters.append(QString(QChar(u'a' + i % 26)));
    return characters;
}

INSTANTIATE_TEST_SUITE_P(Limits, Snippets,
    testing::Values(SnippetCase { "Note140IsWhole", plain(140), 140, false },
        SnippetCase { "Note141IsCut", plain(141), 140, true },
        SnippetCase { "Note140EmojiIsWhole", mixed(140), 140, false },
        SnippetCase { "Note141EmojiIsCut", mixed(141), 140, true },
        SnippetCase { "Line120EmojiIsWhole", mixed(120), 120, false },
        SnippetCase { "Line121EmojiIsCut", mixed(121), 120, true }),
    [](const auto& info) { return std::string(info.param.name); });

// Parts are joined by one space. The " \t " paragraph is dropped as blank, but "\n" is kept as a
// part of its own, which gives the " \n " in the expected text. The block's own text comes before
// its child's, although "children" is listed first in the object.
TEST(NoteText, TitleFirstThenEveryTextKeyButBlankOnes)
{
    BlockNoteFile file { 1, QStringLiteral("Plan"), {} };
    file.blocks.push_back(paragraph(QStringLiteral("first")));
    file.blocks.push_back(paragraph(QStringLiteral(" \t ")));
    file.blocks.push_back(paragraph(QStringLiteral("\n")));
    // Nested children and table cells count; other keys' strings do not.
    file.blocks.push_back(JSONValue::object({
        { QStringLiteral("id"), JSONValue::string(QStringLiteral("id-text-not-searched")) },
        { QStringLiteral("props"),
            JSONValue::object({ { QStringLiteral("url"), JSONValue::string(QStringLiteral("http://x")) } }) },
        { QStringLiteral("children"), JSONValue::array({ paragraph(QStringLiteral("child")) }) },
        { QStringLiteral("text"), JSONValue::string(QStringLiteral("own")) },
    }));
    EXPECT_EQ(SearchText::extractText(file, QStringLiteral("Plan")), QStringLiteral("Plan first \n own child"));
}

// Only a space joins title and body, so a title without a period runs into the first sentence:
// "Budget Numbers are in. Review Friday." splits after "in", not after "Budget".
TEST(NoteText, TitleWithoutEndMarkJoinsTheFirstBlock)
{
    BlockNoteFile file { 1, QStringLiteral("Budget"), { paragraph(QStringLiteral("Numbers are in. Review Friday.")) } };
    EXPECT_EQ(SearchText::splitIntoSentences(SearchText::extractText(file, QStringLiteral("Budget"))),
        (QStringList { QStringLiteral("Budget Numbers are in"), QStringLiteral("Review Friday") }));
}

} // namespace
