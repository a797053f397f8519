// The program's entry and composition root: names, the log, one instance per user, then every service in
// dependency order (each installed for X::shared()), then the application. After the event loop: the windows
// first, then the services in reverse order, as the scope unwinds. The groups of services below are structs whose
// members are made in the order written and go in reverse order, so the scope's order holds inside them too.

#include <csignal>

#include <QApplication>
#include <QThreadPool>

#include "base/BackgroundPool.h"
#include "base/Clock.h"
#include "base/LogStore.h"
#include "base/Logging.h"
#include "base/OwnEnvironment.h"
#include "base/SettingsFiles.h"
#include "composition/AgentServices.h"
#include "composition/EngineServices.h"
#include "composition/MainWindowContent.h"
#include "composition/RecordingServices.h"
#include "composition/ShellServices.h"
#include "composition/StartUp.h"
#include "editor/EditorWebEngine.h"
#include "editor/NoteExporter.h"
#include "meetings/MeetingStore.h"
#include "recording/MeetingRecorderController.h"
#include "shell/MainWindow.h"
#include "shell/OrvaneApp.h"
#include "shell/RecorderHolder.h"
#include "shell/SingleInstance.h"
#include "shell/UnixSignalWatcher.h"
#include "updater/UpdateHandover.h"
#include "voiceid/SpeakerColorPalette.h"

namespace
{

// What went wrong while starting, said over the window once it shows: the settings file, the data folder, the
// voice store and the recording journals, in that order.
QStringList startupProblems(
    const QStringList& settingsProblems, const EngineServices& engine, const RecordingServices& recording)
{
    QStringList problems = settingsProblems;
    for (const std::optional<QString>& problem : { engine.dataFolder.rootProblem(), engine.voices.loadProblem() }) {
        if (problem)
            problems.append(*problem);
    }
    problems.append(recording.recovery.problems);
    return problems;
}

QStringList recoveredMeetingNames(const RecordingServices& recording)
{
    QStringList names;
    for (const SavedMeeting& meeting : recording.recovery.recovered)
        names.append(meeting.displayName);
    return names;
}

} // namespace

int main(int argc, char** argv)
{
    // The channel an update's install gave this program, taken before anything can start a program that would
    // inherit it.
    UniqueFd updateChannel = UpdateHandover::takeChannel(rawArguments(argc, argv));
    nameTheProgram();
    chooseXcbByDefault(argc, argv);

    // The in-app log first, on this thread, before the application object (see LogStore).
    LogStore log;
    const LogStore::Installer installedLog(log);
    installLogMessageHandler();
    // Before the first QSettings reads them: a settings file that would hold the start or be written through is
    // put right or aside.
    const QStringList settingsProblems = SettingsFiles::secure();

    // The editor page's scheme and the web engine's flags exist before the application object.
    EditorWebEngine::prepare();
    QApplication app(argc, argv);
    // Qt has chosen its platform: the programs Orvane starts get the environment it was given, not its own.
    OwnEnvironment::giveBack("QT_QPA_PLATFORM");
    EditorWebEngine::giveBackEnvironment();

    const UpdateArguments update = UpdateArguments::of(QCoreApplication::arguments());
    SingleInstance instance;
    if (const std::optional<int> exitCode = claimSingleInstance(app, instance, update))
        return *exitCode;
    UnixSignalWatcher terminations({ SIGINT, SIGTERM });
    removeUpdateLeftovers(update);
    writeDesktopLauncher();

    // The services, in dependency order.
    EngineServices engine(Clock::system());
    AgentServices agent(engine.clock);
    RecordingServices recording(engine, log);
    ShellServices shell(engine, agent, recording);

    // The application, and the late-bound cycle of ShellServices::application closed.
    auto orvane = std::make_unique<OrvaneApp>(
        engine.appState, engine.documents, shell.launchSteps(log, engine, agent), shell.hooks(log));
    shell.application = orvane.get();
    QObject::connect(&instance, &SingleInstance::reopenRequested, orvane.get(), &OrvaneApp::reopen);
    QObject::connect(&terminations, &UnixSignalWatcher::received, orvane.get(), &OrvaneApp::quit);
    RecorderHolder recorderHolder(&recording.recorder);
    orvane->setRecordingSession(&recorderHolder);
    orvane->setMeetingWork(shell.meetingWorkUnderWay);
    QObject::connect(&engine.meetings, &MeetingStore::busyChanged, orvane.get(), &OrvaneApp::meetingWorkChanged);
    QObject::connect(&recording.recorder, &MeetingRecorderController::isStoppingChanged, orvane.get(),
        &OrvaneApp::meetingWorkChanged);

    // Notes export through the editor page that became ready last.
    NoteExporter noteExporter;
    const NoteExporter::Installer installedNoteExporter(noteExporter);

    // The main window's content.
    const SpeakerColorPalette speakerColors(engine.voices);
    orvane->mainWindow().setContentView(makeMainWindowContent(engine, agent, shell,
        MainWindowParts { .application = *orvane,
            .recorder = recorderHolder,
            .noteExporter = noteExporter,
            .speakerColors = speakerColors }));
    orvane->showMainWindow();

    reportStart(app, *orvane, shell.updater, updateChannel, update,
        startupProblems(settingsProblems, engine, recording), recoveredMeetingNames(recording));

    const int exitCode = app.exec();
    shell.voiceCommands.reset();
    shell.application = nullptr;
    orvane->setRecordingSession(nullptr);
    orvane.reset();
    // Background work (a refinement, a compression, a model load) uses the services below: it ends before they go.
    // What it would have handed back to the event loop is dropped; a meeting keeps what it had on disk.
    backgroundPool().waitForDone();
    QThreadPool::globalInstance()->waitForDone();
    return finishUpdateHandover(shell.updater, instance, exitCode);
}
