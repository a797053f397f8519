/*
 * Checks the results list from its pure functions up to real clicks and drawn pixels: splitting a
 * query and marking its terms, score levels, grouping into sections, cutting text to fit a row,
 * and the banner that leads back. The view tests share a shown view, fill it with setResults(),
 * then read its model, labels, signals or image. The table tests call their functions directly and
 * need no window.
 */
#include <QImage>
#include <QLabel>
#include <QListView>
#include <QSignalSpy>
#include <QTest>
#include <QTextLayout>

#include <gtest/gtest.h>

#include "ManualClock.h"
#include "SearchResultsFixture.h"
#include "common/AppTestSupport.h"
#include "search/BackToSearchBanner.h"
#include "search/SearchHighlight.h"
#include "search/SearchMatchIndicator.h"
#include "search/SearchResultDelegate.h"
#include "search/SearchResultsModel.h"
#include "search/SearchResultsView.h"

using searchtest::noteResult;
using searchtest::transcriptResult;
using Range = SearchHighlight::Range;

struct HighlightCase
{
    const char* name;
    QString text;
    QString query;
    // Start and length pairs, ordered by the query's terms first and not by position in the text.
    QList<Range> ranges;
};

class SearchHighlightTable : public testing::TestWithParam<HighlightCase>
{ };

TEST_P(SearchHighlightTable, MarksEachTermsOccurrencesWithoutOverlap)
{
    EXPECT_EQ(
        SearchHighlight::highlightRanges(GetParam().text, SearchHighlight::terms(GetParam().query)), GetParam().ranges);
}

// In "aaaa" the search goes on after the end of a match, so "aa" is found at 0 and 2 but not at 1.
// For "alpha beta" the query names beta first, so its range at 6 comes before alpha's at 0. The
// query with a tab stays one term, so the lone "a" at position 4 is not marked.
INSTANTIATE_TEST_SUITE_P(Cases, SearchHighlightTable,
    testing::Values(HighlightCase { "TwoLettersInFour", u"aaaa"_s, u"aa"_s, { { 0, 2 }, { 2, 2 } } },
        HighlightCase { "ThreeCapitalisations", u"Plan plan PLAN"_s, u"plan"_s, { { 0, 4 }, { 5, 4 }, { 10, 4 } } },
        HighlightCase { "TwoSpacesGiveTwoTerms", u"alpha beta"_s, u"beta  alpha"_s, { { 6, 4 }, { 0, 5 } } },
        HighlightCase { "SpacesOnlyGiveNone", u"a b"_s, u"   "_s, {} },
        HighlightCase { "EmptyTextGivesNone", QString(), u"a"_s, {} },
        HighlightCase { "TabsDoNotSplit", u"a\tb a"_s, u"a\tb"_s, { { 0, 3 } } }),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SearchHighlight, TermsAreLowerCasedAndSplitAtSpacesOnly)
{
    EXPECT_EQ(SearchHighlight::terms(u"  Foo  BAR "_s), (QStringList { u"foo"_s, u"bar"_s }));
    EXPECT_TRUE(SearchHighlight::terms(u"   "_s).isEmpty());
}

TEST(SearchMatchIndicator, LevelsAndTooltip)
{
    // Scores on both sides of each threshold: 0.9, 0.7 and 0.5 still belong to the higher level,
    // and 0.01 less gives the next one down. Level 1 is the floor, even for a negative score.
    const std::vector<std::pair<double, int>> levels { { 1.0, 4 }, { 0.9, 4 }, { 0.89, 3 }, { 0.7, 3 }, { 0.69, 2 },
        { 0.5, 2 }, { 0.49, 1 }, { 0, 1 }, { -1, 1 } };
    for (const auto& [score, level] : levels)
        EXPECT_EQ(SearchMatchIndicator::level(score), level) << score;
    EXPECT_EQ(SearchMatchIndicator::tooltip(0.87), u"Match: 87%"_s);
}

class SearchResultsViewTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // The row rectangles that tests click and grab follow from this size.
        m_view.resize(600, 500);
        m_view.show();
        // A fatal failure in SetUp makes gtest skip the test body, so no test clicks or grabs a
        // window that is not on screen.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_view));
    }
    /// The rows as "section <title> <count>", "divider" or "result <title>".
    QStringList rows() const
    {
        QStringList out;
        const SearchResultsModel& model = *m_view.model();
        for (int row = 0; row < model.rowCount(); ++row) {
            const QModelIndex index = model.index(row);
            switch (model.rowKind(row)) {
            case SearchResultsModel::RowKind::section:
                // The count has a role of its own; the display text is just the section's name.
                out << u"section %1 %2"_s.arg(index.data().toString())
                           .arg(index.data(SearchResultsModel::kSectionCountRole).toInt());
                break;
            case SearchResultsModel::RowKind::divider:
                out << u"divider"_s;
                break;
            case SearchResultsModel::RowKind::result:
                out << u"result "_s + index.data().toString();
                break;
            }
        }
        return out;
    }

    // Declared before the view that is built with it, so it is also destroyed after the view.
    ManualClock m_clock;
    SearchResultsView m_view { m_clock };
};

