/*
 * Deletes and renames meetings through the window's sidebar actions and checks which screen is
 * shown afterwards. Every test saves "Alpha" and "Beta", shows one of them and then acts on
 * "Alpha", so the table covers the meeting shown plainly, shown with a highlighted entry, and not
 * shown at all.
 */
#include "common/ContentViewFixture.h"

#include <QDir>

#include <gtest/gtest.h>

namespace
{

using Screen = AppState::DetailScreen;

const QUuid kEntry = QUuid::fromString(u"11111111-2222-3333-4444-555555555555"_s);

// The sidebar's actions of the window, on a real meeting store.
class SidebarNavigationTest : public ContentViewTest
{ };

// What each meeting screen shows once the meeting "Alpha" is deleted or renamed to "Gamma".
enum class Shown { plainAlpha, highlightAlpha, plainBeta };

struct StoreCase
{
    const char* name;
    Shown shown;
};

class SidebarNavigationMeetings : public SidebarNavigationTest, public testing::WithParamInterface<StoreCase>
{
protected:
    // Beta is returned after the switch, so the function has a result on every path.
    Screen screenFor(Shown shown, const SavedMeeting& alpha, const SavedMeeting& beta) const
    {
        switch (shown) {
        case Shown::plainAlpha:
            return Screen::meetingDetail(alpha);
        case Shown::highlightAlpha:
            return Screen::meetingDetailHighlight(alpha, kEntry);
        case Shown::plainBeta:
            break;
        }
        return Screen::meetingDetail(beta);
    }
};

TEST_P(SidebarNavigationMeetings, DeleteLeavesEitherScreenOfTheMeeting)
{
    ContentView& content = makeWindow();
    const SavedMeeting alpha = saveMeeting(u"Alpha"_s);
    const SavedMeeting beta = saveMeeting(u"Beta"_s);
    const Screen before = screenFor(GetParam().shown, alpha, beta);
    m_state->setActiveScreen(before);

    EXPECT_TRUE(content.sidebarActions().deleteMeeting(alpha));
    EXPECT_FALSE(QDir(alpha.folderPath()).exists());
    // Only a screen that shows the deleted meeting falls back to home; with Beta shown, nothing
    // moves.
    EXPECT_EQ(m_state->activeScreen(), GetParam().shown == Shown::plainBeta ? before : Screen::home());
}

TEST_P(SidebarNavigationMeetings, RenameShowsTheMeetingAgainOnTheSameKindOfScreen)
{
    ContentView& content = makeWindow();
    const SavedMeeting alpha = saveMeeting(u"Alpha"_s);
    const SavedMeeting beta = saveMeeting(u"Beta"_s);
    const Screen before = screenFor(GetParam().shown, alpha, beta);
    m_state->setActiveScreen(before);

    const auto renamed = content.sidebarActions().renameMeeting(alpha, u"Gamma"_s);
    ASSERT_TRUE(renamed);
    EXPECT_EQ(renamed->id, u"Gamma"_s);
    const Screen& after = m_state->activeScreen();
    // Renaming a meeting that is not on screen must leave the screen as it was, so the checks
    // below do not apply.
    if (GetParam().shown == Shown::plainBeta) {
        EXPECT_EQ(after, before);
        return;
    }
    EXPECT_EQ(after.kind, before.kind);
    ASSERT_TRUE(after.meeting);
    // The screen must carry the renamed meeting's folder, since the old one no longer names it.
    // The kind of screen and the highlighted entry are kept.
    EXPECT_EQ(after.meeting->folderURL, renamed->folderURL);
    EXPECT_EQ(after.highlightEntryID, before.highlightEntryID);
    EXPECT_TRUE(content.currentScreen()->objectName().startsWith(u"meeting Gamma"_s));
}

TEST_P(SidebarNavigationMeetings, AFailedRenameChangesNothing)
{
    ContentView& content = makeWindow();
    const SavedMeeting alpha = saveMeeting(u"Alpha"_s);
    const SavedMeeting beta = saveMeeting(u"Beta"_s);
    const Screen before = screenFor(GetParam().shown, alpha, beta);
    m_state->setActiveScreen(before);
    // Kept to compare the widget itself: a failed rename must not even rebuild the screen.
    QWidget* screen = content.currentScreen();

    // A slash separates folders in a path, so "a/b" cannot be the name of a single meeting folder
    // and the rename is refused.
    EXPECT_FALSE(content.sidebarActions().renameMeeting(alpha, u"a/b"_s));
    EXPECT_EQ(m_state->activeScreen(), before);
    EXPECT_EQ(content.currentScreen(), screen);
    EXPECT_TRUE(QDir(alpha.folderPath()).exists());
}

INSTANTIATE_TEST_SUITE_P(Table, SidebarNavigationMeetings,
    testing::Values(StoreCase { "ShownPlain", Shown::plainAlpha },
        StoreCase { "ShownHighlighted", Shown::highlightAlpha }, StoreCase { "AnotherShown", Shown::plainBeta }),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
