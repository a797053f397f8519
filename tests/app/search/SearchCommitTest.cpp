/*
 * Follows a committed query from the field through the engine to the screen, the results and the
 * banner. The first tests use commit() and look at the state once the answer is in. Those about
 * searches still under way call setSearchQuery() and commitGlobalSearch() themselves, since
 * commit() would wait for the very answer they want to get ahead of. One of them blocks the
 * engine's reading through a hook to look at the screen in between.
 */
#include "SearchCommitFixture.h"

#include <future>

#include <QDir>

TEST_F(SearchCommitTest, ATrimmedQuerySearchesAndIsRecordedWhileTheFieldKeepsTheTyping)
{
    commit(u"  budget "_s);
    EXPECT_EQ(m_engine->resultsQuery(), u"budget"_s);
    EXPECT_EQ(m_state->lastSearchQuery(), std::optional(u"budget"_s));
    EXPECT_EQ(m_content->searchQuery(), u"  budget "_s);
    EXPECT_EQ(m_state->activeScreen().kind, AppState::DetailScreen::Kind::SearchResults);
    EXPECT_FALSE(m_content->searchResults().isEmpty());
    ASSERT_NE(resultsView(), nullptr);
    // The header quotes the field's text with its spaces, whereas the engine and the state above
    // hold the trimmed query.
    EXPECT_EQ(resultsView()->titleLabel()->text(), u"Results for \"  budget \""_s);
}

TEST_F(SearchCommitTest, AnEmptyCommitOnTheResultsGoesHomeAndTheBannerGoes)
{
    commit(u"budget"_s);
    // A single space counts as empty after trimming, so commit() returns without waiting and the
    // checks below see what the commit did by itself.
    commit(u" "_s);
    EXPECT_EQ(m_state->activeScreen().kind, AppState::DetailScreen::Kind::Home);
    EXPECT_EQ(m_state->lastSearchQuery(), std::nullopt);
    EXPECT_TRUE(m_content->searchResults().isEmpty());
    EXPECT_EQ(m_content->backToSearchBanner(), nullptr);
}

TEST_F(SearchCommitTest, AnEmptyCommitElsewhereClearsResultsAndBannerAndKeepsTheScreen)
{
    commit(u"hello"_s);
    clickResult(SearchResult::Kind::Type::transcript);
    // Proves that the hit has left the results screen; otherwise the empty commit below would be
    // the case of the test above.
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
    // Taken before the results are left, to compare both the ids and their order after the way
    // back.
    const QList<QUuid> before = ids(m_content->searchResults());
    clickResult(SearchResult::Kind::Type::transcript);
    // This reference is used up before the banner is clicked, as that click changes the active
    // screen.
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
    m_content->setSearchQuery(u"budgetzz"_s);
    ASSERT_NE(resultsView(), nullptr);
    EXPECT_EQ(resultsView()->titleLabel()->text(), u"Results for \"budgetzz\""_s);
    EXPECT_EQ(ids(m_content->searchResults()), before);
    EXPECT_EQ(resultsView()->model()->rowCount() > 0, true);
}

TEST_F(SearchCommitTest, AnAnswerToACommitSupersededByAnEmptyOneIsNeverShown)
{
    // Both commits run with no wait between them, so the empty one follows before the test has let
    // the event loop deliver an answer to "budget".
    m_content->setSearchQuery(u"budget"_s);
    m_content->commitGlobalSearch();
    m_content->setSearchQuery(QString());
    m_content->commitGlobalSearch();
    // The engine first comes to rest, then the queued events are delivered. A late answer would
    // have arrived by now, so the empty list means it was dropped and not merely slow.
    ASSERT_TRUE(testsupport::waitUntil([this] { return !m_engine->isIndexing(); }));
    testsupport::drainEvents();
    EXPECT_TRUE(m_content->searchResults().isEmpty());
    EXPECT_EQ(m_state->activeScreen().kind, AppState::DetailScreen::Kind::Home);
}

