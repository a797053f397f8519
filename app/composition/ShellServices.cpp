/*
 * Joins the updater, push-to-talk, the debug log and the settings window to the engine, agent and
 * recording services. The constructor gives the updater functions that ask about recordings and
 * meeting work, and connects the signals that tell it when those answers change. Launch steps and
 * hooks are then handed to the application as closures over this struct, so they must not run
 * after it is gone. The application pointer is read when a closure runs, not when it is made,
 * which lets the closures exist before the application does.
 */
#include "composition/ShellServices.h"

#include <QGuiApplication>

#include "base/LogStore.h"
#include "composition/AgentServices.h"
#include "composition/EngineServices.h"
#include "composition/RecordingServices.h"
#include "composition/SettingsPages.h"
#include "composition/StartUp.h"
#include "shell/MainWindow.h"
#include "updater/UpdatePackage.h"
#include "voice/GlobalShortcut.h"
#include "voice/VoiceCommandOverlayWindow.h"

namespace
{

AppUpdater::Config updaterConfig()
{
    AppUpdater::Config config;
    config.manifestURL = QUrl(QStringLiteral(ORVANE_UPDATE_MANIFEST_URL));
    config.publicKey = QByteArray::fromBase64(QByteArrayLiteral(ORVANE_UPDATE_PUBLIC_KEY));
    // fromBase64 skips invalid characters instead of failing, so the length is checked here.
    // Afterwards the key is either exactly kPublicKeyBytes long or empty, never of another length.
    if (config.publicKey.size() != UpdatePackage::kPublicKeyBytes)
        config.publicKey.clear();
    return config;
}

} // namespace

// Members are initialised in the header's order, whatever the order here: meetingWorkUnderWay has
// to come before updater, whose isRefining hook is made from it, and updater before settingsPages,
// whose general page refers to it.
ShellServices::ShellServices(EngineServices& engine, AgentServices& agent, RecordingServices& recording)
    // A stopped recording's save is the first of its meeting's work, before the refinement.
    : meetingWorkUnderWay([&meetings = engine.meetings, &recorder = recording.recorder] {
        return recorder.isStopping() || meetings.isAnyBusy();
    })
    , updater(updaterConfig(),
          AppUpdater::Hooks {
              .isRecording
              = [&recorder = recording.recorder] { return recorder.isStarting() || recorder.isRecording(); },
              .isRefining = meetingWorkUnderWay,
              .saveOpenNote = [&appState = engine.appState] { appState.saveCurrentDocument(); },
              .launch = {},
              .quit =
                  [this] {
                      // The pointer is looked up through this at the moment of quitting. That
                      // works because the struct can be neither copied nor moved, so its address
                      // stays the same.
                      if (application)
                          application->quit();
                  },
          },
          engine.clock)
    , compositor(QByteArray(), QGuiApplication::platformName() == QStringLiteral("xcb"))
    , settingsPages(makeSettingsPages(SettingsPageServices {
          .updater = updater,
          .dataFolder = engine.dataFolder,
          .apiKeys = agent.apiKeys,
          .voices = engine.voices,
          .preloader = engine.preloader,
          .clock = engine.clock,
      }))
{
    // The updater's hooks answer only when asked, so a change has to be announced. The four
    // connections match the four conditions the hooks read: meetings busy, recorder stopping,
    // recording and starting. A condition added to a hook needs its signal connected here too, or
    // an update that waits on it may not hear that the wait is over.
    QObject::connect(&engine.meetings, &MeetingStore::busyChanged, &updater, &AppUpdater::postRecordingWorkChanged);
    QObject::connect(&recording.recorder, &MeetingRecorderController::isStoppingChanged, &updater,
        &AppUpdater::postRecordingWorkChanged);
    // An install a recording put off is offered again once no recording runs (or starts).
    QObject::connect(&recording.recorder, &MeetingRecorderController::isRecordingChanged, &updater,
        &AppUpdater::postRecordingWorkChanged);
    QObject::connect(&recording.recorder, &MeetingRecorderController::isStartingChanged, &updater,
        &AppUpdater::postRecordingWorkChanged);
}

