/*
 * Drives a global search from the typed query to the screen it ends on, with a real engine over a
 * note and a meeting saved for each test. commit() puts text in the content view and waits for the
 * engine's answer; clickResult() then opens a hit with a real mouse click on the list. The tests
 * read the outcome from the shared app state, the content view's results and the banner. The
 * document and meeting stores and the state come from the base fixture, so its SetUp must run
 * first and its TearDown last.
 */
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QListView>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include "ContentViewFixture.h"
#include "Wait.h"
#include "notes/BlockNoteFile.h"
#include "search/BackToSearchBanner.h"
#include "search/SearchEngine.h"
#include "search/SearchResultDelegate.h"
#include "search/SearchResultsModel.h"
#include "search/SearchResultsView.h"
#include "search/SearchViews.h"

// The window on a temporary data folder with the real search engine, results screen and banner; the other slots
// keep their recording fakes. One note and one meeting both hold the word "budget".
class SearchCommitTest : public ContentViewTest
{
protected:
    void SetUp() override
    {
        // Runs first because the engine on the next line is built from the base fixture's stores
        // and the note goes into its document root.
        ContentViewTest::SetUp();
        m_engine = std::make_unique<SearchEngine>(*m_documents, *m_meetings, m_clock);
        // The note and the meeting are both on disk before the refresh and before the window
        // exists, so the first commit of a test already has them to find.
        m_notePath = writeNote(u"Budget plan.blocknote"_s, u"The budget for next year"_s);
        m_meeting = saveMeeting(u"Weekly"_s);
        m_meetings->refresh();
        ContentView::Views views = fakeViews();
        // A lambda rather than a plain function pointer as for the banner, because the results
        // screen also needs this fixture's state and clock. It captures `this`, so it must not be
        // called after the fixture is gone.
        views.searchResults = [this](ContentView& window, QWidget* parent) {
            return SearchViews::searchResults(window, *m_state, m_clock, parent);
        };
        views.backToSearchBanner = &SearchViews::backToSearchBanner;
        m_window = std::make_unique<MainWindow>();
        m_content = new ContentView(
            ContentView::Services {
                .appState = *m_state,
                .documents = *m_documents,
                .meetings = *m_meetings,
                .inDocSearch = m_inDocSearch,
                .permissions = *m_permissions,
                .notifications = m_notifications,
                .refinement = m_refinement,
                .recorder = m_holder,
                .clock = m_clock,
                .searchEngine = m_engine.get(),
            },
            std::move(views));
        // The fixture keeps only a raw pointer to the content view and never deletes it, so
        // m_content must not be used once m_window is reset.
        m_window->setContentView(m_content);
        m_window->resize(1000, 700);
        m_window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
    }
    void TearDown() override
    {
        // Tears down in the reverse order of building: the content view was given the bare engine
        // pointer, and the engine was given the base's stores, so each user goes before what it
        // uses.
        m_window.reset();
        m_engine.reset();
        ContentViewTest::TearDown();
    }

    // Writes a note with one paragraph into the document root and returns its full path. The
    // stream is flushed and closed when `out` goes out of scope, so the content is complete by the
    // time the caller gets the path.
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
        // The spy exists before the commit, so an answer given during commitGlobalSearch() is
        // already counted and the wait is left out. Blank text such as " " trims to nothing and
        // returns at once, which means its effects must be visible without waiting.
        QSignalSpy answered(m_content, &ContentView::searchResultsChanged);
        m_content->setSearchQuery(text);
        m_content->commitGlobalSearch();
        if (!text.trimmed().isEmpty() && answered.isEmpty())
            ASSERT_TRUE(answered.wait(20000)) << "no results for " << qPrintable(text);
    }
    // Null when the current screen is not the results screen, which tests use as a check of its
    // own.
    SearchResultsView* resultsView() const { return qobject_cast<SearchResultsView*>(m_content->currentScreen()); }
    /// Clicks the result row holding `kind`.
    void clickResult(SearchResult::Kind::Type kind)
    {
        SearchResultsView* view = resultsView();
        ASSERT_NE(view, nullptr);
        // Takes the first row of the wanted kind. A row may hold no result, hence the null check
        // before its kind is read.
        for (int row = 0; row < view->model()->rowCount(); ++row) {
            const SearchResult* result = view->model()->result(row);
            if (result && result->kind.type == kind) {
                // visualRect() answers in viewport coordinates, so the click must go to the
                // viewport and not to the list widget around it.
                const QRect rect = view->list()->visualRect(view->model()->index(row));
                QTest::mouseClick(view->list()->viewport(), Qt::LeftButton, {}, rect.center());
                return;
            }
        }
        FAIL() << "no such row";
    }
    // Reduces results to their ids in order, so comparing two of these lists checks both which
    // results there are and how they are sorted.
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

TEST_F(SearchCommitTest, ATrimmedQuerySearchesAndIsRecordedWhileTheFieldKeepsTheTyping)
{
    commit(u"  budget "_s);
    // Three places treat the same input differently: the engine and the recorded query get
    // "budget", while the field and the title keep "  budget " with its spaces.
    EXPECT_EQ(m_engine->resultsQuery(), u"budget"_s);
    EXPECT_EQ(m_state->lastSearchQuery(), std::optional(u"budget"_s));
    EXPECT_EQ(m_content->searchQuery(), u"  budget "_s);
    EXPECT_EQ(m_state->activeScreen().kind, AppState::DetailScreen::Kind::SearchResults);
    EXPECT_FALSE(m_content->searchResults().isEmpty());
    ASSERT_NE(resultsView(), nullptr);
    EXPECT_EQ(resultsView()->titleLabel()->text(), u"Results for \"  budget \""_s);
}

