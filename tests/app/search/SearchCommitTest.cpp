#include "SearchCommitFixture.h"

TEST_F(SearchCommitTest, ATrimmedQuerySearchesAndIsRecordedWhileTheFieldKeepsTheTyping)
{
    commit(u"  budget "_s);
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
    m_content->setSearchQuery(u"budgetzz"_s);
    ASSERT_NE(resultsView(), nullptr);
    EXPECT_EQ(resultsView()->titleLabel()->text(), u"Results for \"budgetzz\""_s);
    EXPECT_EQ(ids(m_content->searchResults()), before);
    EXPECT_EQ(resultsView()->model()->rowCount() > 0, true);
}

TEST_F(SearchCommitTest, AnAnswerToACommitSupersededByAnEmptyOneIsNeverShown)
{
    m_content->setSearchQuery(u"budget"_s);
    m_content->commitGlobalSearch();
    m_content->setSearchQuery(QString());
    m_content->commitGlobalSearch();
    ASSERT_TRUE(testsupport::waitUntil([this] { return !m_engine->isIndexing(); }));
    testsupport::drainEvents();
    EXPECT_TRUE(m_content->searchResults().isEmpty());
    EXPECT_EQ(m_state->activeScreen().kind, AppState::DetailScreen::Kind::Home);
}
