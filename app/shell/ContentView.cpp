/*
 * Assembles the main window's content from parts that each keep their own state, and passes calls
 * and signals between them and the hosted views. The constructor builds the rows from top to
 * bottom, then the overlays, then connects the signals and reads the starting state once. After
 * that, changes in the services redraw the footer and the failure row, posted notifications are
 * sorted to their handlers, and each show, resize or move of the detail column places the overlays
 * again. The launch check is made last, and its pointer serves as the sign that both overlays
 * exist.
 */
#include "shell/ContentView.h"

#include <QAction>
#include <QResizeEvent>
#include <QShowEvent>
#include <QToolBar>
#include <QVBoxLayout>

#include "agent/ChatSessionManager.h"
#include "base/Logging.h"
#include "live/ModelPreloader.h"
#include "notes/DocumentManager.h"
#include "recording/MeetingRecorderController.h"
#include "refinement/RefinementProgress.h"
#include "shell/ChatToolbarDock.h"
#include "shell/DetailColumn.h"
#include "shell/LaunchPermissionCheck.h"
#include "shell/RecorderHolder.h"
#include "shell/RecordingFailureBanner.h"
#include "shell/RecordingFailureNotice.h"
#include "shell/SearchFlow.h"
#include "shell/StatusFooterView.h"
#include "shell/WindowMouseTracker.h"
#include "state/AppNotifications.h"
#include "state/AppState.h"
#include "widgets/BottomEdgeDetector.h"
#include "widgets/SidebarEdgeDetector.h"
#include "widgets/SymbolIcon.h"

namespace
{
using Kind = AppState::DetailScreen::Kind;
} // namespace

// The initialisers run in the order the header declares the members, and that order matters: the
// services come before everything that borrows them, the navigation before the actions it hands
// out, and both edge detectors before the tracker that feeds them.
ContentView::ContentView(Services services, Views views, QWidget* parent)
    : QWidget(parent)
    , m_services(std::move(services))
    , m_views(std::move(views))
    , m_navigation({ m_services.appState, m_services.meetings, m_services.inDocSearch })
    , m_sidebarActions(m_navigation.actions())
    , m_bottomDetector(new BottomEdgeDetector(m_services.clock, this))
    , m_sidebarDetector(new SidebarEdgeDetector(m_services.clock, this))
    , m_tracker(new WindowMouseTracker(*m_bottomDetector, *m_sidebarDetector, this))
    , m_search(new SearchFlow(
          { m_services.appState, m_services.inDocSearch, m_services.searchEngine, m_services.editorFindPage }, this))
{
    setMinimumSize(kMinimumSize);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    buildToolbar();
    column->addWidget(m_toolbar);
    if (m_views.updateBanner)
        column->addWidget(m_views.updateBanner(this));
    m_recordingFailure = new RecordingFailureNotice(this);
    m_failureBanner = new RecordingFailureBanner(*m_recordingFailure, this);
    column->addWidget(m_failureBanner);

    m_splitter = new SidebarSplitter(*m_sidebarDetector, this);
    // Without a sidebar factory a blank widget takes the place, so the splitter is given two
    // columns in either case.
    QWidget* sidebar = m_views.sidebar ? m_views.sidebar(m_sidebarActions, m_splitter) : new QWidget(m_splitter);
    m_detail = makeDetailColumn(m_splitter);
    // The filter is active from here on, while the overlays are still to be made; eventFilter()
    // therefore tests m_launch before it places them.
    m_detail->installEventFilter(this);
    m_splitter->addColumns(sidebar, m_detail, kMinimumSize.width());
    column->addWidget(m_splitter, 1);

    m_footer = new StatusFooterView(
        [this] {
            if (m_services.preloader)
                m_services.preloader->preload();
        },
        this);
    column->addWidget(m_footer);

    QWidget* chatToolbar = m_views.chatToolbar ? m_views.chatToolbar(*m_bottomDetector, *this, this) : nullptr;
    // The dock keeps references to the detail column and the footer, so both must exist by now.
    // The launch check does not yet, which is why the callback looks at m_launch each time it runs
    // instead of capturing its value.
    m_chat = new ChatToolbarDock(chatToolbar, *m_bottomDetector, { *this, *m_detail, *m_footer, [this] {
                                                                      if (m_launch)
                                                                          m_launch->raise();
                                                                  } });
    // Made after the chat dock: event() and eventFilter() test only m_launch, and a set pointer
    // has to mean that m_chat can be used too.
    m_launch = new LaunchPermissionCheck(m_services.permissions, m_services.clock, m_views.onboarding, *this);

    wireNotifications();
    // The connections report later changes only, so the state that already holds is fetched once
    // here.
    m_detail->refresh();
    followRecordingFailure();
    refreshFooter();
}