TEST_F(SearchCommitTest, AnEmptyCommitOnTheResultsGoesHomeAndTheBannerGoes)
{
    commit(u"budget"_s);
    // The blank text is not waited for in commit(), so going home and clearing the results have to
    // happen within the call itself.
    commit(u" "_s);
    EXPECT_EQ(m_state->activeScreen().kind, AppState::DetailScreen::Kind::Home);
    EXPECT_EQ(m_state->lastSearchQuery(), std::nullopt);
    EXPECT_TRUE(m_content->searchResults().isEmpty());
    EXPECT_EQ(m_content->backToSearchBanner(), nullptr);
}

TEST_F(SearchCommitTest, AnEmptyCommitElsewhereClearsResultsAndBannerAndKeepsTheScreen)
{
    commit(u"hello"_s);
    // Leaves the results screen first: the same empty commit goes home from the results, but here
    // it must leave the meeting open.
    clickResult(SearchResult::Kind::Type::transcript);
    ASSERT_EQ(m_state->activeScreen().kind, AppState::DetailScreen::Kind::MeetingDetailHighlight);
    ASSERT_NE(m_content->backToSearchBanner(), nullptr);
    commit(QString());
    EXPECT_EQ(m_state->activeScreen().kind, AppState::DetailScreen::Kind::MeetingDetailHighlight);
    EXPECT_TRUE(m_content->searchResults().isEmpty());
    EXPECT_EQ(m_content->backToSearchBanner(), nullptr);
}

TEST_F(SearchCommitTest, ATranscriptHitShowsTheMeetingUnderTheBannerWhichBringsBackTheSameResults)
{
    commit(u"hello"_s);
    // Taken before the click, since the point is that the banner brings back the same ids in the
    // same order and not merely some results.
    const QList<QUuid> before = ids(m_content->searchResults());
    clickResult(SearchResult::Kind::Type::transcript);
    const AppState::DetailScreen& screen = m_state->activeScreen();
    ASSERT_EQ(screen.kind, AppState::DetailScreen::Kind::MeetingDetailHighlight);
    EXPECT_EQ(screen.meeting->folderURL, m_meeting.folderURL);
    EXPECT_TRUE(screen.highlightEntryID.has_value());
    auto* banner = qobject_cast<BackToSearchBanner*>(m_content->backToSearchBanner());
    ASSERT_NE(banner, nullptr);
    EXPECT_EQ(banner->text(), u"Back to search results for \"hello\""_s);
    QTest::mouseClick(banner, Qt::LeftButton);
    EXPECT_EQ(m_state->activeScreen().kind, AppState::DetailScreen::Kind::SearchResults);
    EXPECT_EQ(ids(m_content->searchResults()), before);
    EXPECT_EQ(m_content->backToSearchBanner(), nullptr);
}

TEST_F(SearchCommitTest, ANoteHitOpensTheNoteAndKeepsTheBanner)
{
    commit(u"budget"_s);
    clickResult(SearchResult::Kind::Type::note);
    EXPECT_EQ(m_state->activeScreen().kind, AppState::DetailScreen::Kind::Editor);
    EXPECT_EQ(m_state->currentFileURL(), std::optional(m_notePath));
    EXPECT_NE(m_content->backToSearchBanner(), nullptr);
}

TEST_F(SearchCommitTest, TypingWithoutACommitChangesTheHeaderButNotTheResults)
{
    commit(u"budget"_s);
    const QList<QUuid> before = ids(m_content->searchResults());
    // Sets the text without committing. The title follows the field at once, while the ids must
    // stay those of the "budget" commit.
    m_content->setSearchQuery(u"budgetzz"_s);
    ASSERT_NE(resultsView(), nullptr);
    EXPECT_EQ(resultsView()->titleLabel()->text(), u"Results for \"budgetzz\""_s);
    EXPECT_EQ(ids(m_content->searchResults()), before);
    EXPECT_EQ(resultsView()->model()->rowCount() > 0, true);
}

TEST_F(SearchCommitTest, AnAnswerToACommitSupersededByAnEmptyOneIsNeverShown)
{
    // Does not use commit(), which would wait for the first answer. The empty commit has to follow
    // while the answer for "budget" may still be on its way.
    m_content->setSearchQuery(u"budget"_s);
    m_content->commitGlobalSearch();
    m_content->setSearchQuery(QString());
    m_content->commitGlobalSearch();
    // Waits for indexing to end and then delivers queued events, so a late answer gets its chance
    // to arrive. Checked straight away, the results could be empty only because nothing had come
    // yet.
    ASSERT_TRUE(testsupport::waitUntil([this] { return !m_engine->isIndexing(); }));
    testsupport::drainEvents();
    EXPECT_TRUE(m_content->searchResults().isEmpty());
    EXPECT_EQ(m_state->activeScreen().kind, AppState::DetailScreen::Kind::Home);
}
