#include "shell/ContentView.h"

#include <QAction>
#include <QFrame>
#include <QFutureWatcher>
#include <QGraphicsOpacityEffect>
#include <QPropertyAnimation>
#include <QResizeEvent>
#include <QShowEvent>
#include <QSplitter>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <QWindow>

#include "agent/ChatSessionManager.h"
#include "audio/PermissionManager.h"
#include "base/Clock.h"
#include "base/Logging.h"
#include "live/ModelPreloader.h"
#include "meetings/MeetingStore.h"
#include "notes/DocumentManager.h"
#include "onboarding/OnboardingChoice.h"
#include "recording/MeetingRecorderController.h"
#include "refinement/RefinementProgress.h"
#include "search/EditorFindPage.h"
#include "search/InDocumentSearch.h"
#include "search/SearchEngine.h"
#include "shell/HomeView.h"
#include "shell/RecorderHolder.h"
#include "shell/RecordingFailureBanner.h"
#include "shell/RecordingFailureNotice.h"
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

// Takes a widget of the detail column out at once and deletes it later: it may be the one whose action (a click
// on a banner, a button of a screen) changed the state that removes it.
void discard(QVBoxLayout* layout, QPointer<QWidget>& widget)
{
    if (!widget)
        return;
    layout->removeWidget(widget);
    widget->hide();
    widget->deleteLater();
    widget = nullptr;
}

QWidget* plainPlaceholder(const QString& name, QWidget* parent)
{
    auto* placeholder = new QWidget(parent);
    placeholder->setObjectName(name);
    return placeholder;
}
} // namespace

ContentView::ContentView(Services services, Views views, QWidget* parent)
    : QWidget(parent)
    , m_services(std::move(services))
    , m_views(std::move(views))
    , m_bottomDetector(new BottomEdgeDetector(m_services.clock, this))
    , m_sidebarDetector(new SidebarEdgeDetector(m_services.clock, this))
    , m_tracker(new WindowMouseTracker(*m_bottomDetector, *m_sidebarDetector, this))
{
    setMinimumSize(kMinimumSize);
    m_sidebarActions = SidebarActions {
        [this](const QString& path) { m_services.appState.openDocument(path); },
        [this] { showHome(); },
        [this] { showHome(); },
        [this](const SavedMeeting& meeting) { m_services.appState.showMeeting(meeting); },
        [this](const SavedMeeting& meeting) { return deleteMeeting(meeting); },
        [this](const SavedMeeting& meeting, const QString& name) { return renameMeeting(meeting, name); },
    };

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

    m_splitter = new QSplitter(Qt::Horizontal, this);
    m_splitter->setChildrenCollapsible(false);
    m_sidebar = m_views.sidebar ? m_views.sidebar(m_sidebarActions, m_splitter) : new QWidget(m_splitter);
    m_sidebar->setMinimumWidth(0);
    m_detail = new QWidget(m_splitter);
    m_detail->installEventFilter(this);
    m_detailLayout = new QVBoxLayout(m_detail);
    m_detailLayout->setContentsMargins(0, 0, 0, 0);
    m_detailLayout->setSpacing(0);
    m_splitter->addWidget(m_sidebar);
    m_splitter->addWidget(m_detail);
    m_splitter->setCollapsible(0, true);
    m_splitter->setStretchFactor(1, 1);
    m_splitter->setSizes({ kDefaultSidebarWidth, kMinimumSize.width() });
    column->addWidget(m_splitter, 1);

    m_footer = new StatusFooterView(
        [this] {
            if (m_services.preloader)
                m_services.preloader->preload();
        },
        this);
    column->addWidget(m_footer);

    if (m_views.chatToolbar) {
        m_chatToolbar = m_views.chatToolbar(*m_bottomDetector, *this, this);
        m_chatToolbar->hide();
    }
    // The cover is in the window colour and stays until the launch check is done.
    m_cover = new QWidget(this);
    m_cover->setObjectName(QStringLiteral("launchCover"));
    m_cover->setAutoFillBackground(true);
    m_cover->setBackgroundRole(QPalette::Window);
    m_cover->raise();

    // The window's reactions: the bottom detector drives the chat toolbar; the left-edge detector the columns.
    connect(m_bottomDetector, &BottomEdgeDetector::isNearBottomChanged, this,
        [this](bool near) { setChatToolbarVisible(near); });
    connect(m_sidebarDetector, &SidebarEdgeDetector::isNearLeftEdgeChanged, this,
        [this](bool near) { setColumnVisibility(near ? ColumnVisibility::all : ColumnVisibility::detailOnly, true); });
    connect(m_splitter, &QSplitter::splitterMoved, this, [this] {
        const int width = m_splitter->sizes().value(0);
        if (width > 0)
            m_sidebarWidth = width;
        const auto now = width == 0 ? ColumnVisibility::detailOnly : ColumnVisibility::all;
        if (now == m_columnVisibility)
            return;
        m_columnVisibility = now;
        onColumnVisibilityChanged();
    });

    AppState& state = m_services.appState;
    connect(&state, &AppState::activeScreenChanged, this, &ContentView::showActiveScreen);
    connect(&state, &AppState::currentDocumentChanged, this, &ContentView::showActiveScreen);
    connect(&state, &AppState::lastSearchQueryChanged, this, &ContentView::showBackBanner);
    connect(&state.noteFile(), &NoteFileSession::noticeChanged, this, &ContentView::refreshFooter);
    connect(&m_services.recorder, &RecorderHolder::changed, this, [this] {
        showLiveBanner();
        followRecordingFailure();
        refreshFooter();
    });
    if (m_services.preloader)
        connect(m_services.preloader, &ModelPreloader::stateChanged, this, &ContentView::refreshFooter);
    // The find bar going off over the editor clears the page (the bar's own close clears it too: twice is harmless).
    connect(&m_services.inDocSearch, &InDocumentSearch::isActiveChanged, this, [this] {
        if (!m_services.inDocSearch.isActive() && m_services.appState.activeScreen().kind == Kind::Editor)
            clearEditorFind();
    });
    if (SearchEngine* engine = m_services.searchEngine) {
        // The engine answers off the GUI thread; only the answer to the newest non-empty commit is taken.
        connect(engine, &SearchEngine::resultsChanged, this, [this, engine] {
            if (!m_committedQuery.isEmpty() && engine->resultsQuery() == m_committedQuery)
                setSearchResults(engine->results());
        });
    }
    connect(&m_services.refinement, &RefinementProgress::stateChanged, this, &ContentView::refreshFooter);
    // Directly: the handlers run inside the post.
    connect(
        &m_services.notifications, &AppNotifications::posted, this, &ContentView::onNotification, Qt::DirectConnection);

    showLiveBanner();
    showBackBanner();
    showActiveScreen();
    followRecordingFailure();
    refreshFooter();
}

