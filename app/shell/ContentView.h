#pragma once

#include <functional>
#include <optional>

#include <QList>
#include <QString>
#include <QUuid>
#include <QWidget>

#include "meetings/SavedMeeting.h"
#include "search/SearchResult.h"
#include "shell/SidebarNavigation.h"
#include "shell/SidebarSplitter.h"
#include "sidebar/SidebarActions.h"

class AppNotifications;
class AppState;
class BlockNoteDocument;
class BottomEdgeDetector;
class ChatToolbarDock;
class ChatSessionManager;
class Clock;
class DetailColumn;
class DocumentManager;
class EditorFindPage;
class InDocumentSearch;
class LaunchPermissionCheck;
class MeetingRecorderController;
class MeetingStore;
class ModelPreloader;
class PermissionManager;
class QAction;
class QToolBar;
class RecorderHolder;
class RecordingFailureBanner;
class RecordingFailureNotice;
class RefinementProgress;
class SearchEngine;
class SearchFlow;
class SidebarEdgeDetector;
class StatusFooterView;
class WindowMouseTracker;

// The main window's content: a toolbar ("Toggle Sidebar", the search field, the record button), the update
// banner row, the row of a recording's failure, the sidebar beside the detail column (SidebarSplitter, DetailColumn),
// and the status footer; over them the floating chat toolbar (ChatToolbarDock), and at launch the cover and the
// permission onboarding (LaunchPermissionCheck). It acts on the eight in-process notifications and holds the state
// its hosted views bind to (the search field's through SearchFlow, the chat toolbar's and the sidebar's). While the
// onboarding shows, the notifications that would change the content under it are ignored (acceptsContentCommands()).
//
// The hosted views of other parts of the program come from the factories in Views; a factory left empty leaves
// its slot empty (a detail screen then shows a plain placeholder). Each factory makes a new widget for the parent
// it is given, which then owns it; the window deletes it when its screen or slot goes.
//
// What a recording failed on shows in its own row under the toolbar once no recording runs, until the user
// dismisses it or starts again (RecordingFailureNotice); while one runs, the live banner shows it.
//
// Thread rule: GUI thread only. Every service, the holder and the clock outlive the view.
class ContentView : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(bool isSearchActive READ isSearchActive WRITE setSearchActive NOTIFY isSearchActiveChanged)
    Q_PROPERTY(QString searchQuery READ searchQuery WRITE setSearchQuery NOTIFY searchQueryChanged)
    Q_PROPERTY(
        bool chatToolbarVisible READ chatToolbarVisible WRITE setChatToolbarVisible NOTIFY chatToolbarVisibleChanged)