// The parts made with this window as parent are deleted by the base class, after the members of
// this class are gone. A part's destructor must therefore not call back into the services or the
// factories.
ContentView::~ContentView() = default;

void ContentView::buildToolbar()
{
    m_toolbar = new QToolBar(this);
    m_toolbar->setObjectName(QStringLiteral("mainToolbar"));
    m_toolbar->setMovable(false);
    // The splitter is made after the toolbar; the lambda reads m_splitter when the action is
    // triggered, not now.
    m_toggleSidebar = m_toolbar->addAction(tr("Toggle Sidebar"), this, [this] { m_splitter->toggleSidebar(); });
    // An icon button: the toolbar shows the symbol alone and the action's text as its tooltip.
    m_toggleSidebar->setIcon(
        QIcon(SymbolIcon::pixmap(QStringLiteral("sidebar.left"), palette().color(QPalette::WindowText), 16, 2.0)));
    m_toolbar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    // The expanding blank widget takes up the free width, which pushes the search field and the
    // record button to the far end.
    auto* spacer = new QWidget(m_toolbar);
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    m_toolbar->addWidget(spacer);
    if (m_views.toolbarSearch)
        m_toolbar->addWidget(m_views.toolbarSearch(*this, m_toolbar));
    // The button is bound to the controller that the holder has at construction; without one, or
    // without a factory, none is added.
    if (MeetingRecorderController* recorder = m_services.recorder.recorder(); recorder && m_views.recordButton)
        m_toolbar->addWidget(m_views.recordButton(*recorder, m_toolbar));
}

DetailColumn* ContentView::makeDetailColumn(QWidget* parent)
{
    // The screens that bind to the window get it here; the others take what the column gives them.
    DetailColumn::Views views { m_views.liveBanner, m_views.meetingDetail, m_views.editor, {}, {}, {} };
    // Each wrapper is made only around a factory that is set. A lambda around an empty one would
    // itself count as set, so the column could not see that the slot is empty, and calling it
    // would throw std::bad_function_call.
    if (m_views.findBar)
        views.findBar = [this](QWidget* host) { return m_views.findBar(*this, host); };
    if (m_views.searchResults)
        views.searchResults = [this](QWidget* parent) { return m_views.searchResults(*this, parent); };
    if (m_views.backToSearchBanner) {
        views.backToSearchBanner = [this](const QString& query, QWidget* parent) {
            return m_views.backToSearchBanner(query, *this, parent);
        };
    }
    return new DetailColumn(
        { m_services.appState, m_services.recorder, m_services.inDocSearch }, std::move(views), parent);
}

// Runs once, after all the parts are built, since it connects to each of them. The first group
// passes the parts' signals on under the window's own names; the rest make the window read the
// services again.
void ContentView::wireNotifications()
{
    // The parts' own changes, as the window's.
    connect(m_search, &SearchFlow::isSearchActiveChanged, this, &ContentView::isSearchActiveChanged);
    connect(m_search, &SearchFlow::searchQueryChanged, this, &ContentView::searchQueryChanged);
    connect(m_search, &SearchFlow::searchResultsChanged, this, &ContentView::searchResultsChanged);
    connect(m_chat, &ChatToolbarDock::visibleChanged, this, &ContentView::chatToolbarVisibleChanged);
    connect(m_splitter, &SidebarSplitter::columnVisibilityChanged, this, &ContentView::columnVisibilityChanged);
    connect(m_launch, &LaunchPermissionCheck::finished, this, &ContentView::permissionCheckFinished);
    connect(
        m_launch, &LaunchPermissionCheck::showsOnboardingChanged, this, &ContentView::showPermissionOnboardingChanged);

    connect(&m_services.appState.noteFile(), &NoteFileSession::noticeChanged, this, &ContentView::refreshFooter);
    // The signal carries no detail, so both the failure row and the footer are brought up to date
    // from the controller as it is now.
    connect(&m_services.recorder, &RecorderHolder::changed, this, [this] {
        followRecordingFailure();
        refreshFooter();
    });
    if (m_services.preloader)
        connect(m_services.preloader, &ModelPreloader::stateChanged, this, &ContentView::refreshFooter);
    connect(&m_services.refinement, &RefinementProgress::stateChanged, this, &ContentView::refreshFooter);
    // Directly: the handlers run inside the post.
    connect(
        &m_services.notifications, &AppNotifications::posted, this, &ContentView::onNotification, Qt::DirectConnection);
}