ContentView::~ContentView() = default;

void ContentView::buildToolbar()
{
    m_toolbar = new QToolBar(this);
    m_toolbar->setObjectName(QStringLiteral("mainToolbar"));
    m_toolbar->setMovable(false);
    m_toggleSidebar = m_toolbar->addAction(tr("Toggle Sidebar"), this, [this] {
        setColumnVisibility(
            m_columnVisibility == ColumnVisibility::all ? ColumnVisibility::detailOnly : ColumnVisibility::all);
    });
    // An icon button: the toolbar shows the symbol alone and the action's text as its tooltip.
    m_toggleSidebar->setIcon(
        QIcon(SymbolIcon::pixmap(QStringLiteral("sidebar.left"), palette().color(QPalette::WindowText), 16, 2.0)));
    m_toolbar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    auto* spacer = new QWidget(m_toolbar);
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    m_toolbar->addWidget(spacer);
    if (m_views.toolbarSearch)
        m_toolbar->addWidget(m_views.toolbarSearch(*this, m_toolbar));
    if (MeetingRecorderController* recorder = m_services.recorder.recorder(); recorder && m_views.recordButton)
        m_toolbar->addWidget(m_views.recordButton(*recorder, m_toolbar));
}

void ContentView::setSearchActive(bool active)
{
    if (m_isSearchActive == active)
        return;
    m_isSearchActive = active;
    emit isSearchActiveChanged(active);
}

void ContentView::setSearchQuery(const QString& query)
{
    if (m_searchQuery == query)
        return;
    m_searchQuery = query;
    emit searchQueryChanged(query);
}

void ContentView::setSearchResults(const QList<SearchResult>& results)
{
    m_searchResults = results;
    emit searchResultsChanged();
}

