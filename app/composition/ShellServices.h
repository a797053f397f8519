#pragma once

#include <functional>
#include <memory>

#include <QList>

#include "X11CompositorWatcher.h"
#include "debuglog/DebugLogWindow.h"
#include "settings/SettingsWindow.h"
#include "shell/OrvaneApp.h"
#include "updater/AppUpdater.h"
#include "voice/VoiceCommandDesktop.h"

class LogStore;
struct AgentServices;
struct EngineServices;
struct RecordingServices;

// What the application object reaches besides the engine: the updater, whether the desktop composites, and the
// windows made on first use (push-to-talk, the debug log, the settings). Members are made in the order written
// and go in reverse order; the windows made on first use go before the services they show.
//
// Thread rule: made and destroyed on the GUI thread; the engine's, the agent's and the recording's services
// outlive it, and its windows are gone before the application object is.
struct ShellServices
{
    ShellServices(EngineServices& engine, AgentServices& agent, RecordingServices& recording);
    ShellServices(const ShellServices&) = delete;
    ShellServices& operator=(const ShellServices&) = delete;

    /// The application's steps at its first launch: the meeting applications' monitor, the models, push-to-talk,
    /// the update checks and the log's first line.
    QList<OrvaneApp::LaunchStep> launchSteps(LogStore& log, EngineServices& engine, AgentServices& agent);
    /// The application's settings, debug log and update check, each window made on first use.
    OrvaneApp::Hooks hooks(LogStore& log);

    // A cycle closed late: the updater quits through the application, and push-to-talk raises its window and
    // warns over it, but the application is made after these services (it takes the launch steps and hooks
    // above, which reach them). main() sets it once the application exists and clears it before it goes; until
    // then and after, they do nothing with it.
    OrvaneApp* application = nullptr;
    // Whether a stopped recording is being saved, or post-recording work rewrites a meeting: an install and a quit
    // both wait for it.
    const std::function<bool()> meetingWorkUnderWay;
    // The updater; it waits for a recording and the meetings' post-recording work before it installs.
    AppUpdater updater;
    const AppUpdater::Installer installedUpdater { updater };
    // Whether the desktop composites: the glass of the chat card and the voice overlay needs it; without it they
    // are drawn solid. Only X11 is asked (Wayland always composites).
    const X11CompositorWatcher compositor;
    // Push-to-talk: made by the first launch (it grabs its shortcut then; its recogniser loads at the first press)
    // and kept when the window is shown again, since a second copy would take the grab over from the first; gone
    // before the services it reaches.
    std::unique_ptr<VoiceCommandDesktop> voiceCommands;
    // The debug log window, made on first use and brought forward after that; it goes before the log it shows.
    std::unique_ptr<DebugLogWindow> debugLogs;
    // The settings window, made on first use; it keeps its tab while hidden. It goes before the services it shows.
    std::unique_ptr<SettingsWindow> settingsWindow;
    SettingsWindow::Pages settingsPages;
};
