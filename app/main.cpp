// The program's entry and composition root: names, the log, one instance per user, then every service in
// dependency order (each installed for X::shared()), then the application. After the event loop: the windows
// first, then the services in reverse order, as the scope unwinds.

#include <csignal>
#include <cstdio>
#include <optional>

#include <QApplication>
#include <QMessageBox>
#include <QThreadPool>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include "KeychainManager.h"
#include "PocketSphinxRecognizer.h"
#include "PulseAudioFilePlayer.h"
#include "PulseAudioInputStreamer.h"
#include "PulsePermissionProbes.h"
#include "PulsePlaybackStreamSource.h"
#include "X11AccessibilityProbe.h"
#include "X11CompositorWatcher.h"
#include "agent/ApiKeyCache.h"
#include "agent/ChatSessionManager.h"
#include "agent/MeetingIngestService.h"
#include "agent/MeetingIngestServicePool.h"
#include "agent/StreamingChatService.h"
#include "audio/MeetingAppDetector.h"
#include "audio/PermissionManager.h"
#include "audio/PermissionProbes.h"
#include "base/BackgroundPool.h"
#include "base/Clock.h"
#include "base/DataFolder.h"
#include "base/LogStore.h"
#include "base/Logging.h"
#include "chat/FloatingChatToolbar.h"
#include "debuglog/DebugLogWindow.h"
#include "editor/BlockNoteEditorCoordinator.h"
#include "editor/BlockNoteEditorView.h"
#include "editor/EditorWebEngine.h"
#include "editor/MeetingSummaryView.h"
#include "live/MergeEngine.h"
#include "live/ModelPreloader.h"
#include "live/TimelineManager.h"
#include "meeting/MeetingDetailView.h"
#include "meetings/MeetingStore.h"
#include "notes/DocumentManager.h"
#include "notes/NoteExporter.h"
#include "onboarding/PermissionOnboardingView.h"
#include "recording/DualAudioEngine.h"
#include "recording/LiveTranscriptBanner.h"
#include "recording/MeetingRecorderController.h"
#include "recording/RecordingRecovery.h"
#include "recording/RecordingToolbarButton.h"
#include "refinement/RefinementProgress.h"
#include "search/EditorFindPage.h"
#include "search/InDocumentSearch.h"
#include "search/SearchEngine.h"
#include "search/SearchViews.h"
#include "settings/AISettingsTab.h"
#include "settings/AppUpdater.h"
#include "settings/GeneralSettingsTab.h"
#include "settings/SettingsWindow.h"
#include "settings/UpdateHandover.h"
#include "settings/UpdateInstallFolder.h"
#include "settings/UpdatePackage.h"
#include "settings/VoiceSettingsTab.h"
#include "shell/AppNotifications.h"
#include "shell/AppState.h"
#include "shell/ContentView.h"
#include "shell/MainWindow.h"
#include "shell/OrvaneApp.h"
#include "shell/PlainText.h"
#include "shell/RecorderHolder.h"
#include "shell/ServiceThread.h"
#include "shell/SingleInstance.h"
#include "shell/UnixSignalWatcher.h"
#include "shell/UpdateBanner.h"
#include "sidebar/SidebarView.h"
#include "voice/GlobalShortcut.h"
#include "voice/ManagerEnrollmentRecorder.h"
#include "voice/ShortcutRecorder.h"
#include "voice/SpeakerLabelColors.h"
#include "voice/VoiceCommandDesktop.h"
#include "voice/VoiceCommandOverlayWindow.h"
#include "voice/VoiceEnrollmentSheet.h"
#include "voiceid/SpeakerColorPalette.h"
#include "voiceid/VoiceEnrollmentManager.h"
#include "voiceid/VoiceID.h"