void ContentView::setChatToolbarVisible(bool visible)
{
    if (m_chatToolbar) {
        m_chatToolbar->setVisible(visible);
        if (visible) {
            layOutOverlays();
            m_chatToolbar->raise();
            m_cover->raise();
            if (m_onboarding)
                m_onboarding->raise();
        }
    }
    if (m_chatToolbarVisible == visible)
        return;
    m_chatToolbarVisible = visible;
    emit chatToolbarVisibleChanged(visible);
}

void ContentView::setColumnVisibility(ColumnVisibility visibility, bool animated)
{
    if (m_columnVisibility == visibility)
        return;
    if (visibility == ColumnVisibility::detailOnly && m_splitter->sizes().value(0) > 0)
        m_sidebarWidth = m_splitter->sizes().value(0);
    m_columnVisibility = visibility;
    const int width = visibility == ColumnVisibility::all ? m_sidebarWidth : 0;
    if (animated && isVisible())
        animateSidebar(width);
    else
        m_splitter->setSizes({ width, qMax(1, m_splitter->width() - width) });
    onColumnVisibilityChanged();
}

void ContentView::onColumnVisibilityChanged()
{
    emit columnVisibilityChanged(m_columnVisibility);
    // While the pointer reveals the sidebar, the window's own changes leave the detector alone.
    if (m_sidebarDetector->isNearLeftEdge())
        return;
    if (m_columnVisibility == ColumnVisibility::detailOnly)
        m_sidebarDetector->setSidebarCollapsedByUser(true);
    else
        m_sidebarDetector->reset();
}

void ContentView::animateSidebar(int width)
{
    auto* animation = new QVariantAnimation(this);
    animation->setDuration(static_cast<int>(kSidebarReveal.count()));
    animation->setEasingCurve(QEasingCurve::InOutQuad);
    animation->setStartValue(m_splitter->sizes().value(0));
    animation->setEndValue(width);
    connect(animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        const int w = value.toInt();
        m_splitter->setSizes({ w, qMax(1, m_splitter->width() - w) });
    });
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

// ---- Detail column

QString ContentView::screenIdentity() const
{
    const AppState::DetailScreen& screen = m_services.appState.activeScreen();
    switch (screen.kind) {
    case Kind::MeetingDetail:
        return QStringLiteral("meeting:") + screen.meeting->id;
    case Kind::MeetingDetailHighlight:
        return QStringLiteral("meeting:") + screen.meeting->id + u'-'
            + screen.highlightEntryID.value_or(QUuid()).toString(QUuid::WithoutBraces);
    case Kind::Editor:
        return QStringLiteral("editor:%1").arg(quintptr(&m_services.appState.currentDocument()));
    case Kind::SearchResults:
        return QStringLiteral("searchResults");
    case Kind::Home:
    case Kind::MeetingRecorder:
        break;
    }
    return QStringLiteral("home");
}

QWidget* ContentView::makeScreen()
{
    const AppState::DetailScreen& screen = m_services.appState.activeScreen();
    switch (screen.kind) {
    case Kind::MeetingDetail:
    case Kind::MeetingDetailHighlight:
        if (m_views.meetingDetail)
            return m_views.meetingDetail(*screen.meeting, screen.highlightEntryID, m_detail);
        return plainPlaceholder(QStringLiteral("meetingDetailPlaceholder"), m_detail);
    case Kind::Editor:
        if (m_views.editor) {
            QWidget* editor = m_views.editor(m_services.appState.currentDocument(), m_detail);
            if (m_views.findBar)
                m_views.findBar(*this, editor);
            return editor;
        }
        return plainPlaceholder(QStringLiteral("editorPlaceholder"), m_detail);
    case Kind::SearchResults:
        if (m_views.searchResults)
            return m_views.searchResults(*this, m_detail);
        return plainPlaceholder(QStringLiteral("searchResultsPlaceholder"), m_detail);
    case Kind::Home:
    case Kind::MeetingRecorder:
        break;
    }
    return new HomeView(kHomeCardCount, m_detail);
}

