#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>

#include <QString>
#include <QStringList>

#include "Expected.h"
#include "base/UniqueFd.h"
#include "updater/UpdateError.h"

// The hand-over from the program that installed an update to the one it installed. The old program starts the new
// one with a private channel (one end of a socket pair, given as "--report-fd <n>"); the new program writes
// "started" on it once its window is up. Only then does the old program end for good and leave its copy, kept
// beside the installation, to the new program to remove. A new program that ends first (a missing library ends it
// with exit status 127) or does not report in time is stopped, the old copy is put back and started again, and it
// tells the user.
//
// Thread rule: functions of their arguments; any thread. await() blocks.
namespace UpdateHandover
{

/// The descriptor number the new program finds its channel on.
constexpr int kReportFd = 3;

/// A program started by start(): its process, and the channel it reports on (invalid when started without one).
struct Child
{
    pid_t pid = -1;
    UniqueFd channel;
};

/// What the old program knows after the swap.
struct Pending
{
    Child child;
    QString installFolder; ///< holds the new version now
    QString oldCopy; ///< the old version, beside the installation
    QString unpackFolder; ///< the private folder that holds oldCopy
    QString newVersion;
    QString oldVersion;
};

/// What finish() came to.
struct Result
{
    enum class Kind { none, started, rolledBack, stranded };
    Kind kind = Kind::none;
    /// rolledBack and stranded: what the user is told.
    QString text;
};

/// How the old program starts the new one with its report channel (start() with one, or a stand-in).
using Launch = std::function<Expected<Child, QString>(const QString& program, const QStringList& arguments)>;

/// The new program's answer, or why there was none.
struct Outcome
{
    bool started = false;
    /// When not started: how it ended, for the user ("it ended with exit status 127").
    QString reason;
};

/// Starts `program` with `arguments` in a session and process group of its own, with this process's environment
/// (which holds the values the program was given: see OwnEnvironment). With `withChannel`, "--report-fd <kReportFd>" is
/// added and the channel's other end is handed to it alone. The new process is a child of this one.
Expected<Child, QString> start(const QString& program, QStringList arguments, bool withChannel);

/// Exchanges the unpacked `top` with `installFolder` and starts the installed "bin/orvane" with "--after-update
/// --wait-pid <this process>" through `launch` (empty: start() with a channel). When it cannot start, the old
/// program goes back where it was and `unpackFolder` is removed; a failed exchange removes it too. After a success
/// `top` holds the old program.
Expected<Child, UpdateError> swapIn(
    const QString& installFolder, const QString& top, const QString& unpackFolder, const Launch& launch);

/// In the old program once its own work is done: waits at most `wait` for `pending`'s new program to report its
/// start (started). When it does not, it is stopped, the old version is put back, the new one and the archives in
/// `downloadFolder` are removed, `rolledBack` runs, and the old version is started with "--update-failed <text>"
/// (rolledBack); stranded when the old version could not be put back or started.
Result finish(Pending pending, std::chrono::milliseconds wait, const QString& downloadFolder,
    const std::function<void()>& rolledBack);

/// Waits at most `timeout` for `child` to report its start. Ended or silent, its process group is stopped (SIGTERM,
/// then SIGKILL after a short grace) and it is reaped.
Outcome await(Child& child, std::chrono::milliseconds timeout);

/// Puts the old version back in the installation folder and removes the new one.
Expected<void, UpdateError> rollBack(const Pending& pending);

/// The text the old program, started again after a roll-back, shows.
QString rolledBackText(const Pending& pending, const Outcome& outcome);

/// In the new program: the channel named by "--report-fd <n>" in `arguments`, made close-on-exec at once so that
/// no program it starts holds it; invalid when there is none or it is not a socket.
UniqueFd takeChannel(const QStringList& arguments);

/// In the new program: reports its start on `channel` and closes it. False when the old program is gone.
bool reportStarted(UniqueFd& channel);

} // namespace UpdateHandover