// A search that has to read the library first (as at launch), held in the middle of its read: the screen says it is
// searching, with the files read so far, until the answer comes; "No results found" never shows before it.
TEST_F(SearchCommitTest, ASearchStillReadingSaysSearchingWithTheCountUntilItsAnswer)
{
    // Any preparation from the set-up must be over before the notes are added, so that the read
    // held below is the one that takes them in.
    ASSERT_TRUE(testsupport::waitUntil([this] { return !m_engine->isPreparing(); }));
    constexpr int kNotes = 40;
    for (int i = 0; i < kNotes; ++i)
        writeNote(u"Note %1.blocknote"_s.arg(i), u"Nothing about money in note %1"_s.arg(i));
    // writeNote() goes straight to the disk, so the engine is told here that files have changed.
    m_engine->filesWritten();
    // If an assertion leaves the test early, destroying the promise makes the future ready as
    // well, so a reader blocked in the hook is let go before TearDown().
    std::promise<void> release;
    const std::shared_future<void> released = release.get_future().share();
    // Reads 1 to 4 pass; from the fifth on, each caller blocks until the promise is set. The
    // future is shared and captured by value, so several threads can wait on it.
    m_engine->setAfterReadForTests([released](int read) {
        if (read >= 5)
            released.wait();
    });

    m_content->setSearchQuery(u"zebra"_s);
    m_content->commitGlobalSearch();
    SearchResultsView* view = resultsView();
    ASSERT_NE(view, nullptr);
    // At the commit, whatever the engine has done yet.
    EXPECT_TRUE(view->showsSearchingState());
    EXPECT_FALSE(view->showsEmptyState());
    EXPECT_TRUE(view->countLabel()->text().startsWith(u"Searching\u2026"_s)) << qPrintable(view->countLabel()->text());

    // Hidden labels remain children of the view, so without the isVisible() test the texts of the
    // state not on show would be listed too.
    const auto visibleTexts = [view] {
        QStringList texts;
        for (QLabel* label : view->findChildren<QLabel*>())
            if (label->isVisible())
                texts << label->text();
        return texts;
    };
    // Held mid-read (the screen shown): the count shows what was read of the files the read found.
    testsupport::drainEvents();
    ASSERT_TRUE(testsupport::waitUntil([view] { return !view->searchingProgressLabel()->text().isEmpty(); }));
    const int toRead = m_engine->filesToRead();
    // At least the 40 notes written above; the set-up's own files may be counted as well, so the
    // exact total comes from the engine.
    EXPECT_GE(toRead, kNotes);
    const QString progress = view->searchingProgressLabel()->text();
    EXPECT_TRUE(progress.endsWith(u" of %1 files read"_s.arg(toRead))) << qPrintable(progress);
    // The first word is the count: "6 of 42 files read" gives 6. The hook holds readers from 5 on,
    // and up to three more files may be counted by then, so 8 is the limit.
    EXPECT_LE(progress.section(u' ', 0, 0).toInt(), 5 + 3) << "at most one more file per reading thread";
    EXPECT_EQ(view->countLabel()->text(), u"Searching\u2026 "_s + progress);
    EXPECT_TRUE(visibleTexts().contains(u"Searching\u2026"_s));
    EXPECT_FALSE(visibleTexts().contains(u"No results found"_s));
    EXPECT_TRUE(view->showsSearchingState());
    testsupport::drainEvents();
    // Saves a picture when the variable names a folder; the test's outcome does not depend on it.
    if (const char* out = std::getenv("ORVANE_SCREENSHOT_DIR"))
        m_window->grab().save(QDir(QString::fromLocal8Bit(out)).filePath(u"search-still-reading.png"_s));

    // Let go: the finished search that found nothing says so, and only now.
    QSignalSpy answered(m_content, &ContentView::searchResultsChanged);
    // The spy above is already watching, so an answer that comes right after the release is not
    // missed.
    release.set_value();
    ASSERT_TRUE(answered.wait(20000));
    EXPECT_FALSE(m_engine->isIndexing());
    EXPECT_TRUE(view->showsEmptyState());
    EXPECT_EQ(view->countLabel()->text(), u"0 found"_s);
    EXPECT_TRUE(visibleTexts().contains(u"No results found"_s));
    EXPECT_FALSE(visibleTexts().contains(u"Searching\u2026"_s));
}

// Typing on a library already read: while the next answer is worked on, the previous answer's list stays and the
// header says the search is under way.
TEST_F(SearchCommitTest, WhileTheNextAnswerIsWorkedOnTheListStaysAndTheHeaderSaysSearching)
{
    commit(u"budget"_s);
    ASSERT_TRUE(testsupport::waitUntil([this] { return !m_engine->isPreparing(); }));
    SearchResultsView* view = resultsView();
    ASSERT_NE(view, nullptr);
    ASSERT_EQ(view->countLabel()->text(), u"1 found"_s);
    // "budge" is a part of "budget", so the same note is found and the count ends at 1 again.
    m_content->setSearchQuery(u"budge"_s);
    m_content->commitGlobalSearch();
    // Checked straight after the commit, before the test lets events run, so the header is seen
    // while the answer is still outstanding.
    EXPECT_TRUE(view->countLabel()->text().startsWith(u"Searching\u2026"_s)) << qPrintable(view->countLabel()->text());
    EXPECT_FALSE(view->showsEmptyState());
    EXPECT_FALSE(view->showsSearchingState());
    EXPECT_GT(view->model()->rowCount(), 0);
    ASSERT_TRUE(testsupport::waitUntil([this] { return !m_engine->isIndexing(); }));
    EXPECT_EQ(view->countLabel()->text(), u"1 found"_s);
}
