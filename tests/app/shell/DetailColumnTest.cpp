/*
 * Follows the active screen in m_state to the widget the detail column shows for it. Fakes fill
 * the view slots: each view built leaves its name in m_made and carries it as its object name, so
 * the tests can tell which view is shown and how often it was built. The home screen is the real
 * HomeView and is recognised by its type.
 */
#include "common/ContentViewFixture.h"

#include <QPointer>

#include <gtest/gtest.h>

#include "shell/DetailColumn.h"
#include "shell/HomeView.h"

namespace
{

using Screen = AppState::DetailScreen;

SavedMeeting standup()
{
    SavedMeeting meeting;
    meeting.id = u"Standup"_s;
    // The folder does not exist and need not: the fake meeting view is named after the id alone.
    meeting.folderURL = QUrl::fromLocalFile(u"/nonexistent/Standup"_s);
    return meeting;
}

const SavedMeeting kMeeting = standup();
const QUuid kEntry = QUuid::fromString(u"11111111-2222-3333-4444-555555555555"_s);
// Differs from kEntry in the first group only, which is enough to make it another highlight.
const QUuid kOtherEntry = QUuid::fromString(u"66666666-2222-3333-4444-555555555555"_s);

// The detail column of the window, with a recording fake in every view slot.
class DetailColumnTest : public ContentViewTest
{ };

struct ScreenCase
{
    const char* name;
    Screen screen;
    QString widget; // empty: the home view
};

class DetailColumnScreens : public DetailColumnTest, public testing::WithParamInterface<ScreenCase>
{ };

TEST_P(DetailColumnScreens, EachScreenShowsItsView)
{
    ContentView& content = makeWindow();
    m_state->setActiveScreen(GetParam().screen);
    QWidget* screen = content.currentScreen();
    ASSERT_TRUE(screen);
    // An empty name stands for home, which is no fake and has no recorded name to compare.
    if (GetParam().widget.isEmpty()) {
        auto* home = qobject_cast<HomeView*>(screen);
        ASSERT_TRUE(home);
        EXPECT_EQ(home->cards().size(), DetailColumn::kHomeCardCount);
    } else {
        EXPECT_EQ(screen->objectName(), GetParam().widget);
    }
    EXPECT_GE(screen->minimumWidth(), 500);
    EXPECT_GE(screen->minimumHeight(), 400);
}

INSTANTIATE_TEST_SUITE_P(Table, DetailColumnScreens,
    testing::Values(ScreenCase { "Home", Screen::home(), {} },
        ScreenCase { "MeetingRecorderIsHome", Screen::meetingRecorder(), {} },
        ScreenCase { "Meeting", Screen::meetingDetail(kMeeting), u"meeting Standup"_s },
        ScreenCase { "Highlight", Screen::meetingDetailHighlight(kMeeting, kEntry),
            u"meeting Standup 11111111-2222-3333-4444-555555555555"_s },
        ScreenCase { "Editor", Screen::editor(), u"editor"_s },
        ScreenCase { "Results", Screen::searchResults(), u"results"_s }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DetailColumnTest, MeetingRecorderTurnsIntoHomeAtOnce)
{
    makeWindow();
    // The query is set beforehand so that the test can see it being cleared on the way to home.
    m_state->setLastSearchQuery(u"budget"_s);
    m_state->setActiveScreen(Screen::meetingRecorder());
    EXPECT_EQ(m_state->activeScreen(), Screen::home());
    EXPECT_FALSE(m_state->lastSearchQuery());
}

TEST_F(DetailColumnTest, ScreensAreRebuiltOnlyWhenTheirIdentityChanges)
{
    ContentView& content = makeWindow();
    m_state->setActiveScreen(Screen::meetingDetail(kMeeting));
    QPointer<QWidget> first = content.currentScreen();
    // The same meeting again is the same identity, so the column keeps the widget instead of
    // building a second one.
    m_state->setActiveScreen(Screen::meetingDetail(kMeeting));
    EXPECT_EQ(content.currentScreen(), first.data());
    // count() compares whole strings, so names that carry a highlight as well are not included.
    EXPECT_EQ(m_made.count(u"meeting Standup"_s), 1);

    m_state->setActiveScreen(Screen::meetingDetailHighlight(kMeeting, kEntry));
    m_state->setActiveScreen(Screen::meetingDetailHighlight(kMeeting, kOtherEntry));
    // filter() matches substrings. The trailing space leaves out the plain "meeting Standup" and
    // keeps the two names followed by an entry id, one for each highlight.
    EXPECT_EQ(m_made.filter(u"meeting Standup "_s).size(), 2);
    // Widgets released with deleteLater() stay alive until their DeferredDelete event is
    // delivered. No event loop is running here, so the test delivers those events itself.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(first.isNull());
}

TEST_F(DetailColumnTest, TheBackBannerShowsOffTheResultsScreen)
{
    ContentView& content = makeWindow();
    m_state->setActiveScreen(Screen::searchResults());
    // A query alone shows no banner while the results are on screen. It takes both a query and
    // another screen, and clearing the query below removes the banner again.
    m_state->setLastSearchQuery(u"budget"_s);
    EXPECT_FALSE(content.backToSearchBanner());
    m_state->setActiveScreen(Screen::meetingDetailHighlight(kMeeting, kEntry));
    ASSERT_TRUE(content.backToSearchBanner());
    EXPECT_EQ(content.backToSearchBanner()->objectName(), u"back budget"_s);
    m_state->setLastSearchQuery(std::nullopt);
    EXPECT_FALSE(content.backToSearchBanner());
}

} // namespace