void ContentView::showActiveScreen()
{
    AppState& state = m_services.appState;
    if (state.activeScreen().kind == Kind::MeetingRecorder) {
        // Never stays on screen: it turns into home at once (which shows it, through the change signal).
        state.saveCurrentDocument();
        state.setLastSearchQuery(std::nullopt);
        state.setActiveScreen(AppState::DetailScreen::home());
        return;
    }
    showBackBanner();
    const QString identity = screenIdentity();
    if (m_screen && identity == m_screenIdentity)
        return;
    // Another note or meeting, however it was opened: the find bar's query and count were the old screen's.
    if (m_screen)
        m_services.inDocSearch.dismiss();
    discard(m_detailLayout, m_screen);
    m_screenIdentity = identity;
    m_screen = makeScreen();
    m_screen->setMinimumSize(m_screen->minimumSize().expandedTo(kMinimumScreenSize));
    m_detailLayout->addWidget(m_screen, 1);
}

void ContentView::showBackBanner()
{
    const AppState& state = m_services.appState;
    const bool wanted = state.lastSearchQuery() && state.activeScreen().kind != Kind::SearchResults;
    if (!wanted) {
        discard(m_detailLayout, m_backBanner);
        discard(m_detailLayout, m_backLine);
        return;
    }
    if (m_backBanner && m_backBanner->property("query").toString() == *state.lastSearchQuery())
        return;
    discard(m_detailLayout, m_backBanner);
    discard(m_detailLayout, m_backLine);
    if (m_views.backToSearchBanner)
        m_backBanner = m_views.backToSearchBanner(*state.lastSearchQuery(), *this, m_detail);
    else
        m_backBanner = plainPlaceholder(QStringLiteral("backToSearchPlaceholder"), m_detail);
    m_backBanner->setProperty("query", *state.lastSearchQuery());
    auto* line = new QFrame(m_detail);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    m_backLine = line;
    // Below the live banner (when there is one), above the screen.
    const int at = m_liveBanner ? 1 : 0;
    m_detailLayout->insertWidget(at, m_backBanner);
    m_detailLayout->insertWidget(at + 1, m_backLine);
}

void ContentView::showLiveBanner()
{
    MeetingRecorderController* recorder = m_services.recorder.recorder();
    const bool wanted = recorder && recorder->isRecording();
    if (!wanted) {
        discard(m_detailLayout, m_liveBanner);
        return;
    }
    if (m_liveBanner || !m_views.liveBanner)
        return;
    m_liveBanner = m_views.liveBanner(*recorder, m_detail);
    m_detailLayout->insertWidget(0, m_liveBanner);
}

void ContentView::followRecordingFailure()
{
    if (MeetingRecorderController* recorder = m_services.recorder.recorder())
        m_recordingFailure->follow(recorder->errorMessage(), recorder->isRecording(), recorder->isStarting());
}

void ContentView::refreshFooter()
{
    MeetingRecorderController* recorder = m_services.recorder.recorder();
    const auto& notice = m_services.appState.noteFile().notice();
    const std::optional<QString> noteNotice = notice ? std::optional(notice->text) : std::nullopt;
    m_footer->update(m_services.preloader ? m_services.preloader->state() : ModelPreloader::State::idle(),
        m_services.refinement, recorder ? recorder->preparationStatus() : std::nullopt,
        recorder && recorder->isStarting(), noteNotice);
}

// ---- Global search

void ContentView::commitGlobalSearch()
{
    AppState& state = m_services.appState;
    const QString query = m_searchQuery.trimmed();
    m_committedQuery = query;
    if (!query.isEmpty()) {
        if (m_services.searchEngine)
            m_services.searchEngine->search(query);
        else
            setSearchResults({});
        state.setLastSearchQuery(query);
        state.saveCurrentDocument();
        state.setActiveScreen(AppState::DetailScreen::searchResults());
        return;
    }
    // Also stops a search still running, so its late answer is never shown.
    if (m_services.searchEngine)
        m_services.searchEngine->search(QString());
    setSearchResults({});
    state.setLastSearchQuery(std::nullopt);
    if (state.activeScreen().kind != Kind::SearchResults)
        return;
    state.saveCurrentDocument();
    state.setActiveScreen(AppState::DetailScreen::home());
}

void ContentView::openTranscriptHit(const SavedMeeting& meeting, const QUuid& entryID)
{
    m_services.appState.saveCurrentDocument();
    m_services.appState.setActiveScreen(AppState::DetailScreen::meetingDetailHighlight(meeting, entryID));
}

void ContentView::backToSearchResults()
{
    m_services.appState.setActiveScreen(AppState::DetailScreen::searchResults());
}

// ---- Find bar over the editor

namespace
{

EditorFindPage* findPage(const std::function<EditorFindPage*()>& lookup)
{
    return lookup ? lookup() : nullptr;
}

} // namespace

