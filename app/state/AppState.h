#pragma once

#include <memory>
#include <optional>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>

#include "base/SharedInstance.h"
#include "meetings/SavedMeeting.h"
#include "notes/BlockNoteDocument.h"
#include "notes/NoteFileSession.h"

class Clock;
class DocumentManager;

// The main window's navigation state: which screen its detail column shows, the query of the last global search,
// and the note open in the editor with the file it came from. Its rule: the open note is saved to its file before
// anything leaves it for another screen or another note.
//
// The open note's file is NoteFileSession's: it writes only changed content, keeps text it could not write, and
// watches the file for changes made outside Orvane. The open note follows the notes tree's own renames, moves and
// deletes: a moved note (or a note in a moved folder) is saved at its new path; a note about to be deleted is
// written first and then closed (the editor screen gives way to Home), so a save never brings a removed or moved
// file back and nothing is typed into a note that has no file.
//
// Thread rule: GUI thread only. Saving and opening read and write the file synchronously.
class AppState : public QObject, public SharedInstance<AppState>
{
    Q_OBJECT

public:
    struct DetailScreen
    {
        enum class Kind { MeetingDetail, MeetingDetailHighlight, Home, Editor, MeetingRecorder, SearchResults };

        Kind kind = Kind::Home;
        std::optional<SavedMeeting> meeting; // the two meeting screens
        std::optional<QUuid> highlightEntryID; // meetingDetailHighlight

        static DetailScreen home() { return {}; }
        static DetailScreen editor() { return { Kind::Editor, {}, {} }; }
        static DetailScreen meetingRecorder() { return { Kind::MeetingRecorder, {}, {} }; }
        static DetailScreen searchResults() { return { Kind::SearchResults, {}, {} }; }
        static DetailScreen meetingDetail(const SavedMeeting& meeting) { return { Kind::MeetingDetail, meeting, {} }; }
        static DetailScreen meetingDetailHighlight(const SavedMeeting& meeting, const QUuid& entry)
        {
            return { Kind::MeetingDetailHighlight, meeting, entry };
        }
        bool operator==(const DetailScreen&) const = default;
    };

    /// Follows `documents`' moves and removals; `documents` and `clock` (the save retries') outlive the state.
    AppState(DocumentManager& documents, Clock& clock, QObject* parent = nullptr);
    ~AppState() override;

    const DetailScreen& activeScreen() const { return m_activeScreen; }
    void setActiveScreen(const DetailScreen& screen);
    const std::optional<QString>& lastSearchQuery() const { return m_lastSearchQuery; }
    void setLastSearchQuery(const std::optional<QString>& query);
    /// The open note; replaced (not refilled) when another note opens, so hold it by QPointer.
    BlockNoteDocument& currentDocument() const { return m_notes->document(); }
    /// The file the open note is saved to; none while it has none.
    const std::optional<QString>& currentFileURL() const { return m_notes->path(); }
    /// The open note's file: its notice for the window, its unsaved text, what to do with a vanished file.
    NoteFileSession& noteFile() const { return *m_notes; }

    /// Writes the open note to its file when its content changed. With no file nothing happens. A failure is
    /// logged, shown as the session's notice and retried; the note stays marked as changed.
    void saveCurrentDocument();
    /// Saves, clears the search query and shows the meeting.
    void showMeeting(const SavedMeeting& meeting);
    /// Saves, then opens the note at `path` in the editor; a file that cannot be read as a note is logged as a
    /// warning ("Failed to open document at <path>", category lcApp) and leaves everything as it was. While the open
    /// note's text cannot be written it stays open (on the editor screen) and the session's notice says so.
    void openDocument(const QString& path);
    /// openDocument() without the warning.
    void loadDocument(const QString& path);

signals:
    void activeScreenChanged();
    void lastSearchQueryChanged();
    void currentDocumentChanged();
    void currentFileURLChanged();

private:
    bool readDocument(const QString& path);
    void leaveClosedNote();

    DetailScreen m_activeScreen;
    std::optional<QString> m_lastSearchQuery;
    NoteFileSession* m_notes;
};
