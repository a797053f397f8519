#pragma once

#include <functional>

#include <QString>

#include "Expected.h"
#include "meetings/MeetingStoreError.h"
#include "meetings/SavedMeeting.h"

/// What the sidebar reports; the main window supplies each.
struct SidebarActions
{
    std::function<void(const QString& notePath)> selectDocument;
    std::function<void()> selectHome;
    std::function<void()> selectMeetingRecorder;
    std::function<void(const SavedMeeting&)> selectMeeting;
    /// The store's outcome, so that the sidebar can show a refusal.
    std::function<Expected<void, MeetingStoreError>(const SavedMeeting&)> deleteMeeting;
    std::function<Expected<SavedMeeting, MeetingStoreError>(const SavedMeeting&, const QString& newName)> renameMeeting;
};