void ContentView::findInEditor(const QString& query)
{
    if (EditorFindPage* page = findPage(m_services.editorFindPage))
        page->findInPage(query);
}

void ContentView::findNextInEditor()
{
    if (EditorFindPage* page = findPage(m_services.editorFindPage))
        page->findNext();
}

void ContentView::findPreviousInEditor()
{
    if (EditorFindPage* page = findPage(m_services.editorFindPage))
        page->findPrevious();
}

void ContentView::clearEditorFind()
{
    if (EditorFindPage* page = findPage(m_services.editorFindPage))
        page->clearFind();
}

// ---- Sidebar actions

void ContentView::showHome()
{
    m_services.inDocSearch.dismiss();
    m_services.appState.saveCurrentDocument();
    m_services.appState.setLastSearchQuery(std::nullopt);
    m_services.appState.setActiveScreen(AppState::DetailScreen::home());
}

Expected<void, MeetingStoreError> ContentView::deleteMeeting(const SavedMeeting& meeting)
{
    // Either meeting screen over the deleted folder would save into it again: leave it first.
    AppState& state = m_services.appState;
    const AppState::DetailScreen& screen = state.activeScreen();
    if ((screen.kind == Kind::MeetingDetail || screen.kind == Kind::MeetingDetailHighlight)
        && screen.meeting->folderURL == meeting.folderURL) {
        state.saveCurrentDocument();
        state.setLastSearchQuery(std::nullopt);
        state.setActiveScreen(AppState::DetailScreen::home());
    }
    return m_services.meetings.deleteMeeting(meeting);
}

Expected<SavedMeeting, MeetingStoreError> ContentView::renameMeeting(
    const SavedMeeting& meeting, const QString& newName)
{
    auto updated = m_services.meetings.renameMeeting(meeting, newName);
    if (!updated)
        return updated;
    AppState& state = m_services.appState;
    const AppState::DetailScreen screen = state.activeScreen();
    if (!screen.meeting || screen.meeting->folderURL != meeting.folderURL)
        return updated;
    if (screen.kind == Kind::MeetingDetail)
        state.showMeeting(*updated);
    else if (screen.kind == Kind::MeetingDetailHighlight)
        state.setActiveScreen(AppState::DetailScreen::meetingDetailHighlight(*updated, *screen.highlightEntryID));
    return updated;
}

// ---- Appearance

void ContentView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    m_tracker->follow(window());
    layOutOverlays();
    if (event->spontaneous())
        return;
    openMostRecentDocumentIfNeeded();
    checkPermissionsAtLaunch();
}

void ContentView::openMostRecentDocumentIfNeeded()
{
    AppState& state = m_services.appState;
    if (state.currentFileURL() || state.activeScreen().kind != Kind::Editor)
        return;
    const QString latest = m_services.documents.mostRecentDocument();
    if (!latest.isEmpty()) {
        state.openDocument(latest);
        return;
    }
    if (const auto created = m_services.documents.createNewDocument(QStringLiteral("Untitled")))
        state.openDocument(*created);
}

void ContentView::checkPermissionsAtLaunch()
{
    // The first of the refresh and the bound finishes this round; the other then does nothing.
    auto settled = std::make_shared<bool>(false);
    auto finish = [this, settled] {
        if (!std::exchange(*settled, true))
            finishPermissionCheck();
    };
    auto* watcher = new QFutureWatcher<void>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [watcher, finish] {
        watcher->deleteLater();
        finish();
    });
    QTimer::singleShot(m_services.clock.timerInterval(kPermissionCheckBound), this, finish);
    watcher->setFuture(m_services.permissions.refreshAll());
}

void ContentView::finishPermissionCheck()
{
    const PermissionManager& permissions = m_services.permissions;
    const bool wentOnBefore
        = OnboardingChoice::continuedWithout(permissions.microphoneStatus(), permissions.screenRecordingStatus());
    if (!permissions.requiredPermissionsGranted() && wentOnBefore)
        qCInfo(lcApp, "Permission onboarding not shown: the user went on without what is missing before");
    if (!permissions.requiredPermissionsGranted() && !m_showPermissionOnboarding && !wentOnBefore) {
        m_showPermissionOnboarding = true;
        if (m_views.onboarding) {
            m_onboarding = m_views.onboarding([this] { completeOnboarding(); }, this);
            m_onboarding->show();
        }
        emit showPermissionOnboardingChanged(true);
    }
    m_cover->hide();
    layOutOverlays();
    if (m_onboarding)
        m_onboarding->raise();
    if (!std::exchange(m_permissionCheckDone, true))
        emit permissionCheckFinished();
}