TEST_F(SearchResultsViewTest, HeaderShowsTheUntrimmedQueryAndTheCount)
{
    m_view.setResults({ noteResult(u"a"_s), transcriptResult(u"m"_s), noteResult(u"b"_s) }, u" plan "_s);
    EXPECT_EQ(m_view.titleLabel()->text(), u"Results for \" plan \""_s);
    EXPECT_EQ(m_view.countLabel()->text(), u"3 found"_s);
    EXPECT_FALSE(m_view.showsEmptyState());
}

struct SectionCase
{
    const char* name;
    QList<SearchResult> results;
    QStringList rows;
};

class SearchResultsSections : public SearchResultsViewTest, public testing::WithParamInterface<SectionCase>
{ };

TEST_P(SearchResultsSections, GroupsNotesThenTranscriptsWithADividerOnlyBetweenThem)
{
    // The query "x" occurs in none of the titles: the view lists the results it is given and does
    // not filter them again.
    m_view.setResults(GetParam().results, u"x"_s);
    EXPECT_EQ(rows(), GetParam().rows);
}

// In "Both" the input order is t1, n1, t2. The note moves ahead of the transcripts, while t1 and
// t2 keep their order between themselves.
INSTANTIATE_TEST_SUITE_P(Cases, SearchResultsSections,
    testing::Values(SectionCase { "NotesOnly", { noteResult(u"n1"_s), noteResult(u"n2"_s) },
                        { u"section Notes 2"_s, u"result n1"_s, u"result n2"_s } },
        SectionCase {
            "TranscriptsOnly", { transcriptResult(u"t1"_s) }, { u"section Meeting Transcripts 1"_s, u"result t1"_s } },
        SectionCase { "Both", { transcriptResult(u"t1"_s), noteResult(u"n1"_s), transcriptResult(u"t2"_s) },
            { u"section Notes 1"_s, u"result n1"_s, u"divider"_s, u"section Meeting Transcripts 2"_s, u"result t1"_s,
                u"result t2"_s } }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SearchResultsViewTest, NoResultsShowTheEmptyStateAndNoSection)
{
    m_view.setResults({}, u"zzz"_s);
    EXPECT_EQ(m_view.countLabel()->text(), u"0 found"_s);
    EXPECT_TRUE(m_view.showsEmptyState());
    EXPECT_TRUE(rows().isEmpty());
    QStringList texts;
    // Hidden labels are left out, since a text that exists but is not shown would prove nothing.
    // This relies on SetUp having shown the view.
    for (QLabel* label : m_view.findChildren<QLabel*>())
        if (label->isVisible())
            texts << label->text();
    EXPECT_TRUE(texts.contains(u"No results found"_s));
    EXPECT_TRUE(texts.contains(u"Try different keywords or check spelling"_s));
}

TEST_F(SearchResultsViewTest, AClickOnTheEmptyMiddleOfARowOpensIt)
{
    const SearchResult note = noteResult(u"n"_s);
    const SearchResult transcript = transcriptResult(u"t"_s);
    m_view.setResults({ note, transcript }, u"n"_s);
    QSignalSpy notes(&m_view, &SearchResultsView::noteSelected);
    QSignalSpy transcripts(&m_view, &SearchResultsView::transcriptSelected);
    QListView* list = m_view.list();
    auto clickMiddle = [list](int row) {
        // visualRect() gives viewport coordinates, so the click below goes to the viewport and not
        // to the list.
        const QRect rect = list->visualRect(list->model()->index(row, 0));
        // Taken from the delegate's own geometry, 40 pixels left of the indicator and far from the
        // one-letter title, so the click meets no text.
        const QPoint middle(int(SearchResultDelegate::indicatorRect(rect).left()) - 40, rect.center().y());
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, middle);
    };
    clickMiddle(1);
    // Fatal, because the next line indexes into the recorded signals.
    ASSERT_EQ(notes.size(), 1);
    EXPECT_EQ(notes[0][0].toUrl(), note.kind.url);
    clickMiddle(4); // after the header, the note, the divider and the second header
    ASSERT_EQ(transcripts.size(), 1);
    EXPECT_EQ(transcripts[0][1].toUuid(), transcript.kind.entryID);
    // A section header opens nothing.
    clickMiddle(0);
    EXPECT_EQ(notes.size() + transcripts.size(), 2);
}

