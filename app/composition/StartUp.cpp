/*
 * Steers how a launch begins and ends. The command line becomes an UpdateArguments value, which
 * then decides how the single instance is claimed, which update leftovers are removed and what the
 * user is told. A launch that cannot have the instance gets an exit code to return with instead of
 * a window. Work on folders and the desktop entry runs in the background pool, while the messages
 * wait in zero-length timers until the event loop runs. At the end, the single instance is
 * released before the wait for the new program.
 */
#include "composition/StartUp.h"

#include <sys/types.h>

#include <cstdio>

#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include "base/BackgroundPool.h"
#include "base/Logging.h"
#include "base/OwnEnvironment.h"
#include "shell/MainWindow.h"
#include "shell/OrvaneApp.h"
#include "shell/SingleInstance.h"
#include "updater/AppUpdater.h"
#include "updater/DesktopLauncher.h"
#include "updater/UpdateHandover.h"
#include "updater/UpdateInstallFolder.h"
#include "widgets/PlainText.h"

namespace
{

// A second launch: ask the running Orvane for its window and end.
int askRunningInstance(QApplication& app, SingleInstance& instance)
{
    // Both signals are connected before the request is sent. Each handler ends the loop that
    // app.exec() runs below, so its exit code, 0 or 1, becomes this function's return value.
    QObject::connect(&instance, &SingleInstance::answered, &app, [] { QCoreApplication::exit(0); });
    QObject::connect(&instance, &SingleInstance::notAnswered, &app, [](const QString& reason) {
        printLine(QStringLiteral("Orvane is already running, but %1.").arg(reason));
        QCoreApplication::exit(1);
    });
    instance.sendReopen();
    return app.exec();
}

} // namespace

QStringList rawArguments(int argc, char** argv)
{
    // The program's own name stays at index 0.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    return arguments;
}

void nameTheProgram()
{
    // QSettings takes its location from the organisation and application names, so a change here
    // moves where a default-constructed QSettings, as in storedReader(), looks for stored values.
    QCoreApplication::setOrganizationName(QStringLiteral("Orvane"));
    QCoreApplication::setApplicationName(QStringLiteral("Orvane"));
    QCoreApplication::setApplicationVersion(QStringLiteral(ORVANE_VERSION));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Orvane"));
    QGuiApplication::setDesktopFileName(QStringLiteral("app.orvane.Orvane"));
}

void chooseXcbByDefault(int argc, char** argv)
{
    // A platform variable that is set wins even when its value is empty, whereas an empty DISPLAY
    // counts as no display.
    if (qEnvironmentVariableIsSet("QT_QPA_PLATFORM") || qEnvironmentVariableIsEmpty("DISPLAY"))
        return;
    // The option counts as a choice in both spellings, `-platform wayland` and
    // `-platform=wayland`; 10 is the length of the prefix with its equals sign.
    for (int i = 1; i < argc; ++i) {
        if (qstrcmp(argv[i], "-platform") == 0 || qstrncmp(argv[i], "-platform=", 10) == 0)
            return;
    }
    // Qt reads this variable while the application object is constructed, so setting it later
    // would have no effect.
    OwnEnvironment::set("QT_QPA_PLATFORM", "xcb");
}

void printLine(const QString& text)
{
    // The text is an argument and not the format itself, so a percent sign in a path or a reason
    // is printed as it stands.
    std::fprintf(stderr, "%s\n", qUtf8Printable(text));
}

