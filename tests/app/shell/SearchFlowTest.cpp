/*
 * Posts the two search commands to a content view and checks which search opens. Each table row
 * sets a screen and, if wanted, an open find bar, posts one command, then compares the bar, its
 * query and the window's search field.
 */
#include "common/ContentViewFixture.h"

#include <gtest/gtest.h>

namespace
{

using Screen = AppState::DetailScreen;

// The folder does not exist; the cases only need a meeting for the screen to name.
SavedMeeting standup()
{
    SavedMeeting meeting;
    meeting.id = u"Standup"_s;
    meeting.folderURL = QUrl::fromLocalFile(u"/nonexistent/Standup"_s);
    return meeting;
}

const SavedMeeting kMeeting = standup();
const QUuid kEntry = QUuid::fromString(u"11111111-2222-3333-4444-555555555555"_s);

// "Find" and "Search" as the window posts them, over each screen.
class SearchFlowTest : public ContentViewTest
{ };

struct FindCase
{
    const char* name;
    Screen screen;
    bool findBarOpen; // before, with the query "abc"
    QString command;
    bool findBarAfter;
    QString queryAfter;
    bool searchFieldAfter;
};

class SearchFlowFind : public SearchFlowTest, public testing::WithParamInterface<FindCase>
{ };

TEST_P(SearchFlowFind, FindActsOnTheScreen)
{
    // The window has to exist before the post, as it is what reacts to the command.
    ContentView& content = makeWindow();
    m_state->setActiveScreen(GetParam().screen);
    if (GetParam().findBarOpen) {
        m_inDocSearch.setActive(true);
        m_inDocSearch.setQuery(u"abc"_s);
    }
    m_notifications.post(GetParam().command);
    EXPECT_EQ(m_inDocSearch.isActive(), GetParam().findBarAfter);
    EXPECT_EQ(m_inDocSearch.query(), GetParam().queryAfter);
    EXPECT_EQ(content.isSearchActive(), GetParam().searchFieldAfter);
}

// On a document or meeting, Find toggles the bar, and closing it also clears the query: "abc"
// becomes empty. On the home and results screens it expands the search field instead. The global
// command expands the field even over the editor and leaves the open bar and its "abc" alone.
INSTANTIATE_TEST_SUITE_P(Table, SearchFlowFind,
    testing::Values(
        FindCase { "EditorOpens", Screen::editor(), false, AppNotifications::activateSearch, true, {}, false },
        FindCase { "EditorAgainCloses", Screen::editor(), true, AppNotifications::activateSearch, false, {}, false },
        FindCase {
            "MeetingOpens", Screen::meetingDetail(kMeeting), false, AppNotifications::activateSearch, true, {}, false },
        FindCase { "HighlightCloses", Screen::meetingDetailHighlight(kMeeting, kEntry), true,
            AppNotifications::activateSearch, false, {}, false },
        FindCase { "HomeExpandsTheField", Screen::home(), false, AppNotifications::activateSearch, false, {}, true },
        FindCase { "ResultsExpandTheField", Screen::searchResults(), false, AppNotifications::activateSearch, false, {},
            true },
        FindCase { "GlobalOnTheEditorLeavesTheBar", Screen::editor(), true, AppNotifications::activateGlobalSearch,
            true, u"abc"_s, true }),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
