#pragma once

#include <chrono>
#include <functional>
#include <optional>

#include <QList>
#include <QPointer>
#include <QString>
#include <QUuid>
#include <QWidget>

#include "Expected.h"
#include "meetings/MeetingStoreError.h"
#include "meetings/SavedMeeting.h"
#include "search/SearchResult.h"
#include "sidebar/SidebarActions.h"

class AppNotifications;
class AppState;
class BlockNoteDocument;
class BottomEdgeDetector;
class ChatSessionManager;
class Clock;
class DocumentManager;
class EditorFindPage;
class HomeView;
class InDocumentSearch;
class MeetingRecorderController;
class MeetingStore;
class ModelPreloader;
class PermissionManager;
class QAction;
class QSplitter;
class QToolBar;
class QVBoxLayout;
class RecorderHolder;
class RecordingFailureBanner;
class RecordingFailureNotice;
class RefinementProgress;
class SearchEngine;
class SidebarEdgeDetector;
class StatusFooterView;
class WindowMouseTracker;

// The main window's content: a toolbar ("Toggle Sidebar", the search field, the record button), the update
// banner row, the row of a recording's failure, a splitter with the sidebar beside the detail column, and the status
// footer; over them the floating chat toolbar, and at launch a cover in the window colour until the permission check
// has answered, then the permission onboarding when a required permission is missing. It acts on the eight in-process
// notifications and holds the state its hosted views bind to (the search field's, the chat toolbar's and the
// sidebar's). While the onboarding shows, the notifications that would change the content under it are ignored
// (acceptsContentCommands()).
//
// The hosted views of other parts of the program come from the factories in Views; a factory left empty leaves
// its slot empty (a detail screen then shows a plain placeholder). Each factory makes a new widget for the parent
// it is given, which then owns it; the window deletes it when its screen or slot goes.
//
// The detail column shows the live banner while recording, the back-to-search banner and a line while a search
// query is kept off the results screen, and the screen of AppState::activeScreen, which is built anew only when
// its identity changes (another screen, another meeting, another highlighted entry, another open note).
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
    enum class ColumnVisibility { all, detailOnly };

    // No news reaches the home screen yet, so it shows its empty state rather than rows of empty cards.
    static constexpr int kHomeCardCount = 0;
    static constexpr QSize kMinimumSize { 800, 500 };
    static constexpr QSize kMinimumScreenSize { 500, 400 };
    /// The longest the launch check waits for the permission refresh before it goes on without it.
    static constexpr std::chrono::milliseconds kPermissionCheckBound { 5000 };
    static constexpr std::chrono::milliseconds kOnboardingFade { 300 };
    static constexpr std::chrono::milliseconds kSidebarReveal { 200 };
    static constexpr std::chrono::milliseconds kSearchExpand { 250 };
    static constexpr int kDefaultSidebarWidth = 250;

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
    bool isSearchActive() const { return m_isSearchActive; }
    void setSearchActive(bool active);
    const QString& searchQuery() const { return m_searchQuery; }
    void setSearchQuery(const QString& query);
    const QList<SearchResult>& searchResults() const { return m_searchResults; }
    void setSearchResults(const QList<SearchResult>& results);
    bool chatToolbarVisible() const { return m_chatToolbarVisible; }
    void setChatToolbarVisible(bool visible);
    ColumnVisibility columnVisibility() const { return m_columnVisibility; }
    /// As the toolbar's "Toggle Sidebar" or a drag of the handle would; `animated` slides the splitter.
    void setColumnVisibility(ColumnVisibility visibility, bool animated = false);
    bool permissionCheckDone() const { return m_permissionCheckDone; }
    bool showPermissionOnboarding() const { return m_showPermissionOnboarding; }
    /// False while the onboarding covers the content (and logs `command` as ignored): the commands that would
    /// change what it hides (a new note, a recording, the chat, the search) wait until the user is past it.
    bool acceptsContentCommands(const QString& command) const;

    BottomEdgeDetector& bottomEdgeDetector() const { return *m_bottomDetector; }
    SidebarEdgeDetector& sidebarEdgeDetector() const { return *m_sidebarDetector; }
    const SidebarActions& sidebarActions() const { return m_sidebarActions; }

    // The furniture, for the shell's tests.
    QToolBar* toolbar() const { return m_toolbar; }
    QAction* toggleSidebarAction() const { return m_toggleSidebar; }
    QSplitter* splitter() const { return m_splitter; }
    StatusFooterView* statusFooter() const { return m_footer; }
    /// The current screen of the detail column; the live banner and the back banner, when shown.
    QWidget* currentScreen() const { return m_screen; }
    QWidget* liveBanner() const { return m_liveBanner; }
    QWidget* backToSearchBanner() const { return m_backBanner; }
    QWidget* chatToolbarWidget() const { return m_chatToolbar; }
    QWidget* onboardingWidget() const { return m_onboarding; }
    QWidget* cover() const { return m_cover; }

    // The sidebar's actions.
    void showHome();
    /// Leaves either meeting screen that shows the meeting, then deletes it.
    Expected<void, MeetingStoreError> deleteMeeting(const SavedMeeting& meeting);
    /// Renames; a meeting screen that showed it shows it again under its new folder, the same kind of screen.
    Expected<SavedMeeting, MeetingStoreError> renameMeeting(const SavedMeeting& meeting, const QString& newName);

    /// On every show: the editor without a file opens the latest note, or a new "Untitled" one.
    void openMostRecentDocumentIfNeeded();
    /// On every show: covers the content until the permission refresh answers (at most kPermissionCheckBound),
    /// then shows the content, or the onboarding when a required permission is missing.
    void checkPermissionsAtLaunch();

    // The global search.
    /// The search field's commit: a trimmed non-empty text searches (its results arrive from the engine and
    /// replace searchResults()), becomes the last search query and shows the results screen; an empty one empties
    /// the results and the query and leaves the results screen for home. The field keeps the text as typed.
    void commitGlobalSearch();
    /// A transcript result: saves the open note and shows the meeting with the entry highlighted; the query stays,
    /// so the banner leads back.
    void openTranscriptHit(const SavedMeeting& meeting, const QUuid& entryID);
    /// The banner: the results screen again, with the results and the text of the last commit.
    void backToSearchResults();

    // The find bar over the editor: each drives the active editor page, and does nothing without one.
    InDocumentSearch& inDocSearch() const { return m_services.inDocSearch; }
    /// The global search's engine; none when the window has none.
    SearchEngine* searchEngine() const { return m_services.searchEngine; }
    void findInEditor(const QString& query);
    void findNextInEditor();
    void findPreviousInEditor();
    /// Clears the page's matches; the page redraws its view whatever the script answered.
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
    void onNotification(const QString& name);
    void showActiveScreen();
    QString screenIdentity() const;
    QWidget* makeScreen();
    void showBackBanner();
    void showLiveBanner();
    void followRecordingFailure();
    void refreshFooter();
    void finishPermissionCheck();
    void completeOnboarding();
    void onColumnVisibilityChanged();
    void animateSidebar(int width);
    void layOutOverlays();

    Services m_services;
    Views m_views;
    SidebarActions m_sidebarActions;
    BottomEdgeDetector* m_bottomDetector;
    SidebarEdgeDetector* m_sidebarDetector;
    WindowMouseTracker* m_tracker;

    ColumnVisibility m_columnVisibility = ColumnVisibility::all;
    bool m_chatToolbarVisible = false;
    bool m_isSearchActive = false;
    QString m_searchQuery;
    QList<SearchResult> m_searchResults;
    QString m_committedQuery; // the trimmed text whose results are awaited from the engine
    bool m_showPermissionOnboarding = false;
    bool m_permissionCheckDone = false;
    int m_sidebarWidth = kDefaultSidebarWidth;

    QToolBar* m_toolbar = nullptr;
    QAction* m_toggleSidebar = nullptr;
    QSplitter* m_splitter = nullptr;
    QWidget* m_sidebar = nullptr;
    QWidget* m_detail = nullptr;
    QVBoxLayout* m_detailLayout = nullptr;
    QPointer<QWidget> m_liveBanner;
    QPointer<QWidget> m_backBanner;
    QPointer<QWidget> m_backLine;
    QPointer<QWidget> m_screen;
    QString m_screenIdentity;
    StatusFooterView* m_footer = nullptr;
    RecordingFailureNotice* m_recordingFailure = nullptr;
    RecordingFailureBanner* m_failureBanner = nullptr;
    QPointer<QWidget> m_chatToolbar;
    QWidget* m_cover = nullptr;
    QPointer<QWidget> m_onboarding;
};
