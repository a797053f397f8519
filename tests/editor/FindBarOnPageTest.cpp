#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QToolButton>

#include "FindInPageFixture.h"
#include "search/InDocumentSearchBar.h"

namespace
{

// The main window's find bar over the built page of the find fixture ("note" three times), its callbacks going
// to the real coordinator's find scripts as the window routes them.
class FindBarOnPageTest : public FindInPageFixture
{
protected:
    void SetUp() override
    {
        setUpWithHighlights();
        if (IsSkipped() || HasFatalFailure())
            return;
        EditorFindPage* page = m_view->coordinator();
        m_bar = new InDocumentSearchBar(m_search,
            InDocumentSearchBar::Callbacks {
                .onQueryChanged = [page](const QString& query) { page->findInPage(query); },
                .onNext = [page] { page->findNext(); },
                .onPrevious = [page] { page->findPrevious(); },
                .onDismiss = [page] { page->clearFind(); },
            },
            m_view.get());
        m_bar->overlay();
        m_search.setActive(true);
    }

    /// Types the query into the bar and waits until the page answered the last keystroke's find.
    void type(const QString& query)
    {
        QTest::keyClicks(m_bar->field(), query);
        // The page runs scripts in order: once this one answered, every find before it has, and its count is queued.
        evaluate(QStringLiteral("true"));
        testsupport::drainEvents();
    }

    QVariant current() { return evaluate(QStringLiteral("window._orvaneFindIdx")); }

    bool pageHasFindGlobals()
    {
        return evaluate(QStringLiteral("'_orvaneFindRanges' in window || '_orvaneFindIdx' in window")).toBool();
    }

    InDocumentSearchBar* m_bar = nullptr; // a child of the view
};

TEST_F(FindBarOnPageTest, NextAndPreviousKeepTheCounterInStepWithThePage)
{
    type(u"note"_qs);
    ASSERT_EQ(m_search.matchingEntryIDs().size(), 3);
    EXPECT_EQ(m_bar->counter()->text(), u"1 of 3");
    EXPECT_EQ(current().toInt(), 0);

    const struct
    {
        int pageIndex;
        QString counter;
    } steps[] = { { 1, u"2 of 3"_qs }, { 2, u"3 of 3"_qs }, { 0, u"1 of 3"_qs }, { 1, u"2 of 3"_qs } };
    for (const auto& step : steps) {
        m_bar->nextButton()->click();
        EXPECT_TRUE(editortest::waitFor([&] { return current() == QVariant(step.pageIndex); }))
            << step.pageIndex << " page " << current().toInt();
        EXPECT_EQ(m_bar->counter()->text(), step.counter);
    }
}

TEST_F(FindBarOnPageTest, PreviousFromTheFirstMatchGoesToTheThird)
{
    type(u"note"_qs);
    ASSERT_EQ(m_bar->counter()->text(), u"1 of 3");
    m_bar->previousButton()->click();
    EXPECT_TRUE(editortest::waitFor([&] { return current() == QVariant(2); })) << current().toInt();
    EXPECT_EQ(m_bar->counter()->text(), u"3 of 3");
}

TEST_F(FindBarOnPageTest, ClosingClearsThePageAndTheReopenedBarStepsNothing)
{
    type(u"note"_qs);
    m_bar->nextButton()->click();
    ASSERT_TRUE(editortest::waitFor([&] { return current() == QVariant(1); }));

    m_bar->closeButton()->click();
    EXPECT_FALSE(m_search.isActive());
    EXPECT_TRUE(editortest::waitFor([&] { return evaluate(QStringLiteral("CSS.highlights.size")).toInt() == 0; }));
    EXPECT_FALSE(pageHasFindGlobals());
    EXPECT_TRUE(editortest::waitFor([&] { return !m_bar->isVisible(); }));

    m_search.setActive(true);
    EXPECT_TRUE(editortest::waitFor([&] { return m_bar->isVisible(); }));
    EXPECT_EQ(m_bar->field()->text(), u"");
    EXPECT_FALSE(m_bar->nextButton()->isEnabled());
    // Return in the empty field is the bar's own way to ask for the next match.
    QTest::keyClick(m_bar->field(), Qt::Key_Return);
    m_bar->nextButton()->click();
    EXPECT_FALSE(pageHasFindGlobals()); // answered after the steps' scripts, which ran first
    EXPECT_EQ(evaluate(QStringLiteral("CSS.highlights.size")).toInt(), 0);
    EXPECT_EQ(m_search.currentMatchIndex(), 0);
    EXPECT_TRUE(m_search.matchingEntryIDs().isEmpty());
    EXPECT_TRUE(m_bar->counter()->isHidden());
}

} // namespace