void ContentView::completeOnboarding()
{
    if (!m_showPermissionOnboarding)
        return;
    m_showPermissionOnboarding = false;
    emit showPermissionOnboardingChanged(false);
    QWidget* overlay = m_onboarding;
    if (!overlay)
        return;
    m_onboarding = nullptr;
    auto* effect = new QGraphicsOpacityEffect(overlay);
    overlay->setGraphicsEffect(effect);
    auto* fade = new QPropertyAnimation(effect, "opacity", overlay);
    fade->setDuration(static_cast<int>(kOnboardingFade.count()));
    fade->setEasingCurve(QEasingCurve::InOutQuad);
    fade->setStartValue(1.0);
    fade->setEndValue(0.0);
    connect(fade, &QAbstractAnimation::finished, overlay, &QObject::deleteLater);
    fade->start(QAbstractAnimation::DeleteWhenStopped);
}

void ContentView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layOutOverlays();
}

bool ContentView::event(QEvent* event)
{
    // Not before the overlays exist (a request can come while the constructor builds them).
    if (event->type() == QEvent::LayoutRequest && m_cover)
        layOutOverlays();
    return QWidget::event(event);
}

void ContentView::layOutOverlays()
{
    m_cover->setGeometry(rect());
    if (m_onboarding)
        m_onboarding->setGeometry(rect());
    if (m_chatToolbar) {
        // Centred over the detail column, never over the sidebar beside it.
        const int left = m_detail->mapTo(this, QPoint(0, 0)).x();
        const int columnWidth = qMax(0, width() - left);
        const QSize hint = m_chatToolbar->sizeHint().boundedTo(QSize(columnWidth, height()));
        const int bottom = height() - m_footer->height();
        m_chatToolbar->setGeometry(
            left + (columnWidth - hint.width()) / 2, bottom - hint.height() - 12, hint.width(), hint.height());
    }
}

bool ContentView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_detail && m_cover && (event->type() == QEvent::Move || event->type() == QEvent::Resize))
        layOutOverlays();
    return QWidget::eventFilter(watched, event);
}

// ---- Notifications

bool ContentView::acceptsContentCommands(const QString& command) const
{
    if (!m_showPermissionOnboarding)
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
    if (kBehindTheOnboarding.contains(name) && !acceptsContentCommands(name))
        return;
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
    // Through the detector first, so that its change (copied into the visibility) agrees.
    if (!m_chatToolbarVisible) {
        m_bottomDetector->forceShow();
        setChatToolbarVisible(true);
    } else {
        m_bottomDetector->forceHide();
        setChatToolbarVisible(false);
    }
}

void ContentView::startNewChatSession()
{
    // A refusal (no key, a start under way) is the chat service's to report; the toolbar shows anyway.
    if (m_services.chatSessions)
        m_services.chatSessions->createNewSession();
    m_bottomDetector->forceShow();
    setChatToolbarVisible(true);
}

void ContentView::closeChatPanel()
{
    m_bottomDetector->forceHide();
    setChatToolbarVisible(false);
}

void ContentView::showChatPanel()
{
    if (m_chatToolbarVisible)
        return;
    m_bottomDetector->forceShow();
    setChatToolbarVisible(true);
}

void ContentView::toggleRecording()
{
    m_services.recorder.toggleRecording();
}

void ContentView::activateSearch()
{
    switch (m_services.appState.activeScreen().kind) {
    case Kind::MeetingDetail:
    case Kind::MeetingDetailHighlight:
    case Kind::Editor:
        if (m_services.inDocSearch.isActive())
            m_services.inDocSearch.dismiss();
        else
            m_services.inDocSearch.setActive(true);
        return;
    case Kind::Home:
    case Kind::MeetingRecorder:
    case Kind::SearchResults:
        break;
    }
    activateGlobalSearch();
}

void ContentView::activateGlobalSearch()
{
    // The search field animates its own expansion (kSearchExpand) from this flag.
    setSearchActive(true);
}

void ContentView::openSpeakerProfiles()
{
    if (m_services.showSettingsWindow)
        m_services.showSettingsWindow();
}
