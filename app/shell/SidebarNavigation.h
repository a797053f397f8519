#pragma once

#include <QString>

#include "Expected.h"
#include "meetings/MeetingStoreError.h"
#include "meetings/SavedMeeting.h"
#include "sidebar/SidebarActions.h"

class AppState;
class InDocumentSearch;
class MeetingStore;

// What the sidebar's rows do to the detail column: home, a note, a meeting; and a meeting deleted or renamed
// without a screen left on its old folder (a meeting screen over it would save into it again).
//
// Thread rule: GUI thread only. The state, the store and the find bar's state outlive it.
class SidebarNavigation
{
public:
    struct Services
    {
        AppState& appState;
        MeetingStore& meetings;
        InDocumentSearch& inDocSearch;
    };

    explicit SidebarNavigation(Services services);

    /// The sidebar's actions, bound to this navigation (which must outlive them).
    SidebarActions actions();

    void showHome();
    /// Leaves either meeting screen that shows the meeting, then deletes it.
    Expected<void, MeetingStoreError> deleteMeeting(const SavedMeeting& meeting);
    /// Renames; a meeting screen that showed it shows it again under its new folder, the same kind of screen.
    Expected<SavedMeeting, MeetingStoreError> renameMeeting(const SavedMeeting& meeting, const QString& newName);

private:
    Services m_services;
};