// ---- The parts' state, for the hosted views

bool ContentView::isSearchActive() const
{
    return m_search->isSearchActive();
}

void ContentView::setSearchActive(bool active)
{
    m_search->setSearchActive(active);
}

const QString& ContentView::searchQuery() const
{
    return m_search->searchQuery();
}

void ContentView::setSearchQuery(const QString& query)
{
    m_search->setSearchQuery(query);
}

const QList<SearchResult>& ContentView::searchResults() const
{
    return m_search->searchResults();
}

void ContentView::setSearchResults(const QList<SearchResult>& results)
{
    m_search->setSearchResults(results);
}

bool ContentView::chatToolbarVisible() const
{
    return m_chat->isVisible();
}

void ContentView::setChatToolbarVisible(bool visible)
{
    // Sets the dock directly and leaves the detector as it is, unlike the chat commands, which
    // force it first; the detector's next change sets the visibility anew.
    m_chat->setVisible(visible);
}

void ContentView::setColumnVisibility(ColumnVisibility visibility, bool animated)
{
    m_splitter->setColumnVisibility(visibility, animated);
}

bool ContentView::permissionCheckDone() const
{
    return m_launch->isDone();
}

bool ContentView::showPermissionOnboarding() const
{
    return m_launch->showsOnboarding();
}

QWidget* ContentView::currentScreen() const
{
    return m_detail->currentScreen();
}

QWidget* ContentView::liveBanner() const
{
    return m_detail->liveBanner();
}

QWidget* ContentView::backToSearchBanner() const
{
    return m_detail->backToSearchBanner();
}

QWidget* ContentView::chatToolbarWidget() const
{
    return m_chat->toolbar();
}

QWidget* ContentView::onboardingWidget() const
{
    return m_launch->onboarding();
}

QWidget* ContentView::cover() const
{
    return m_launch->cover();
}

void ContentView::commitGlobalSearch()
{
    m_search->commitGlobalSearch();
}

void ContentView::openTranscriptHit(const SavedMeeting& meeting, const QUuid& entryID)
{
    m_search->openTranscriptHit(meeting, entryID);
}

void ContentView::backToSearchResults()
{
    m_search->backToSearchResults();
}

void ContentView::findInEditor(const QString& query)
{
    m_search->findInEditor(query);
}

void ContentView::findNextInEditor()
{
    m_search->findNextInEditor();
}

void ContentView::findPreviousInEditor()
{
    m_search->findPreviousInEditor();
}

void ContentView::clearEditorFind()
{
    m_search->clearEditorFind();
}

// ---- The recording's rows

void ContentView::followRecordingFailure()
{
    // The three values are handed over together because the row depends on all of them: an error
    // belongs there only once no recording runs. Without a controller the notice keeps what it
    // last had.
    if (MeetingRecorderController* recorder = m_services.recorder.recorder())
        m_recordingFailure->follow(recorder->errorMessage(), recorder->isRecording(), recorder->isStarting());
}

// Gathers the footer's whole input afresh on every call, so the signals that lead here may come in
// any order and need no arguments. A missing preloader counts as idle, and a missing controller as
// no preparation and not starting.
void ContentView::refreshFooter()
{
    MeetingRecorderController* recorder = m_services.recorder.recorder();
    const auto& notice = m_services.appState.noteFile().notice();
    const std::optional<QString> noteNotice = notice ? std::optional(notice->text) : std::nullopt;
    m_footer->update(m_services.preloader ? m_services.preloader->state() : ModelPreloader::State::idle(),
        m_services.refinement, recorder ? recorder->preparationStatus() : std::nullopt,
        recorder && recorder->isStarting(), noteNotice);
}

// ---- Appearance

void ContentView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The top-level window is looked up at show time, because at construction this view may not
    // have been put into it yet.
    m_tracker->follow(window());
    layOutOverlays();
    // A spontaneous show comes from the window system, for example when a minimised window is
    // restored. It only places the overlays again; opening a note and checking permissions are
    // left to shows made by the program.
    if (event->spontaneous())
        return;
    openMostRecentDocumentIfNeeded();
    checkPermissionsAtLaunch();
}

