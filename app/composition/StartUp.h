#pragma once

#include <optional>

#include <QString>
#include <QStringList>

class AppUpdater;
class OrvaneApp;
class QApplication;
class SingleInstance;
class UniqueFd;

// The steps of the program's start and end around its services: the arguments, the program's names and platform,
// one instance per user, and an update's handover from the previous version and to the next.

/// The command line as given, before the application object takes its own options out.
QStringList rawArguments(int argc, char** argv);

/// The organisation, application and desktop names, before anything reads a setting.
void nameTheProgram();

/// With no platform chosen and an X display present, Orvane runs on xcb (through XWayland on a Wayland desktop):
/// the tray, the global shortcut and synthetic input are X11's. For this process only: main() gives the variable
/// back (OwnEnvironment) once the application object exists.
void chooseXcbByDefault(int argc, char** argv);

/// One line on the terminal (standard error).
void printLine(const QString& text);

/// A warning over the main window in plain text (paths and reasons come from files and the system); it goes when
/// dismissed and holds up nothing meanwhile.
void warnOverWindow(OrvaneApp& shell, const QString& title, const QString& text);

/// How an update started this program.
struct UpdateArguments
{
    /// "--after-update --wait-pid <pid>": the program started by an update's install; none otherwise.
    std::optional<qint64> oldProgram;
    /// "--update-failed <text>": the old version, put back by the update it could not hand over to; none
    /// otherwise.
    std::optional<QString> rolledBack;

    static UpdateArguments of(const QStringList& arguments);
};

/// One Orvane per user, decided before anything touches the data folder. After an update the old program is still
/// finishing its work: it hands the single instance over when it is done. No window exists yet, so this wait
/// blocks nothing the user sees. None when this program is the one; else the exit code of a program that ends
/// here (a second launch has asked the running one for its window).
std::optional<int> claimSingleInstance(QApplication& app, SingleInstance& instance, const UpdateArguments& update);

/// An update cut short (the old program killed while it handed over) leaves an old copy beside the installation
/// and its archive: a later start of an installation of Orvane's own removes them, in the background.
void removeUpdateLeftovers(const UpdateArguments& update);

/// An installation folder of Orvane's own puts its desktop entry and icons in the user's data folder, naming its
/// program by its path (DesktopLauncher), in the background; nothing for any other copy.
void writeDesktopLauncher();

/// Once the event loop runs, with the main window up: lets the old program of an update go and removes its copy,
/// says that an update was rolled back, says what the start found wrong with the user's files
/// (`startupProblems`), which would otherwise reach only the terminal, and names the meetings made of recordings
/// that were not saved (`recoveredMeetings`).
void reportStart(QApplication& app, OrvaneApp& shell, AppUpdater& updater, UniqueFd& updateChannel,
    const UpdateArguments& update, const QStringList& startupProblems, const QStringList& recoveredMeetings);

/// After the windows and the background work are gone: an install handed over lets the new program take the
/// single instance. The program's exit code: `exitCode`, or 1 when the new program was stranded.
int finishUpdateHandover(AppUpdater& updater, SingleInstance& instance, int exitCode);
