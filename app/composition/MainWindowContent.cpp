/*
 * Builds the main window's content widget and the factories for the views it hosts. The content
 * gets two bundles: the services it works with directly, and a set of functions that create a view
 * when called with a parent. The factories run long after this code has returned, so they capture
 * references to the long-lived services and not to the structs that carried them here. Views that
 * depend on desktop compositing or on a meeting's summary run are also wired up here, so the views
 * themselves need not know the composition structs.
 */
#include "composition/MainWindowContent.h"

#include "PulseAudioFilePlayer.h"
#include "chat/FloatingChatToolbar.h"
#include "composition/AgentServices.h"
#include "composition/EngineServices.h"
#include "composition/ShellServices.h"
#include "editor/BlockNoteEditorCoordinator.h"
#include "editor/BlockNoteEditorView.h"
#include "editor/MeetingSummaryView.h"
#include "editor/NoteExporter.h"
#include "meeting/MeetingDetailView.h"
#include "onboarding/PermissionOnboardingView.h"
#include "recording/LiveTranscriptBanner.h"
#include "recording/RecordingToolbarButton.h"
#include "search/EditorFindPage.h"
#include "shell/ContentView.h"
#include "shell/RecorderHolder.h"
#include "shell/SearchViews.h"
#include "shell/UpdateBanner.h"
#include "sidebar/SidebarView.h"
#include "voiceid/SpeakerColorPalette.h"