public:
    using ColumnVisibility = SidebarSplitter::ColumnVisibility;

    static constexpr QSize kMinimumSize { 800, 500 };

    struct Services
    {
        AppState& appState;
        DocumentManager& documents;
        MeetingStore& meetings;
        InDocumentSearch& inDocSearch;
        PermissionManager& permissions;
        AppNotifications& notifications;
        RefinementProgress& refinement;
        RecorderHolder& recorder;
        Clock& clock;
        ModelPreloader* preloader = nullptr; // none: no model preparation in the footer
        ChatSessionManager* chatSessions = nullptr; // none: "New Chat Session" only shows the toolbar
        SearchEngine* searchEngine = nullptr; // none: a committed search finds nothing
        /// The page of the editor that last became ready; empty, or null: the find bar drives no page.
        std::function<EditorFindPage*()> editorFindPage;
        std::function<void()> showSettingsWindow; // "Speaker Profiles..."; empty: nothing happens
    };

    /// What the sidebar reports; the window supplies each (the sidebar's own type, so that it needs no window).
    using SidebarActions = ::SidebarActions;

    struct Views
    {
        /// Above the splitter; the banner hides itself while it has nothing to show.
        std::function<QWidget*(QWidget* parent)> updateBanner;
        /// The sidebar column.
        std::function<QWidget*(const SidebarActions&, QWidget* parent)> sidebar;
        /// Top of the detail column while a recording runs; made when it starts, deleted when it stops.
        std::function<QWidget*(MeetingRecorderController&, QWidget* parent)> liveBanner;
        /// The two meeting screens; `highlightEntryID` none for the plain one.
        std::function<QWidget*(const SavedMeeting&, const std::optional<QUuid>& highlightEntryID, QWidget* parent)>
            meetingDetail;
        /// The editor screen of the open note; made again when another note opens.
        std::function<QWidget*(BlockNoteDocument&, QWidget* parent)> editor;
        /// The search results screen; it reads searchResults() and searchQuery() of the window.
        std::function<QWidget*(ContentView&, QWidget* parent)> searchResults;
        /// The banner back to the results, for `query`.
        std::function<QWidget*(const QString& query, ContentView&, QWidget* parent)> backToSearchBanner;
        /// The find bar over the editor screen (`host`), bound to the window's find operations.
        std::function<QWidget*(ContentView&, QWidget* host)> findBar;
        /// The toolbar's search field, bound to isSearchActive and searchQuery.
        std::function<QWidget*(ContentView&, QWidget* parent)> toolbarSearch;
        /// The toolbar's record button; only with a controller.
        std::function<QWidget*(MeetingRecorderController&, QWidget* parent)> recordButton;
        /// The floating chat toolbar; the window shows it while chatToolbarVisible() and hides it otherwise, and
        /// the toolbar calls BottomEdgeDetector::forceShow() when the pointer starts hovering over it.
        std::function<QWidget*(BottomEdgeDetector&, ContentView&, QWidget* parent)> chatToolbar;
        /// The permission onboarding over the content; it calls `onComplete` when the user is done.
        std::function<QWidget*(std::function<void()> onComplete, QWidget* parent)> onboarding;
    };

    ContentView(Services services, Views views, QWidget* parent = nullptr);
    ~ContentView() override;

    // The state the hosted views bind to.
    bool isSearchActive() const;
    void setSearchActive(bool active);
    const QString& searchQuery() const;
    void setSearchQuery(const QString& query);
    const QList<SearchResult>& searchResults() const;
    void setSearchResults(const QList<SearchResult>& results);
    bool chatToolbarVisible() const;
    void setChatToolbarVisible(bool visible);
    ColumnVisibility columnVisibility() const { return m_splitter->columnVisibility(); }
    /// As the toolbar's "Toggle Sidebar" or a drag of the handle would; `animated` slides the splitter.
    void setColumnVisibility(ColumnVisibility visibility, bool animated = false);
    bool permissionCheckDone() const;
    bool showPermissionOnboarding() const;
    /// False while the onboarding covers the content (and logs `command` as ignored): the commands that would
    /// change what it hides (a new note, a recording, the chat, the search) wait until the user is past it.
    bool acceptsContentCommands(const QString& command) const;

    BottomEdgeDetector& bottomEdgeDetector() const { return *m_bottomDetector; }
    SidebarEdgeDetector& sidebarEdgeDetector() const { return *m_sidebarDetector; }
    const SidebarActions& sidebarActions() const { return m_sidebarActions; }

    // The furniture, for the shell's tests.
    QToolBar* toolbar() const { return m_toolbar; }
    QAction* toggleSidebarAction() const { return m_toggleSidebar; }
    SidebarSplitter* splitter() const { return m_splitter; }
    StatusFooterView* statusFooter() const { return m_footer; }
    /// The current screen of the detail column; the live banner and the back banner, when shown.
    QWidget* currentScreen() const;
    QWidget* liveBanner() const;
    QWidget* backToSearchBanner() const;
    QWidget* chatToolbarWidget() const;
    QWidget* onboardingWidget() const;
    QWidget* cover() const;

    /// On every show: the editor without a file opens the latest note, or a new "Untitled" one.
    void openMostRecentDocumentIfNeeded();
    /// On every show: covers the content until the permission refresh answers (LaunchPermissionCheck),
    /// then shows the content, or the onboarding when a required permission is missing.
    void checkPermissionsAtLaunch();

    // The global search (SearchFlow says what each does).
    void commitGlobalSearch();
    void openTranscriptHit(const SavedMeeting& meeting, const QUuid& entryID);
    void backToSearchResults();

    // The find bar over the editor: each drives the active editor page, and does nothing without one.
    InDocumentSearch& inDocSearch() const { return m_services.inDocSearch; }
    /// The global search's engine; none when the window has none.
    SearchEngine* searchEngine() const { return m_services.searchEngine; }
    void findInEditor(const QString& query);
    void findNextInEditor();
    void findPreviousInEditor();
    void clearEditorFind();

    // The notification handlers.
    void toggleChatPanel();
    void startNewChatSession();
    void closeChatPanel();
    void showChatPanel();
    void toggleRecording();
    void activateSearch();
    void activateGlobalSearch();
    void openSpeakerProfiles();

signals:
    void isSearchActiveChanged(bool active);
    void searchQueryChanged(const QString& query);
    void searchResultsChanged();
    void chatToolbarVisibleChanged(bool visible);
    void columnVisibilityChanged(ContentView::ColumnVisibility visibility);
    /// The launch check finished (the cover is gone).
    void permissionCheckFinished();
    void showPermissionOnboardingChanged(bool shown);

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    /// A layout request (the chat toolbar's size hint changed, for one) places the overlays again.
    bool event(QEvent* event) override;
    /// The detail column moved or changed size (the sidebar revealed, hidden or dragged): the chat toolbar follows.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildToolbar();
    DetailColumn* makeDetailColumn(QWidget* parent);
    void wireNotifications();
    void onNotification(const QString& name);
    void followRecordingFailure();
    void refreshFooter();
    void layOutOverlays();

    Services m_services;
    Views m_views;
    SidebarNavigation m_navigation;
    SidebarActions m_sidebarActions;
    BottomEdgeDetector* m_bottomDetector;
    SidebarEdgeDetector* m_sidebarDetector;
    WindowMouseTracker* m_tracker;
    SearchFlow* m_search;

    QToolBar* m_toolbar = nullptr;
    QAction* m_toggleSidebar = nullptr;
    SidebarSplitter* m_splitter = nullptr;
    DetailColumn* m_detail = nullptr;
    StatusFooterView* m_footer = nullptr;
    RecordingFailureNotice* m_recordingFailure = nullptr;
    RecordingFailureBanner* m_failureBanner = nullptr;
    ChatToolbarDock* m_chat = nullptr;
    LaunchPermissionCheck* m_launch = nullptr;
};