TEST_F(SearchResultsViewTest, AMarkupTitleIsDrawnAsItsCharacters)
{
    // The inked width of the title line: the tags' characters take far more room than a bold "x" alone.
    auto inkedWidth = [this](const QString& title) {
        // Neither title contains the query "q", so no highlight can add to the ink that is
        // measured.
        m_view.setResults({ noteResult(title) }, u"q"_s);
        QListView* list = m_view.list();
        const QRect row = list->visualRect(list->model()->index(1, 0));
        // Rounds outwards, so a fractional edge does not cut off part of a letter.
        const QRect titleRect = SearchResultDelegate::titleRect(row).toAlignedRect();
        const QImage image = list->viewport()->grab(titleRect).toImage();
        // The bottom right corner stands for the background, as the short titles do not reach it.
        const QColor background = image.pixelColor(image.width() - 1, image.height() - 1);
        // An empty span: the first inked pixel sets both ends. With no ink at all the result would
        // be negative.
        int left = image.width(), right = -1;
        // Comparing the absolute difference in lightness works for dark text on light and light on
        // dark, and a threshold of 60 leaves out faint smoothed edges.
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (qAbs(image.pixelColor(x, y).lightness() - background.lightness()) > 60) {
                    left = qMin(left, x);
                    right = qMax(right, x);
                }
        return right - left;
    };
    const int literal = inkedWidth(u"<b>x</b>"_s);
    const int plain = inkedWidth(u"x"_s);
    // As text the first title has eight characters against one. Read as markup it would be a
    // single bold letter, about as wide as the plain one.
    EXPECT_GT(literal, 4 * plain);
}

struct ShownTextCase
{
    const char* name;
    QString text;
    int maxLines;
    bool cut; // shown as its beginning and an ellipsis
};

class ShownText : public testing::TestWithParam<ShownTextCase>
{ };

// In a row 240 pixels wide: what is shown fits in the lines the row has, and a text that does not fit ends in an
// ellipsis after as much of its beginning as fits.
TEST_P(ShownText, FitsItsLinesAndEndsInAnEllipsisWhenCut)
{
    const ShownTextCase& c = GetParam();
    QFont font;
    // Set in pixels, not points, so the widths do not change with the screen's resolution.
    font.setPixelSize(11);
    constexpr qreal kWidth = 240;
    const QString shown = SearchResultDelegate::shownText(c.text, font, kWidth, c.maxLines);
    // Line feeds are shown as spaces, one for one, so the comparisons use a copy with the same
    // replacement.
    QString flat = c.text;
    flat.replace(u'\n', u' ');
    if (!c.cut) {
        EXPECT_EQ(shown, flat);
        return;
    }
    // Fatal, because the next check removes the last character on the assumption that it is the
    // ellipsis.
    ASSERT_TRUE(shown.endsWith(u'\u2026')) << qPrintable(shown);
    // Without the ellipsis and a space before it, the rest must be the beginning of the text, so a
    // cut in the middle fails.
    EXPECT_TRUE(flat.startsWith(shown.chopped(1).trimmed())) << qPrintable(shown);
    QTextLayout layout(shown, font);
    QTextOption option;
    // A single line is not wrapped, so a title that is too long shows up as a width above 240.
    // With two lines, breaks inside a word are allowed as well, which the run of 300 letters
    // needs.
    option.setWrapMode(c.maxLines == 1 ? QTextOption::NoWrap : QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    int lines = 0;
    qreal inked = 0;
    // An invalid line means the text is used up. The width must be set before the natural width is
    // read, since it decides how much text the line takes.
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(kWidth);
        EXPECT_LE(line.naturalTextWidth(), kWidth);
        inked += line.naturalTextWidth();
        ++lines;
    }
    layout.endLayout();
    EXPECT_LE(lines, c.maxLines);
    // Catches a cut that comes too early: one line must hold more than 168 pixels of text, two
    // lines more than 336 together.
    EXPECT_GT(inked, 0.7 * c.maxLines * kWidth) << "most of the room is used";
}

// Numbered words differ from each other, so a skipped or repeated word fails the prefix check.
// words(2) gives "budget0 budget1", and words(40) is 349 characters long.
QString words(int count)
{
    QStringList list;
    for (int i = 0; i < count; ++i)
        list << u"budget%1"_s.arg(i);
    return list.join(u' ');
}

INSTANTIATE_TEST_SUITE_P(Snippets, ShownText,
    testing::Values(ShownTextCase { "ShortSnippetIsWhole", u"The budget is in."_s, 2, false },
        ShownTextCase { "LineFeedsShowAsSpaces", u"First line\nsecond line"_s, 2, false },
        ShownTextCase { "LongSnippetEndsInAnEllipsis", words(40), 2, true },
        ShownTextCase { "OneLongWordEndsInAnEllipsis", QString(300, u'x'), 2, true },
        ShownTextCase { "LongTitleEndsInAnEllipsis", words(40), 1, true }),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BackToSearchBanner, ReadsBackToTheQueryAndTheWholeBandClicks)
{
    BackToSearchBanner banner(u"plan"_s);
    banner.resize(400, 28);
    banner.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&banner));
    EXPECT_EQ(banner.text(), u"Back to search results for \"plan\""_s);
    QSignalSpy clicks(&banner, &BackToSearchBanner::clicked);
    // Ten pixels from the right edge, to show that the band takes clicks far from where its text
    // begins.
    QTest::mouseClick(&banner, Qt::LeftButton, {}, QPoint(390, 14));
    // On the left a child widget may lie under the point and get the click first; it must still
    // count as one on the banner. Where there is no child, childAt() gives null and the banner is
    // clicked at its centre.
    QTest::mouseClick(banner.childAt(QPoint(30, 14)) ? banner.childAt(QPoint(30, 14)) : &banner, Qt::LeftButton);
    EXPECT_EQ(clicks.size(), 2);
}
