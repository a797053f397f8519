#pragma once

#include <functional>

#include <QString>
#include <QWidget>

#include "sidebar/SidebarActions.h"

class Clock;
class DocumentManager;
class FileTreeOutlineView;
class MeetingStore;
class MeetingsListView;
class NoteExportActions;
class QLabel;
class QMenu;
class QToolButton;

// The main window's leading column: the Home row, the Notes header with its "+" menu, the notes tree, the Meetings
// header with its folder button, then "No meetings yet" or the meetings list, following the store. It owns the
// prompts of the tree and the menu (New Folder, Rename, the folder picker, the notes folder chooser) and carries
// their results out through the document manager; what a row opens is the window's, through its callbacks. At most
// one of the two lists shows a selected row: selecting in one clears the other. Every
// prompt opens window-modal with open(); a refusal or failure of the manager is shown in a message with its text.
//
// Thread rule: GUI thread only. The stores, the clock and the export actions outlive the sidebar.
class SidebarView : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kMinimumWidth = 200;
    static constexpr int kIdealWidth = 240;
    static constexpr int kMaximumWidth = 320;

    struct Services
    {
        DocumentManager& documents;
        MeetingStore& meetings;
        Clock& clock;
        NoteExportActions* exports = nullptr; // none: the tree's exports and copies do nothing
    };

    SidebarView(Services services, SidebarActions actions, QWidget* parent = nullptr);

    QSize sizeHint() const override;

    FileTreeOutlineView& fileTree() const { return *m_tree; }
    MeetingsListView& meetingsList() const { return *m_meetingsList; }
    QLabel& noMeetingsLabel() const { return *m_noMeetings; }
    QMenu& notesMenu() const { return *m_notesMenu; }

    /// The New Folder prompt; an empty `parent` is the notes root.
    void beginNewFolder(const QString& parent = {});
    /// The Rename prompt for the item at `path`, starting from `name`.
    void beginRename(const QString& path, const QString& name);
    /// Creates an "Untitled" note in `folder` (the root when empty) and opens it.
    void createDocument(const QString& folder = {});
    /// The folder picker, then a new note in the chosen folder.
    void beginNewDocument();
    /// The directory chooser that re-roots the notes tree (for this run only).
    void chooseNotesFolder();

    /// Spaces and tabs off both ends; line breaks stay.
    static QString trimmedName(const QString& text);

private:
    // The column's rows, top to bottom; each is made for this view and keeps its pointer member.
    QWidget* makeHomeRow();
    QWidget* makeNotesHeader();
    QWidget* makeFileTree();
    QWidget* makeMeetingsHeader();
    QWidget* makeMeetingsList();
    /// At most one of the two lists shows a selected row.
    void keepOneSelection();
    void onMeetingsChanged();
    void showFailure(const QString& title, const QString& message);

    Services m_services;
    SidebarActions m_actions;
    FileTreeOutlineView* m_tree = nullptr;
    MeetingsListView* m_meetingsList = nullptr;
    QLabel* m_noMeetings = nullptr;
    QMenu* m_notesMenu = nullptr;
};