void ContentView::openMostRecentDocumentIfNeeded()
{
    AppState& state = m_services.appState;
    // An open file or another screen is left alone. The path is also empty after the open note was
    // removed, so the next show on the editor screen picks a note again.
    if (state.currentFileURL() || state.activeScreen().kind != Kind::Editor)
        return;
    const QString latest = m_services.documents.mostRecentDocument();
    if (!latest.isEmpty()) {
        state.openDocument(latest);
        // Returns whether or not the note could be read, so a new note is made only when there is
        // no recent one. If making it fails too, the editor stays without a file.
        return;
    }
    if (const auto created = m_services.documents.createNewDocument(QStringLiteral("Untitled")))
        state.openDocument(*created);
}

void ContentView::checkPermissionsAtLaunch()
{
    m_launch->start();
}

void ContentView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layOutOverlays();
}

bool ContentView::event(QEvent* event)
{
    // Not before the overlays exist (a request can come while the constructor builds them).
    if (event->type() == QEvent::LayoutRequest && m_launch)
        layOutOverlays();
    return QWidget::event(event);
}

// The cover and the chat toolbar are not in the column layout, so nothing else moves them when
// sizes change. Callers must make sure that the constructor has made both; showEvent() and
// resizeEvent() call this without a test of their own.
void ContentView::layOutOverlays()
{
    m_launch->layOut();
    m_chat->place();
}

bool ContentView::eventFilter(QObject* watched, QEvent* event)
{
    // The column can move while the window keeps its size, and then no resizeEvent() comes. In a
    // window 1000 wide, dragging the column's left edge from 200 to 300 moves the toolbar's centre
    // from 600 to 650.
    if (watched == m_detail && m_launch && (event->type() == QEvent::Move || event->type() == QEvent::Resize))
        layOutOverlays();
    // The filter only watches: the event still goes on to the detail column.
    return QWidget::eventFilter(watched, event);
}

// ---- Notifications

bool ContentView::acceptsContentCommands(const QString& command) const
{
    if (!m_launch->showsOnboarding())
        return true;
    qCInfo(lcApp, "%s ignored: the permission onboarding covers the window", qPrintable(command));
    return false;
}

void ContentView::onNotification(const QString& name)
{
    // What the onboarding hides is not changed behind it; a command that opens a window of its own still works.
    static const QStringList kBehindTheOnboarding { AppNotifications::toggleChatPanel, AppNotifications::newChatSession,
        AppNotifications::showChatPanel, AppNotifications::toggleRecording, AppNotifications::activateSearch,
        AppNotifications::activateGlobalSearch };
    // The list is tested first, so other names pass without a line in the log; closing the chat
    // panel is one of them. A refused command is dropped, not kept for later. The handlers below
    // do not ask again, so a direct call to one skips this test.
    if (kBehindTheOnboarding.contains(name) && !acceptsContentCommands(name))
        return;
    // A name that matches none of these is ignored, since other notifications may come through the
    // same signal.
    if (name == AppNotifications::toggleChatPanel)
        toggleChatPanel();
    else if (name == AppNotifications::newChatSession)
        startNewChatSession();
    else if (name == AppNotifications::closeChatPanel)
        closeChatPanel();
    else if (name == AppNotifications::showChatPanel)
        showChatPanel();
    else if (name == AppNotifications::toggleRecording)
        toggleRecording();
    else if (name == AppNotifications::activateSearch)
        activateSearch();
    else if (name == AppNotifications::activateGlobalSearch)
        activateGlobalSearch();
    else if (name == AppNotifications::openSpeakerProfiles)
        openSpeakerProfiles();
}

void ContentView::toggleChatPanel()
{
    // Goes by the dock's flag, which the pointer sets as well: a toolbar that is up because the
    // pointer is near the bottom edge is hidden by this.
    m_chat->toggle();
}

void ContentView::startNewChatSession()
{
    // A refusal (no key, a start under way) is the chat service's to report; the toolbar shows anyway.
    if (m_services.chatSessions)
        m_services.chatSessions->createNewSession();
    m_chat->show();
}

void ContentView::closeChatPanel()
{
    m_chat->hide();
}

void ContentView::showChatPanel()
{
    // A toolbar that is already up is left alone, so the detector is not forced a second time.
    if (!m_chat->isVisible())
        m_chat->show();
}

void ContentView::toggleRecording()
{
    m_services.recorder.toggleRecording();
}

void ContentView::activateSearch()
{
    m_search->activateSearch();
}

void ContentView::activateGlobalSearch()
{
    m_search->activateGlobalSearch();
}

void ContentView::openSpeakerProfiles()
{
    // The callback is optional, and calling an empty std::function would throw.
    if (m_services.showSettingsWindow)
        m_services.showSettingsWindow();
}
