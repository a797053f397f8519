/*
 * Runs the coordinator's find against the live page and checks both ends of it: the count that
 * arrives in m_search, and what the scripts leave in the page (the stored ranges, the current
 * index and the two named highlights). The tests go through find(), which plants a sentinel and
 * waits for its replacement, so a count is in before the page is queried. The two fixtures divide
 * by process: each skips itself in the other's run.
 */
#include "FindInPageFixture.h"
#include "LogCapture.h"

namespace
{

// Find in page on the built page in the real web engine (custom highlights on, as the application runs it).
class FindInPageTest : public FindInPageFixture
{
protected:
    void SetUp() override { setUpWithHighlights(); }

    QVariant current() { return evaluate(QStringLiteral("window._orvaneFindIdx")); }
};

TEST_F(FindInPageTest, MatchesCaseInsensitivelyWithoutOverlapInsideOneTextNode)
{
    const struct
    {
        QString query;
        // The expected matches in page order and in the page's own case. " note " expects three
        // texts without spaces, so the query is trimmed first; an empty list means no match.
        QStringList texts;
    } cases[] = {
        { u" note "_qs, { u"note"_qs, u"NOTE"_qs, u"Note"_qs } },
        { u"aa"_qs, { u"aa"_qs, u"aa"_qs } },
        { u"it's"_qs, { u"it's"_qs } },
        { u"back\\slash"_qs, { u"back\\slash"_qs } },
        { u"one\ntwo"_qs, { u"one\ntwo"_qs } },
        { u"split"_qs, {} },
        // Lower-casing "İ" gives two units: offsets taken from a lower-cased copy would miss the node's text.
        { u"café"_qs, { u"café"_qs } },
    };
    LogCapture out({ QStringLiteral("orvane.App") });
    for (const auto& c : cases) {
        EXPECT_EQ(find(c.query), c.texts.size()) << qPrintable(c.query);
        EXPECT_EQ(rangeTexts(), c.texts) << qPrintable(c.query);
        // highlightSize() gives -1 for a name that is not registered. A miss such as "split" must
        // therefore remove the highlight: an empty one left behind would give 0.
        EXPECT_EQ(highlightSize(u"orvane-find"_qs), c.texts.isEmpty() ? -1 : int(c.texts.size()))
            << qPrintable(c.query);
        EXPECT_EQ(highlightSize(u"orvane-find-current"_qs), c.texts.isEmpty() ? -1 : 1) << qPrintable(c.query);
    }
    EXPECT_FALSE(out.text().contains(u"findInPage JS error"_qs));
}

TEST_F(FindInPageTest, AQueryWithACarriageReturnIsSearchedLiterally)
{
    LogCapture out({ QStringLiteral("orvane.App") });
    // A quote, a line break or a backslash would break a script that pasted the query in raw.
    // find() returns -1 when no count comes, so 0 shows that the script ran and answered.
    EXPECT_EQ(find(u"it's\r'\\\n"_qs), 0);
    EXPECT_EQ(find(u"</script>"_qs), 0);
    EXPECT_FALSE(out.text().contains(u"findInPage JS error"_qs));
}

TEST_F(FindInPageTest, NextAndPreviousWrapAround)
{
    ASSERT_EQ(find(u"note"_qs), 3);
    EXPECT_EQ(current().toInt(), 0);
    m_view->coordinator()->findNext();
    m_view->coordinator()->findNext();
    ASSERT_TRUE(editortest::waitFor([this] { return current().toInt() == 2; }));
    // Read from the highlight itself, not from the stored ranges, so it shows that the highlight
    // moved along with the index.
    EXPECT_EQ(evaluate(QStringLiteral("(r => r.startContainer.nodeValue.slice(r.startOffset, r.endOffset))("
                                      "CSS.highlights.get('orvane-find-current').values().next().value)"))
                  .toString(),
        u"Note");
    m_view->coordinator()->findNext();
    ASSERT_TRUE(editortest::waitFor([this] { return current().toInt() == 0; }));
    m_view->coordinator()->findPrevious();
    ASSERT_TRUE(editortest::waitFor([this] { return current().toInt() == 2; }));
}

TEST_F(FindInPageTest, AMissAfterAHitLeavesNothingToStepThrough)
{
    ASSERT_EQ(find(u"note"_qs), 3);
    EXPECT_EQ(find(u"absent"_qs), 0);
    EXPECT_EQ(evaluate(QStringLiteral("'_orvaneFindRanges' in window || '_orvaneFindIdx' in window")).toBool(), false);
    // The next evaluate() runs after this step's script, so no wait is needed.
    m_view->coordinator()->findNext();
    EXPECT_EQ(evaluate(QStringLiteral("'_orvaneFindIdx' in window")).toBool(), false);
    EXPECT_EQ(highlightSize(u"orvane-find-current"_qs), -1);
}

TEST_F(FindInPageTest, ABlankQueryClearsBothHighlightsAndPublishesZero)
{
    ASSERT_EQ(find(u"note"_qs), 3);
    EXPECT_EQ(find(u" \n\t"_qs), 0);
    // The published zero alone does not show that the page has dropped its highlights, hence the
    // wait.
    ASSERT_TRUE(editortest::waitFor([this] { return highlightSize(u"orvane-find"_qs) == -1; }));
    EXPECT_EQ(highlightSize(u"orvane-find-current"_qs), -1);
    EXPECT_EQ(evaluate(QStringLiteral("'_orvaneFindRanges' in window || '_orvaneFindIdx' in window")).toBool(), false);
    EXPECT_EQ(evaluate(QStringLiteral("document.querySelector('.ProseMirror').style.display")).toString(), u"");
}

TEST_F(FindInPageTest, AScriptErrorIsPrintedAndPublishesNothing)
{
    evaluate(QStringLiteral("CSS.highlights.delete = () => { throw new Error('broken highlights'); }; true"));
    LogCapture out({ QStringLiteral("orvane.App") });
    // find() would fail here, as it expects a count; the sentinel must survive instead.
    const QList<QUuid> sentinel { QUuid::createUuid() };
    m_search.setMatchingEntryIDs(sentinel);
    m_view->coordinator()->findInPage(u"note"_qs);
    ASSERT_TRUE(
        editortest::waitFor([&] { return out.text().contains(u"findInPage JS error: broken highlights\n"_qs); }));
    // Lets a count that is already queued arrive before the check.
    testsupport::drainEvents();
    EXPECT_EQ(m_search.matchingEntryIDs(), sentinel);
}

// The same finds in a process whose web engine has no custom highlights (registered with that environment).
class FindInPageFallbackTest : public FindInPageFixture
{
protected:
    void SetUp() override
    {
        if (!isFallbackRun())
            GTEST_SKIP() << "belongs to the fallback's own run (ORVANE_TEST_WITHOUT_HIGHLIGHTS=1)";
        FindInPageFixture::SetUp();
    }
};

TEST_F(FindInPageFallbackTest, TheWebEnginesFindCountsTheSame)
{
    ASSERT_TRUE(m_view->coordinator()->usesFindTextFallback());
    EXPECT_EQ(find(u" note "_qs), 3);
    EXPECT_EQ(find(u"aa"_qs), 2);
    EXPECT_EQ(find(u"café"_qs), 1);
    EXPECT_EQ(find(u"absent"_qs), 0);
    // A hit after a miss: the fresh sentinel in find() keeps the first 3 from passing as this
    // answer.
    EXPECT_EQ(find(u"note"_qs), 3);
    EXPECT_EQ(find(u"  "_qs), 0);
}

} // namespace