QList<OrvaneApp::LaunchStep> ShellServices::launchSteps(LogStore& log, EngineServices& engine, AgentServices& agent)
{
    // The steps refer to the services and to this struct, and do their work when the application
    // runs them; building the list starts nothing.
    return {
        { QStringLiteral("meeting applications"),
            [&meetingApps = engine.meetingApps] { meetingApps.startMonitoring(); } },
        { QStringLiteral("models"), [&preloader = engine.preloader] { preloader.preload(); } },
        { QStringLiteral("voice commands"),
            [this, &engine, &agent] {
                // A repeated run keeps the existing instance, and the connections below are not
                // made a second time.
                if (voiceCommands)
                    return;
                voiceCommands = std::make_unique<VoiceCommandDesktop>(VoiceCommandDesktop::Services {
                    .recognizer = engine.recognizer,
                    .dataFolder = engine.dataFolder,
                    .appState = engine.appState,
                    .documents = engine.documents,
                    .chatSessions = agent.chatSessions,
                    .permissions = engine.permissions,
                    .raiseMainWindow =
                        [this] {
                            if (!application)
                                return;
                            MainWindow& window = application->mainWindow();
                            // A hidden window has to be shown before it can come forward. raise()
                            // then puts it on top of the stack, and activateWindow() asks for the
                            // keyboard focus, which raise() alone does not.
                            window.show();
                            window.raise();
                            window.activateWindow();
                        },
                });
                VoiceCommandOverlayWindow& overlay = voiceCommands->overlay();
                // The overlay is made after the compositor watcher, so it takes the current state
                // first and follows later changes through the signal.
                overlay.setTranslucent(compositor.isCompositing());
                QObject::connect(&compositor, &X11CompositorWatcher::compositingChanged, &overlay,
                    &VoiceCommandOverlayWindow::setTranslucent);
                // A shortcut another program holds is said once, when the first grab answers. A session that
                // cannot grab at all (Wayland) says so in the settings only: it would be the same at every start.
                GlobalShortcut& shortcut = voiceCommands->shortcut();
                // The first grabFinished uses up this connection even if nothing is shown, because
                // the status is empty or no application is set. A grab that fails later, for
                // instance after the shortcut was changed, therefore brings no warning from here.
                QObject::connect(
                    &shortcut, &GlobalShortcut::grabFinished, &shortcut,
                    [this, &shortcut] {
                        if (application && !shortcut.status().isEmpty())
                            warnOverWindow(*application, QObject::tr("Push-to-Talk Unavailable"), shortcut.status());
                    },
                    Qt::SingleShotConnection);
            } },
        { QStringLiteral("update checks"), [this] { updater.startPeriodicChecks(); } },
        { QStringLiteral("log"),
            [&log] { log.log(QStringLiteral("App launched"), LogStore::Category::App, LogStore::Level::Info); } },
    };
}

OrvaneApp::Hooks ShellServices::hooks(LogStore& log)
{
    OrvaneApp::Hooks hooks;
    hooks.openDebugLogs = [this, &log] {
        // The first call creates the window and later calls bring the same one forward. It is
        // owned by this struct and not by the application, so it remains until the struct is
        // destroyed.
        if (!debugLogs)
            debugLogs = std::make_unique<DebugLogWindow>(log);
        debugLogs->bringForward();
    };
    hooks.checkForUpdates = [this] { updater.checkForUpdates(false); };
    hooks.openSettings = [this] {
        // The pages are passed as factories, so the window is built from settingsPages at the
        // first opening and reused afterwards.
        if (!settingsWindow)
            settingsWindow = std::make_unique<SettingsWindow>(settingsPages);
        settingsWindow->bringForward();
    };
    return hooks;
}
