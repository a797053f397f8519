/*
 * Gives search tests a full window whose commits reach a real engine over files on disk. SetUp()
 * writes the library, builds the engine, swaps the real search views into the set of fakes and
 * shows the window. A test then calls commit() to search and wait for the answer, and
 * clickResult() to open a hit with a real mouse click. The window is handed a plain pointer to the
 * engine, which fixes the order in which TearDown() takes things apart.
 */
#pragma once

#include <memory>

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QListView>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include "Wait.h"
#include "common/ContentViewFixture.h"
#include "notes/BlockNoteFile.h"
#include "search/BackToSearchBanner.h"
#include "search/SearchEngine.h"
#include "search/SearchResultDelegate.h"
#include "search/SearchResultsModel.h"
#include "search/SearchResultsView.h"
#include "shell/SearchViews.h"

// The window on a temporary data folder with the real search engine, toolbar field, results screen and banner; the
// other slots keep their recording fakes. One note holds "budget", the one meeting's line "hello".
class SearchCommitTest : public ContentViewTest
{
protected:
    void SetUp() override
    {
        // The base comes first because the lines below already use the stores, clock and state it
        // holds.
        ContentViewTest::SetUp();
        m_engine = std::make_unique<SearchEngine>(*m_documents, *m_meetings, m_clock);
        m_notePath = writeNote(u"Budget plan.blocknote"_s, u"The budget for next year"_s);
        m_meeting = saveMeeting(u"Weekly"_s);
        m_meetings->refresh();
        ContentView::Views views = fakeViews();
        views.searchResults = [this](ContentView& window, QWidget* parent) {
            return SearchViews::searchResults(window, *m_state, m_clock, parent);
        };
        views.backToSearchBanner = &SearchViews::backToSearchBanner;
        views.toolbarSearch = &SearchViews::toolbarSearch;
        m_window = std::make_unique<MainWindow>();
        ContentView::Services services = makeContentViewServices();
        // m_engine keeps the ownership; the content view gets a bare pointer that must stay valid
        // as long as the window lives.
        services.searchEngine = m_engine.get();
        m_content = new ContentView(std::move(services), std::move(views));
        m_window->setContentView(m_content);
        m_window->resize(1000, 700);
        m_window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
    }
    void TearDown() override
    {
        // The reverse of the building order: the window goes before the engine it points to, and
        // the engine before the base takes down the stores it was built on.
        m_window.reset();
        m_engine.reset();
        ContentViewTest::TearDown();
    }

    // Writes a note of one text paragraph and returns its full path. The checks are EXPECT because
    // ASSERT needs a void function. The QFile closes as it goes out of scope, so the text is on
    // disk when the caller gets the path.
    QString writeNote(const QString& name, const QString& text)
    {
        const JSONValue paragraph = JSONValue::object({
            { u"type"_s, JSONValue::string(u"paragraph"_s) },
            { u"content"_s,
                JSONValue::array({ JSONValue::object({
                    { u"type"_s, JSONValue::string(u"text"_s) },
                    { u"text"_s, JSONValue::string(text) },
                }) }) },
        });
        const BlockNoteFile file { 1, QString(), { paragraph } };
        const QString path = QDir(m_documents->rootFolder()).filePath(name);
        QFile out(path);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(*file.toJSON());
        return path;
    }

    /// Types `text` into the field (as the bar hands it over) and commits; waits for the engine's answer.
    void commit(const QString& text)
    {
        // The spy exists before the commit, so an answer given during the call counts too. wait()
        // looks for a new signal, hence it is skipped if one has already come. Blank text starts
        // no wait at all.
        QSignalSpy answered(m_content, &ContentView::searchResultsChanged);
        m_content->setSearchQuery(text);
        m_content->commitGlobalSearch();
        if (!text.trimmed().isEmpty() && answered.isEmpty())
            ASSERT_TRUE(answered.wait(20000)) << "no results for " << qPrintable(text);
    }
    SearchResultsView* resultsView() const { return qobject_cast<SearchResultsView*>(m_content->currentScreen()); }
    /// Clicks the result row holding `kind`.
    void clickResult(SearchResult::Kind::Type kind)
    {
        // Rows for which the model gives no result are stepped over, and the first row of the
        // wanted kind is clicked. visualRect() is in viewport coordinates, so the click goes to
        // the viewport and not to the list.
        SearchResultsView* view = resultsView();
        ASSERT_NE(view, nullptr);
        for (int row = 0; row < view->model()->rowCount(); ++row) {
            const SearchResult* result = view->model()->result(row);
            if (result && result->kind.type == kind) {
                const QRect rect = view->list()->visualRect(view->model()->index(row));
                QTest::mouseClick(view->list()->viewport(), Qt::LeftButton, {}, rect.center());
                return;
            }
        }
        FAIL() << "no such row";
    }
    // Keeps the order of the results, so comparing two of these lists also notices a changed
    // ranking.
    static QList<QUuid> ids(const QList<SearchResult>& results)
    {
        QList<QUuid> out;
        for (const SearchResult& result : results)
            out << result.id;
        return out;
    }

    std::unique_ptr<SearchEngine> m_engine;
    QString m_notePath;
    SavedMeeting m_meeting;
};
