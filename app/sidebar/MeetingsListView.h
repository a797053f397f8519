#pragma once

#include <functional>

#include <QList>
#include <QListWidget>
#include <QString>

#include "Expected.h"
#include "meetings/MeetingStoreError.h"
#include "meetings/SavedMeeting.h"
#include "transcript/TranscriptEntry.h"

class Clock;
class MeetingStore;
class QTimer;

// The sidebar's meetings: one row per saved meeting in the store's order (newest first), keyed by folder name, with
// its display name and a relative date refreshed each minute. A click opens the meeting; the context menu renames,
// copies the transcript as plain text, or deletes after a confirmation. Opening, renaming and deleting go to the
// callbacks; the rename and delete callbacks return the store's outcome, and a refusal is shown in a message.
//
// Thread rule: GUI thread only. The store and the clock outlive the list.
class MeetingsListView : public QListWidget
{
    Q_OBJECT

public:
    struct Callbacks
    {
        std::function<void(const SavedMeeting&)> onSelect;
        std::function<Expected<void, MeetingStoreError>(const SavedMeeting&)> onDelete;
        std::function<Expected<SavedMeeting, MeetingStoreError>(const SavedMeeting&, const QString&)> onRename;
    };

    static constexpr int kRefreshMs = 60'000;

    MeetingsListView(MeetingStore& store, Clock& clock, Callbacks callbacks, QWidget* parent = nullptr);

    /// Shows `meetings` in the given order.
    void setMeetings(const QList<SavedMeeting>& meetings);
    const QList<SavedMeeting>& meetings() const { return m_meetings; }

    /// The copied text of a transcript: runs of one speaker (never of "Speaker-?") joined, one "[m:ss] speaker: text"
    /// line per run, a blank line between runs, no final line feed.
    static QString transcriptText(const QList<TranscriptEntry>& entries);

    // The context menu's actions, for the row of `meeting`.
    void beginRename(const SavedMeeting& meeting);
    void copyTranscript(const SavedMeeting& meeting);
    void beginDelete(const SavedMeeting& meeting);

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void refreshDates();
    void showRefusal(const QString& title, const MeetingStoreError& error);

    MeetingStore& m_store;
    Clock& m_clock;
    Callbacks m_callbacks;
    QList<SavedMeeting> m_meetings;
    QTimer* m_dateTimer;
};