namespace
{

void showOverWindow(OrvaneApp& shell, QMessageBox::Icon icon, const QString& title, const QString& text)
{
    // open() returns at once, so the box has to outlive this function; it deletes itself when it
    // is closed.
    QMessageBox* box = PlainText::messageBox(&shell.mainWindow(), icon, title, text, {}, QMessageBox::Ok);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

// What the user is told of the recordings recovered at this launch (`names`, the meetings' names): one paragraph
// each.
QString recoveredRecordingsText(const QStringList& names)
{
    QStringList paragraphs;
    for (const QString& name : names) {
        paragraphs << QObject::tr(
            "A recording was not saved when Orvane last ended. It is saved now as the meeting "
            "\u201c%1\u201d, with its audio and the live transcript it had, and is being refined.")
                          .arg(name);
    }
    return paragraphs.join(u"\n\n");
}

} // namespace

void warnOverWindow(OrvaneApp& shell, const QString& title, const QString& text)
{
    showOverWindow(shell, QMessageBox::Warning, title, text);
}

UpdateArguments UpdateArguments::of(const QStringList& arguments)
{
    UpdateArguments update;
    // A process id counts only together with --after-update. Past the end of the list value()
    // gives an empty string, which toLongLong() reads as 0: oldProgram then holds 0 but still has
    // a value, and the tests in this code ask only whether it has one.
    if (arguments.contains(QStringLiteral("--after-update"))) {
        const qsizetype at = arguments.indexOf(QStringLiteral("--wait-pid"));
        update.oldProgram = at >= 0 ? arguments.value(at + 1).toLongLong() : 0;
    }
    // With nothing after the option, rolledBack holds an empty string and still marks a rollback.
    if (const qsizetype at = arguments.indexOf(QStringLiteral("--update-failed")); at >= 0)
        update.rolledBack = arguments.value(at + 1);
    return update;
}

std::optional<int> claimSingleInstance(QApplication& app, SingleInstance& instance, const UpdateArguments& update)
{
    if (update.oldProgram)
        printLine(QStringLiteral("Waiting for the previous version to finish."));
    // After an update the old program may still hold the instance, so that launch waits for it;
    // any other launch claims at once. Of the three roles only Primary leads to nullopt, which
    // lets the start go on.
    switch (update.oldProgram ? instance.claimWhenFree(AppUpdater::kOldProgramWait) : instance.claim()) {
    case SingleInstance::Role::Secondary:
        return askRunningInstance(app, instance);
    case SingleInstance::Role::Failed:
        if (update.oldProgram)
            printLine(QStringLiteral("Orvane cannot finish its update: the previous version is still running."));
        else
            printLine(QStringLiteral("Orvane cannot start: %1").arg(instance.errorText()));
        return 1;
    case SingleInstance::Role::Primary:
        break;
    }
    return std::nullopt;
}

void removeUpdateLeftovers(const UpdateArguments& update)
{
    // After an update the old program may still be running, so its copy is left to reportStart(),
    // which waits for that program before removing it.
    if (update.oldProgram || update.rolledBack)
        return;
    // Nobody waits for the result, and the task captures nothing, so it depends on no object of
    // the caller.
    static_cast<void>(QtConcurrent::run(&backgroundPool(), [] {
        const QString folder = UpdateInstallFolder::ofRunningProgram();
        // In a folder that is not Orvane's own, nothing beside the program is touched: only
        // outdated archives in the download folder go.
        if (UpdateInstallFolder::checkOwnFolder(folder))
            UpdateInstallFolder::removeLeftovers(folder, AppUpdater::defaultDownloadFolder());
        else
            AppUpdater::removeOutdatedArchives(AppUpdater::defaultDownloadFolder(), AppUpdater::currentVersion());
    }));
}

void writeDesktopLauncher()
{
    static_cast<void>(QtConcurrent::run(&backgroundPool(), [] {
        const QString folder = UpdateInstallFolder::ofRunningProgram();
        const DesktopLauncher::Result result = DesktopLauncher::writeFor(folder, DesktopLauncher::userDataHome());
        // There is no default case, so a compiler can warn when a kind is added without one. The
        // last two kinds are left unlogged.
        switch (result.kind) {
        case DesktopLauncher::Result::Kind::written:
            qCInfo(
                lcAppUpdater, "Desktop entry for %s written: %s", qUtf8Printable(folder), qUtf8Printable(result.text));
            break;
        case DesktopLauncher::Result::Kind::leftAlone:
            qCInfo(lcAppUpdater, "Desktop entry not written: another installation's entry is there (%s)",
                qUtf8Printable(result.text));
            break;
        case DesktopLauncher::Result::Kind::failed:
            qCWarning(lcAppUpdater, "Desktop entry not written: %s", qUtf8Printable(result.text));
            break;
        case DesktopLauncher::Result::Kind::unchanged:
        case DesktopLauncher::Result::Kind::notOwnFolder:
            break;
        }
    }));
}

void reportStart(QApplication& app, OrvaneApp& shell, AppUpdater& updater, UniqueFd& updateChannel,
    const UpdateArguments& update, const QStringList& startupProblems, const QStringList& recoveredMeetings)
{
    // The channel is captured by reference and must live until the timer has fired; the process id
    // is copied.
    if (update.oldProgram) {
        // Up and showing: the old program may go. Its copy, kept beside this one in case the update had to go
        // back, and the archive are removed once it has.
        QTimer::singleShot(0, &app, [&updateChannel, pid = static_cast<pid_t>(*update.oldProgram)] {
            // The report goes out before the wait for the exit, since it is what lets the old
            // program go.
            UpdateHandover::reportStarted(updateChannel);
            // Waiting here would freeze the window, so it happens in the pool. The removal is in
            // the same task to keep it behind the wait.
            static_cast<void>(QtConcurrent::run(&backgroundPool(), [pid] {
                UpdateInstallFolder::waitForExit(pid, AppUpdater::kNewProgramWait);
                UpdateInstallFolder::removeLeftovers(
                    UpdateInstallFolder::ofRunningProgram(), AppUpdater::defaultDownloadFolder());
            }));
        });
    }
    // The updater learns of the rollback at once; only the box waits for the event loop. Its text
    // is copied into the timer's lambda, the shell is not.
    if (update.rolledBack) {
        updater.reportRolledBack(*update.rolledBack);
        QTimer::singleShot(0, &app,
            [&shell, text = *update.rolledBack] { warnOverWindow(shell, QObject::tr("Update Failed"), text); });
    }
    // All problems share one box, parted by blank lines, so three problems do not open three
    // boxes.
    if (!startupProblems.isEmpty()) {
        QTimer::singleShot(0, &app, [&shell, text = startupProblems.join(u"\n\n")] {
            warnOverWindow(shell, QObject::tr("Problems at Start-Up"), text);
        });
    }
    if (!recoveredMeetings.isEmpty()) {
        QTimer::singleShot(0, &app, [&shell, text = recoveredRecordingsText(recoveredMeetings)] {
            showOverWindow(shell, QMessageBox::Information, QObject::tr("Recording Recovered"), text);
        });
    }
}

int finishUpdateHandover(AppUpdater& updater, SingleInstance& instance, int exitCode)
{
    if (!updater.hasHandover())
        return exitCode;
    // The new program waits for the instance in claimSingleInstance(). Waiting for it before this
    // release would leave the two programs waiting for each other.
    instance.release();
    const AppUpdater::HandoverResult handover = updater.finishHandover(AppUpdater::kNewProgramWait);
    // Only a stranded new program changes the exit code; any other result keeps the one passed in.
    if (handover.kind == AppUpdater::HandoverResult::Kind::stranded) {
        printLine(handover.text);
        return 1;
    }
    return exitCode;
}
