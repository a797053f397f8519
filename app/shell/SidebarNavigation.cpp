/*
 * Carries out the sidebar's commands on the state, the meeting store and the find bar's state. It
 * keeps no state of its own; the screen to act on is read from AppState at each call. Deleting
 * leaves the affected screen before touching the store, while renaming changes the store first and
 * then moves the screen to the new folder.
 */
#include "shell/SidebarNavigation.h"

#include "meetings/MeetingStore.h"
#include "search/InDocumentSearch.h"
#include "state/AppState.h"

namespace
{
using Kind = AppState::DetailScreen::Kind;
} // namespace

SidebarNavigation::SidebarNavigation(Services services)
    : m_services(services)
{ }

SidebarActions SidebarNavigation::actions()
{
    // Filled by position, so the order must match the members of SidebarActions; two of its slots
    // lead home.
    return SidebarActions {
        [this](const QString& path) { m_services.appState.openDocument(path); },
        [this] { showHome(); },
        [this] { showHome(); },
        [this](const SavedMeeting& meeting) { m_services.appState.showMeeting(meeting); },
        [this](const SavedMeeting& meeting) { return deleteMeeting(meeting); },
        [this](const SavedMeeting& meeting, const QString& name) { return renameMeeting(meeting, name); },
    };
}

void SidebarNavigation::showHome()
{
    // The open document is saved while its screen is still the active one; switching to home comes
    // last.
    m_services.inDocSearch.dismiss();
    m_services.appState.saveCurrentDocument();
    m_services.appState.setLastSearchQuery(std::nullopt);
    m_services.appState.setActiveScreen(AppState::DetailScreen::home());
}

Expected<void, MeetingStoreError> SidebarNavigation::deleteMeeting(const SavedMeeting& meeting)
{
    // Either meeting screen over the deleted folder would save into it again: leave it first.
    AppState& state = m_services.appState;
    const AppState::DetailScreen& screen = state.activeScreen();
    if ((screen.kind == Kind::MeetingDetail || screen.kind == Kind::MeetingDetailHighlight)
        && screen.meeting->folderURL == meeting.folderURL) {
        // The last save happens while the folder still exists, and home is active before the store
        // deletes it. If the deletion then fails, the caller gets the error but the screen has
        // already changed.
        state.saveCurrentDocument();
        state.setLastSearchQuery(std::nullopt);
        state.setActiveScreen(AppState::DetailScreen::home());
    }
    return m_services.meetings.deleteMeeting(meeting);
}

Expected<SavedMeeting, MeetingStoreError> SidebarNavigation::renameMeeting(
    const SavedMeeting& meeting, const QString& newName)
{
    // The store goes first: on failure the error is returned and the screen stays as it was.
    auto updated = m_services.meetings.renameMeeting(meeting, newName);
    if (!updated)
        return updated;
    AppState& state = m_services.appState;
    // A copy, so the screen examined stays the one from before the calls below replace it. It
    // still carries the old folder, which is why it is compared with `meeting` and not with
    // `updated`.
    const AppState::DetailScreen screen = state.activeScreen();
    if (!screen.meeting || screen.meeting->folderURL != meeting.folderURL)
        return updated;
    // A highlight screen must carry an entry ID, since it is dereferenced unchecked; the same
    // entry is highlighted again under the new folder.
    if (screen.kind == Kind::MeetingDetail)
        state.showMeeting(*updated);
    else if (screen.kind == Kind::MeetingDetailHighlight)
        state.setActiveScreen(AppState::DetailScreen::meetingDetailHighlight(*updated, *screen.highlightEntryID));
    return updated;
}