namespace
{

// The hosted views of the later screens, each made when the window first shows it.
ContentView::Views contentViews(
    EngineServices& engine, AgentServices& agent, ShellServices& shell, const MainWindowParts& parts)
{
    // This names the engine's own clock object, so the lambdas that capture it by reference stay
    // valid after this function has returned.
    Clock& clock = engine.clock;
    ContentView::Views views;
    views.updateBanner
        = [&updater = shell.updater](QWidget* parent) -> QWidget* { return new UpdateBanner(updater, parent); };
    views.editor = [&appState = engine.appState, &apiKeys = agent.apiKeys, &clock](
                       BlockNoteDocument& document, QWidget* parent) -> QWidget* {
        // The document is set before the view is returned, so the content never receives an editor
        // without one. The view is built from services only; which document it shows is decided by
        // the argument of each call.
        auto* editor = new BlockNoteEditorView(appState, apiKeys, clock, parent);
        editor->setDocument(&document);
        return editor;
    };
    // The capture binds to the palette that parts refers to, not to parts itself, which may be
    // gone by the time a recording first shows its banner.
    views.liveBanner = [&speakerColors = parts.speakerColors, &clock](
                           MeetingRecorderController& controller, QWidget* parent) -> QWidget* {
        return LiveTranscriptBanner::make(controller, speakerColors, clock, parent);
    };
    views.recordButton
        = [&preloader = engine.preloader](MeetingRecorderController& controller, QWidget* parent) -> QWidget* {
        return RecordingToolbarButton::make(controller, &preloader, parent);
    };
    views.sidebar = [&documents = engine.documents, &meetings = engine.meetings, &clock,
                        &noteExporter = parts.noteExporter](
                        const ContentView::SidebarActions& actions, QWidget* parent) {
        return new SidebarView(SidebarView::Services { documents, meetings, clock, &noteExporter }, actions, parent);
    };
    views.onboarding
        = [&permissions = engine.permissions, &clock](std::function<void()> onComplete, QWidget* parent) -> QWidget* {
        // The callback arrives by value and is moved on, so the onboarding view is handed it
        // without another copy being kept here.
        return new PermissionOnboardingView(permissions, clock, std::move(onComplete), parent);
    };
    views.chatToolbar
        = [&chatSessions = agent.chatSessions, &apiKeys = agent.apiKeys, &clock, &compositor = shell.compositor](
              BottomEdgeDetector& detector, ContentView&, QWidget* parent) -> QWidget* {
        auto* toolbar
            = new FloatingChatToolbar(FloatingChatToolbar::Services { chatSessions, apiKeys, clock }, detector, parent);
        // The current state is applied first because the signal tells of later changes only;
        // without this line the toolbar would keep its default look until the compositor next
        // starts or stops. The toolbar is the connection's receiver, so Qt drops the connection
        // when the toolbar is destroyed.
        toolbar->setTranslucent(compositor.isCompositing());
        QObject::connect(
            &compositor, &X11CompositorWatcher::compositingChanged, toolbar, &FloatingChatToolbar::setTranslucent);
        return toolbar;
    };
    // Functions that need no service bound to them are stored as they are. The search results also
    // need the application state and the clock, so they get a lambda that adds both to the call.
    views.toolbarSearch = &SearchViews::toolbarSearch;
    views.searchResults = [&appState = engine.appState, &clock](ContentView& window, QWidget* parent) {
        return SearchViews::searchResults(window, appState, clock, parent);
    };
    views.backToSearchBanner = &SearchViews::backToSearchBanner;
    views.findBar = &SearchViews::findBar;
    views.meetingDetail
        = [&meetings = engine.meetings, &inDocumentSearch = engine.inDocumentSearch, &refinement = engine.refinement,
              &clock, &voices = engine.voices, &speakerColors = parts.speakerColors,
              &meetingIngest = agent.meetingIngest, &undoGroup = parts.application.undoGroup()](
              const SavedMeeting& meeting, const std::optional<QUuid>& highlightEntryID, QWidget* parent) -> QWidget* {
        // Each call builds a view for one meeting with its own set of services. The store, search,
        // refinement, palette and undo group are shared between such views, while makeAudioPlayer
        // returns a new player per call that its caller owns. The summary service comes from the
        // agent's pool, looked up by the meeting shown and the object that holds it, so it must
        // not be created here: a run has to be able to outlive the view.
        return new MeetingDetailView(meeting, highlightEntryID,
            MeetingDetailView::Services {
                .store = meetings,
                .inDocSearch = inDocumentSearch,
                .refinement = refinement,
                .clock = clock,
                .model = MeetingTranscriptModel::Services::forVoiceID(voices),
                .speakerColors = &speakerColors,
                .makeAudioPlayer
                = []() -> std::unique_ptr<AudioFilePlayer> { return std::make_unique<PulseAudioFilePlayer>(); },
                .undoGroup = &undoGroup,
                .makeIngestService = [&meetingIngest](const SavedMeeting& shown,
                                         QObject* holder) { return meetingIngest.service(shown, holder); },
                .makePrompter = {},
                .makeSummaryView
                = [&clock](const SavedMeeting& shown, std::function<void()> regenerate, QWidget* parent) -> QWidget* {
                    // The parent here is this inner lambda's own parameter, which hides the outer
                    // one: the summary gets the parent given to makeSummaryView, not the detail
                    // view's.
                    return new MeetingSummaryView(shown, clock, std::move(regenerate), parent);
                },
            },
            parent);
    };
    return views;
}

} // namespace

ContentView* makeMainWindowContent(
    EngineServices& engine, AgentServices& agent, ShellServices& shell, const MainWindowParts& parts)
{
    // The settings callback below keeps this pointer by value. Capturing parts by reference would
    // leave it dangling once the caller's struct is gone, while the application itself outlives
    // the window.
    OrvaneApp* application = &parts.application;
    // No parent is passed, so the caller has to take the widget over. The editor's find page is
    // given as a function that asks for the active coordinator at each call, since the editor in
    // use can change while the window lives.
    return new ContentView(
        ContentView::Services {
            .appState = engine.appState,
            .documents = engine.documents,
            .meetings = engine.meetings,
            .inDocSearch = engine.inDocumentSearch,
            .permissions = engine.permissions,
            .notifications = engine.notifications,
            .refinement = engine.refinement,
            .recorder = parts.recorder,
            .clock = engine.clock,
            .preloader = &engine.preloader,
            .chatSessions = &agent.chatSessions,
            .searchEngine = &engine.search,
            .editorFindPage = []() -> EditorFindPage* { return BlockNoteEditorCoordinator::active(); },
            .showSettingsWindow = [application] { application->showSettingsWindow(); },
        },
        contentViews(engine, agent, shell, parts));
}