namespace
{

// With no platform chosen and an X display present, Orvane runs on xcb (through XWayland on a Wayland desktop):
// the tray, the global shortcut and synthetic input are X11's.
void chooseXcbByDefault(int argc, char** argv)
{
    if (qEnvironmentVariableIsSet("QT_QPA_PLATFORM") || qEnvironmentVariableIsEmpty("DISPLAY"))
        return;
    for (int i = 1; i < argc; ++i) {
        if (qstrcmp(argv[i], "-platform") == 0 || qstrncmp(argv[i], "-platform=", 10) == 0)
            return;
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
}

void printLine(const QString& text)
{
    std::fprintf(stderr, "%s\n", qUtf8Printable(text));
}

// "--after-update --wait-pid <pid>": the program started by an update's install; none otherwise.
std::optional<qint64> updatedFromPid(const QStringList& arguments)
{
    if (!arguments.contains(QStringLiteral("--after-update")))
        return std::nullopt;
    const qsizetype at = arguments.indexOf(QStringLiteral("--wait-pid"));
    return at >= 0 ? arguments.value(at + 1).toLongLong() : 0;
}

// "--update-failed <text>": the old version, put back by the update it could not hand over to; none otherwise.
std::optional<QString> rolledBackUpdate(const QStringList& arguments)
{
    const qsizetype at = arguments.indexOf(QStringLiteral("--update-failed"));
    if (at < 0)
        return std::nullopt;
    return arguments.value(at + 1);
}

// A warning over the main window in plain text (paths and reasons come from files and the system); it goes when
// dismissed and holds up nothing meanwhile.
void warnOverWindow(OrvaneApp& shell, const QString& title, const QString& text)
{
    QMessageBox* box
        = PlainText::messageBox(&shell.mainWindow(), QMessageBox::Warning, title, text, {}, QMessageBox::Ok);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

// A second launch: ask the running Orvane for its window and end.
int askRunningInstance(QApplication& app, SingleInstance& instance)
{
    QObject::connect(&instance, &SingleInstance::answered, &app, [] { QCoreApplication::exit(0); });
    QObject::connect(&instance, &SingleInstance::notAnswered, &app, [](const QString& reason) {
        printLine(QStringLiteral("Orvane is already running, but %1.").arg(reason));
        QCoreApplication::exit(1);
    });
    instance.sendReopen();
    return app.exec();
}

} // namespace

int main(int argc, char** argv)
{
    // The channel an update's install gave this program, taken before anything can start a program that would
    // inherit it.
    QStringList rawArguments;
    for (int i = 0; i < argc; ++i)
        rawArguments.append(QString::fromLocal8Bit(argv[i]));
    UniqueFd updateChannel = UpdateHandover::takeChannel(rawArguments);

    QCoreApplication::setOrganizationName(QStringLiteral("Orvane"));
    QCoreApplication::setApplicationName(QStringLiteral("Orvane"));
    QCoreApplication::setApplicationVersion(QStringLiteral(ORVANE_VERSION));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Orvane"));
    QGuiApplication::setDesktopFileName(QStringLiteral("app.orvane.Orvane"));
    chooseXcbByDefault(argc, argv);

    // The in-app log first, on this thread, before the application object (see LogStore).
    LogStore log;
    const LogStore::Installer installedLog(log);
    installLogMessageHandler();

    // The editor page's scheme and the web engine's flags exist before the application object.
    EditorWebEngine::prepare();
    QApplication app(argc, argv);

    // One Orvane per user, decided before anything touches the data folder. After an update the old program is
    // still finishing its work: it hands the single instance over when it is done. No window exists yet, so this
    // wait blocks nothing the user sees.
    const std::optional<qint64> oldProgram = updatedFromPid(QCoreApplication::arguments());
    const std::optional<QString> rolledBack = rolledBackUpdate(QCoreApplication::arguments());
    SingleInstance instance;
    if (oldProgram)
        printLine(QStringLiteral("Waiting for the previous version to finish."));
    switch (oldProgram ? instance.claimWhenFree(AppUpdater::kOldProgramWait) : instance.claim()) {
    case SingleInstance::Role::Secondary:
        return askRunningInstance(app, instance);
    case SingleInstance::Role::Failed:
        if (oldProgram)
            printLine(QStringLiteral("Orvane cannot finish its update: the previous version is still running."));
        else
            printLine(QStringLiteral("Orvane cannot start: %1").arg(instance.errorText()));
        return 1;
    case SingleInstance::Role::Primary:
        break;
    }
    UnixSignalWatcher terminations({ SIGINT, SIGTERM });
    // An update cut short (the old program killed while it handed over) leaves an old copy beside the installation
    // and its archive: a later start of an installation of Orvane's own removes them.
    if (!oldProgram && !rolledBack) {
        static_cast<void>(QtConcurrent::run(&backgroundPool(), [] {
            const QString folder = UpdateInstallFolder::ofRunningProgram();
            if (UpdateInstallFolder::checkOwnFolder(folder))
                UpdateInstallFolder::removeLeftovers(folder, AppUpdater::defaultDownloadFolder());
        }));
    }

    Clock& clock = Clock::system();
    AppNotifications notifications;
    const AppNotifications::Installer installedNotifications(notifications);

    // Meeting and document store.
    DataFolder dataFolder;
    DocumentManager documents(dataFolder);
    const DocumentManager::Installer installedDocuments(documents);
    MeetingStore meetings(clock, dataFolder);
    const MeetingStore::Installer installedMeetings(meetings);
    AppState appState(documents);
    const AppState::Installer installedAppState(appState);

    // Search.
    SearchEngine search(documents, meetings, clock);
    const SearchEngine::Installer installedSearch(search);
    InDocumentSearch inDocumentSearch;
    const InDocumentSearch::Installer installedInDocumentSearch(inDocumentSearch);

    // Live speech engine and voice identity. The voice store gets no preloader: the preloader is made after it
    // (it matches voices through the store), so the store's prepare() loads its own models.
    const PocketSphinxRecognizer recognizer;
    VoiceID voices(clock, nullptr);
    const VoiceID::Installer installedVoices(voices);
    MergeEngine mergeEngine(clock, voices);
    const MergeEngine::Installer installedMergeEngine(mergeEngine);
    ModelPreloader preloader(ModelPreloader::Services { recognizer, mergeEngine, mergeEngine, voices });
    const ModelPreloader::Installer installedPreloader(preloader);
    RefinementProgress refinement;
    const RefinementProgress::Installer installedRefinement(refinement);
    TimelineManager timeline(clock);
    const TimelineManager::Installer installedTimeline(timeline);

    // Audio capture: the microphone and the applications' playback streams on capture threads of their own.
    ServiceThread<PulseAudioInputStreamer> microphone(QStringLiteral("app.orvane.Orvane.mic"));
    ServiceThread<PulsePlaybackStreamSource> playback(QStringLiteral("app.orvane.Orvane.playback"));
    MeetingAppDetector meetingApps(ProcessLister::system(), *playback);
    const MeetingAppDetector::Installer installedMeetingApps(meetingApps);
    PermissionManager permissions(PermissionProbes { &PulsePermissionProbes::microphone,
                                      &PulsePermissionProbes::screenRecording, &X11AccessibilityProbe::accessibility },
        clock);
    const PermissionManager::Installer installedPermissions(permissions);
    DualAudioEngine audioEngine(*microphone, *playback, meetingApps, timeline, &preloader,
        RealtimePipeline::Services { recognizer, mergeEngine, mergeEngine, voices, &preloader }, clock);

    // Agent server client.
    KeychainManager keychain;
    ApiKeyCache apiKeys(keychain);
    StreamingChatService chatService(apiKeys);
    const StreamingChatService::Installer installedChatService(chatService);
    ChatSessionManager chatSessions(chatService, apiKeys, clock);
    const ChatSessionManager::Installer installedChatSessions(chatSessions);
    // One summary service per meeting, held by its screens: a run outlives the screen that started it.
    MeetingIngestServicePool meetingIngest(chatService, apiKeys, clock);

    // The recording controller of the main window, on the capture engine; it refines each saved meeting with the
    // recogniser above and the offline diarizer.
    MeetingRecorderController recorder(audioEngine, PostRecordingRefiner::Services { recognizer }, clock);
    const MeetingRecorderController::Installer installedRecorder(recorder);
    // What a recording or a refinement cut short left behind is made whole now, before any recording can start.
    RecordingRecovery::runAtLaunch(meetings, recorder);

    // The updater; the application it quits through is made below.
    OrvaneApp* application = nullptr;
    AppUpdater::Config updaterConfig;
    updaterConfig.manifestURL = QUrl(QStringLiteral(ORVANE_UPDATE_MANIFEST_URL));
    updaterConfig.publicKey = QByteArray::fromBase64(QByteArrayLiteral(ORVANE_UPDATE_PUBLIC_KEY));
    if (updaterConfig.publicKey.size() != UpdatePackage::kPublicKeyBytes)
        updaterConfig.publicKey.clear();
    AppUpdater updater(std::move(updaterConfig),
        AppUpdater::Hooks {
            .isRecording = [&recorder] { return recorder.isRecording(); },
            .isRefining = [&meetings] { return meetings.isAnyBusy(); },
            .saveOpenNote = [&appState] { appState.saveCurrentDocument(); },
            .launch = {},
            .quit =
                [&application] {
                    if (application)
                        application->quit();
                },
        },
        clock);
    const AppUpdater::Installer installedUpdater(updater);
    QObject::connect(&meetings, &MeetingStore::busyChanged, &updater, &AppUpdater::postRecordingWorkChanged);

    // Whether the desktop composites: the glass of the chat card and the voice overlay needs it; without it they
    // are drawn solid. Only X11 is asked (Wayland always composites).
    const X11CompositorWatcher compositor(QByteArray(), QGuiApplication::platformName() == QStringLiteral("xcb"));

    // Push-to-talk: made by the first launch (it grabs its shortcut and prepares its recogniser then) and kept
    // when the window is shown again, since a second copy would take the grab over from the first; gone before
    // the services it reaches.
    std::unique_ptr<VoiceCommandDesktop> voiceCommands;
    QList<OrvaneApp::LaunchStep> launch {
        { QStringLiteral("meeting applications"), [&meetingApps] { meetingApps.startMonitoring(); } },
        { QStringLiteral("models"), [&preloader] { preloader.preload(); } },
        { QStringLiteral("voice commands"),
            [&voiceCommands, &recognizer, &dataFolder, &application, &compositor] {
                if (voiceCommands)
                    return;
                voiceCommands = std::make_unique<VoiceCommandDesktop>(recognizer, dataFolder, [&application] {
                    if (!application)
                        return;
                    MainWindow& window = application->mainWindow();
                    window.show();
                    window.raise();
                    window.activateWindow();
                });
                VoiceCommandOverlayWindow& overlay = voiceCommands->overlay();
                overlay.setTranslucent(compositor.isCompositing());
                QObject::connect(&compositor, &X11CompositorWatcher::compositingChanged, &overlay,
                    &VoiceCommandOverlayWindow::setTranslucent);
                // A shortcut another program holds is said once, when the first grab answers. A session that
                // cannot grab at all (Wayland) says so in the settings only: it would be the same at every start.
                GlobalShortcut& shortcut = voiceCommands->shortcut();
                QObject::connect(
                    &shortcut, &GlobalShortcut::grabFinished, &shortcut,
                    [&shortcut, &application] {
                        if (application && !shortcut.status().isEmpty())
                            warnOverWindow(*application, QObject::tr("Push-to-Talk Unavailable"), shortcut.status());
                    },
                    Qt::SingleShotConnection);
            } },
        { QStringLiteral("update checks"), [&updater] { updater.startPeriodicChecks(); } },
        { QStringLiteral("log"),
            [&log] { log.log(QStringLiteral("App launched"), LogStore::Category::App, LogStore::Level::Info); } },
    };
    // The debug log window, made on first use and brought forward after that; it goes before the log it shows.
    std::unique_ptr<DebugLogWindow> debugLogs;
    OrvaneApp::Hooks hooks;
    hooks.openDebugLogs = [&debugLogs, &log] {
        if (!debugLogs)
            debugLogs = std::make_unique<DebugLogWindow>(log);
        debugLogs->bringForward();
    };
    hooks.checkForUpdates = [&updater] { updater.checkForUpdates(false); };
    // The settings window, made on first use; it keeps its tab while hidden. It goes before the services it shows.
    std::unique_ptr<SettingsWindow> settingsWindow;
    SettingsWindow::Pages settingsPages;
    settingsPages.general = [&updater, &dataFolder](QWidget* parent) -> QWidget* {
        return new GeneralSettingsTab(GeneralSettingsTab::Services { updater, dataFolder,
                                          [](QWidget* parent) -> QWidget* {
                                              return new ShortcutRecorder(QStringLiteral("voiceCommand"), parent);
                                          } },
            parent);
    };
    settingsPages.ai
        = [&apiKeys, &clock](QWidget* parent) -> QWidget* { return new AISettingsTab(apiKeys, clock, parent); };
    settingsPages.voice = [&voices, &clock, &preloader](QWidget* parent) -> QWidget* {
        auto* tab = new VoiceSettingsTab(
            VoiceSettingsTab::Services {
                .voices = voices,
                .clock = clock,
                .listInputDevices =
                    [] {
                        PulseAudioInputStreamer streamer;
                        return streamer.listInputDevices();
                    },
                .diarizationModeChanged = [&preloader] { preloader.preloadIfModeChanged(); },
                .openEnrollment =
                    [&voices, &clock](QWidget* over, std::function<void()> onComplete) {
                        VoiceEnrollmentSheet::open(
                            over,
                            [&voices, &clock] {
                                return std::make_unique<ManagerEnrollmentRecorder>(
                                    std::make_unique<VoiceEnrollmentManager>(
                                        voices, [] { return std::make_unique<PulseAudioInputStreamer>(); }, clock));
                            },
                            std::move(onComplete));
                    },
            },
            parent);
        tab->setModelsReady(preloader.state().isReady());
        QObject::connect(&preloader, &ModelPreloader::stateChanged, tab,
            [tab](const ModelPreloader::State& state) { tab->setModelsReady(state.isReady()); });
        return tab;
    };
    hooks.openSettings = [&settingsWindow, &settingsPages] {
        if (!settingsWindow)
            settingsWindow = std::make_unique<SettingsWindow>(settingsPages);
        settingsWindow->bringForward();
    };
    auto orvane = std::make_unique<OrvaneApp>(appState, documents, std::move(launch), std::move(hooks));
    application = orvane.get();
    QObject::connect(&instance, &SingleInstance::reopenRequested, orvane.get(), &OrvaneApp::reopen);
    QObject::connect(&terminations, &UnixSignalWatcher::received, orvane.get(), &OrvaneApp::quit);
    RecorderHolder recorderHolder(&recorder);
    orvane->setRecordingSession(&recorderHolder);

    // Notes export through the editor page that became ready last.
    NoteExporter noteExporter;
    const NoteExporter::Installer installedNoteExporter(noteExporter);

    // The main window's content. The hosted views of the later screens add their factories here.
    ContentView::Views views;
    views.updateBanner = [&updater](QWidget* parent) -> QWidget* { return new UpdateBanner(updater, parent); };
    views.editor = [&appState, &apiKeys](BlockNoteDocument& document, QWidget* parent) -> QWidget* {
        auto* editor = new BlockNoteEditorView(appState, apiKeys, parent);
        editor->setDocument(&document);
        return editor;
    };
    const SpeakerColorPalette speakerColors(voices);
    views.liveBanner = [&speakerColors, &clock](MeetingRecorderController& controller, QWidget* parent) -> QWidget* {
        return LiveTranscriptBanner::make(controller, speakerColors, clock, parent);
    };
    views.recordButton = [&preloader](MeetingRecorderController& controller, QWidget* parent) -> QWidget* {
        return RecordingToolbarButton::make(controller, &preloader, parent);
    };
    views.sidebar = [&documents, &meetings, &clock, &noteExporter](
                        const ContentView::SidebarActions& actions, QWidget* parent) {
        return new SidebarView(SidebarView::Services { documents, meetings, clock, &noteExporter }, actions, parent);
    };
    views.onboarding = [&permissions, &clock](std::function<void()> onComplete, QWidget* parent) -> QWidget* {
        return new PermissionOnboardingView(permissions, clock, std::move(onComplete), parent);
    };
    views.chatToolbar = [&chatSessions, &apiKeys, &clock, &compositor](
                            BottomEdgeDetector& detector, ContentView&, QWidget* parent) -> QWidget* {
        auto* toolbar
            = new FloatingChatToolbar(FloatingChatToolbar::Services { chatSessions, apiKeys, clock }, detector, parent);
        toolbar->setTranslucent(compositor.isCompositing());
        QObject::connect(
            &compositor, &X11CompositorWatcher::compositingChanged, toolbar, &FloatingChatToolbar::setTranslucent);
        return toolbar;
    };
    views.toolbarSearch = &SearchViews::toolbarSearch;
    views.searchResults = [&appState, &clock](ContentView& window, QWidget* parent) {
        return SearchViews::searchResults(window, appState, clock, parent);
    };
    views.backToSearchBanner = &SearchViews::backToSearchBanner;
    views.findBar = &SearchViews::findBar;
    views.meetingDetail = [&meetings, &inDocumentSearch, &refinement, &clock, &voices, &speakerColors, &meetingIngest,
                              &undoGroup = orvane->undoGroup()](const SavedMeeting& meeting,
                              const std::optional<QUuid>& highlightEntryID, QWidget* parent) -> QWidget* {
        return new MeetingDetailView(meeting, highlightEntryID,
            MeetingDetailView::Services {
                .store = meetings,
                .inDocSearch = inDocumentSearch,
                .refinement = refinement,
                .clock = clock,
                .model = MeetingTranscriptModel::Services::forVoiceID(voices),
                .speakerColor =
                    [&speakerColors](const QString& speaker, const QStringList& shown, const QColor& backdrop) {
                        return SpeakerLabelColors::color(speakerColors, speaker, shown, backdrop);
                    },
                .makeAudioPlayer
                = []() -> std::unique_ptr<AudioFilePlayer> { return std::make_unique<PulseAudioFilePlayer>(); },
                .undoGroup = &undoGroup,
                .makeIngestService = [&meetingIngest](const SavedMeeting& shown,
                                         QObject* holder) { return meetingIngest.service(shown, holder); },
                .makePrompter = {},
                .makeSummaryView
                = [&clock](const SavedMeeting& shown, std::function<void()> regenerate, QWidget* parent) -> QWidget* {
                    return new MeetingSummaryView(shown, clock, std::move(regenerate), parent);
                },
            },
            parent);
    };
    OrvaneApp* shell = orvane.get();
    orvane->mainWindow().setContentView(
        new ContentView(ContentView::Services {
                            .appState = appState,
                            .documents = documents,
                            .meetings = meetings,
                            .inDocSearch = inDocumentSearch,
                            .permissions = permissions,
                            .notifications = notifications,
                            .refinement = refinement,
                            .recorder = recorderHolder,
                            .clock = clock,
                            .preloader = &preloader,
                            .chatSessions = &chatSessions,
                            .searchEngine = &search,
                            .editorFindPage = []() -> EditorFindPage* { return BlockNoteEditorCoordinator::active(); },
                            .showSettingsWindow = [shell] { shell->showSettingsWindow(); },
                        },
            std::move(views)));
    orvane->showMainWindow();

    if (oldProgram) {
        // Up and showing: the old program may go. Its copy, kept beside this one in case the update had to go
        // back, and the archive are removed once it has.
        QTimer::singleShot(0, &app, [&updateChannel, pid = static_cast<pid_t>(*oldProgram)] {
            UpdateHandover::reportStarted(updateChannel);
            static_cast<void>(QtConcurrent::run(&backgroundPool(), [pid] {
                UpdateInstallFolder::waitForExit(pid, AppUpdater::kNewProgramWait);
                UpdateInstallFolder::removeLeftovers(
                    UpdateInstallFolder::ofRunningProgram(), AppUpdater::defaultDownloadFolder());
            }));
        });
    }
    if (rolledBack) {
        updater.reportRolledBack(*rolledBack);
        QTimer::singleShot(
            0, &app, [shell, text = *rolledBack] { warnOverWindow(*shell, QObject::tr("Update Failed"), text); });
    }
    // What the start found wrong with the user's files, which would otherwise reach only the terminal: the lists
    // would just be empty.
    QStringList startupProblems;
    for (const std::optional<QString>& problem : { dataFolder.rootProblem(), voices.loadProblem() }) {
        if (problem)
            startupProblems.append(*problem);
    }
    if (!startupProblems.isEmpty()) {
        QTimer::singleShot(0, &app, [shell, text = startupProblems.join(u"\n\n")] {
            warnOverWindow(*shell, QObject::tr("Problems at Start-Up"), text);
        });
    }

    const int exitCode = app.exec();
    voiceCommands.reset();
    application = nullptr;
    orvane->setRecordingSession(nullptr);
    orvane.reset();
    // Background work (a refinement, a compression, a model load) uses the services below: it ends before they go.
    // What it would have handed back to the event loop is dropped; a meeting keeps what it had on disk.
    backgroundPool().waitForDone();
    QThreadPool::globalInstance()->waitForDone();
    // An install handed over: the new program may take the single instance now.
    if (updater.hasHandover()) {
        instance.release();
        const AppUpdater::HandoverResult handover = updater.finishHandover(AppUpdater::kNewProgramWait);
        if (handover.kind == AppUpdater::HandoverResult::Kind::stranded) {
            printLine(handover.text);
            return 1;
        }
    }
    return exitCode;
}
