#pragma once

#include <QUuid>

#include "EditorFixture.h"
#include "Require.h"
#include "search/InDocumentSearch.h"

// The built page showing the find fixture (fixtures/find.blocknote), with a shared InDocumentSearch to publish to.
class FindInPageFixture : public EditorFixture
{
protected:
    void SetUp() override
    {
        EditorFixture::SetUp();
        EditorWebEngine::setPageRoot(QStringLiteral(":/editor"));
        const QString path = m_data.filePath(QStringLiteral("find.blocknote"));
        QFile::copy(QStringLiteral(":/editor-fixtures/find.blocknote"), path);
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
        m_state->openDocument(path);
        makeView();
        ASSERT_TRUE(editortest::waitFor([this] {
            return evaluate(QStringLiteral("!!document.querySelector('.ProseMirror') && "
                                           "document.body.innerText.includes('stanbul')"))
                .toBool();
        }));
        ASSERT_TRUE(editortest::waitFor([this] { return !m_view->isCovered(); }));
        ASSERT_TRUE(editortest::waitFor(
            [this] { return evaluate(QStringLiteral("!!document.getElementById('orvane-find-css')")).toBool(); }));
        // The page is shown before its load has finished; until then the web engine's own find counts nothing.
        ASSERT_TRUE(editortest::waitFor([this] { return !m_view->page()->isLoading(); }));
    }

    /// Whether this process is the fallback's own run, whose web engine is started without custom highlights on
    /// purpose (CMakeLists.txt registers it with the test filter): only FindInPageFallbackTest belongs to it.
    static bool isFallbackRun() { return !qEnvironmentVariableIsEmpty("ORVANE_TEST_WITHOUT_HIGHLIGHTS"); }

    /// The fixture's SetUp for the tests of the custom highlights, which the web engine must have.
    void setUpWithHighlights()
    {
        if (isFallbackRun())
            GTEST_SKIP() << "belongs to the run with custom highlights, not to the fallback's own run";
        FindInPageFixture::SetUp();
        if (HasFatalFailure())
            return;
        ORVANE_REQUIRE(
            !m_view->coordinator()->usesFindTextFallback(), "a web engine with custom highlights (CSS.highlights)");
    }

    /// Runs the coordinator's find and waits for the count it publishes.
    int find(const QString& query)
    {
        const QList<QUuid> sentinel { QUuid::createUuid() };
        m_search.setMatchingEntryIDs(sentinel);
        m_search.setCurrentMatchIndex(7);
        m_view->coordinator()->findInPage(query);
        EXPECT_TRUE(editortest::waitFor([&] { return m_search.matchingEntryIDs() != sentinel; })) << qPrintable(query);
        EXPECT_EQ(m_search.currentMatchIndex(), 0);
        return m_search.matchingEntryIDs() == sentinel ? -1 : int(m_search.matchingEntryIDs().size());
    }

    /// The text of each stored match, in order.
    QStringList rangeTexts()
    {
        return evaluate(QStringLiteral("(window._orvaneFindRanges || []).map(r => "
                                       "r.startContainer.nodeValue.slice(r.startOffset, r.endOffset))"))
            .toStringList();
    }

    int highlightSize(const QString& name)
    {
        return evaluate(u"CSS.highlights.has('"_qs + name + u"') ? CSS.highlights.get('"_qs + name + u"').size : -1"_qs)
            .toInt();
    }

    InDocumentSearch m_search;
    InDocumentSearch::Installer m_installedSearch { m_search };
};
