/*
 * Starts a newly installed program, waits for its word that it runs, and puts the old one back
 * when that word does not come. In the old program swapIn() exchanges the two folders and calls
 * start(), and later finish() calls await() and, on failure, rollBack(). In the new program
 * takeChannel() picks up the socket and reportStarted() writes the message await() looks for. No
 * state is kept between calls: the process, its channel and the folders travel in Child and
 * Pending. The exchange is its own inverse, so the same two paths both install and restore.
 */
#include "updater/UpdateHandover.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>

#include "base/Logging.h"
#include "updater/UpdateInstallFolder.h"

extern char** environ;

namespace UpdateHandover
{

namespace
{

// Sent by one version of the program and read by another. Changing the text would make an
// installed older version take a working new one for a failure and roll it back.
const QByteArray kStarted = QByteArrayLiteral("started\n");
// How long an ended or closed program may take to be reaped.
constexpr std::chrono::milliseconds kReapWait { 5000 };
// How long a stopped program's group has after SIGTERM before SIGKILL.
constexpr std::chrono::milliseconds kTermGrace { 1000 };

QString errnoText(int error)
{
    return QString::fromLocal8Bit(strerror(error));
}

// Reaps `pid` once it has ended, waiting at most `timeout`; its wait status, or none when it still runs.
std::optional<int> reap(pid_t pid, std::chrono::milliseconds timeout)
{
    // The wait with a time limit comes first, so that the blocking waitpid() below is entered only
    // for a program that has ended.
    if (!UpdateInstallFolder::waitForExit(pid, timeout))
        return std::nullopt;
    int status = 0;
    pid_t got = -1;
    do {
        got = ::waitpid(pid, &status, 0);
    } while (got < 0 && errno == EINTR);
    if (got != pid)
        return std::nullopt;
    return status;
}

// The new program leads a process group of its own (start()): the group goes with it, so that nothing it started
// outlives it. Unreaped, the program keeps the group's number from being reused.
void stop(Child& child)
{
    ::kill(-child.pid, SIGTERM);
    // The result does not matter: SIGKILL follows either way, for members of the group that
    // outlast the program or ignore SIGTERM.
    UpdateInstallFolder::waitForExit(child.pid, kTermGrace);
    ::kill(-child.pid, SIGKILL);
    reap(child.pid, kReapWait);
}

// Turns a wait status into the reason shown to the user. Exit status 0 counts as a failure too,
// since the program ended without reporting: 1 gives "it ended with exit status 1", and a signal
// is given by number and name.
QString endText(int status)
{
    if (WIFEXITED(status))
        return WEXITSTATUS(status) == 0 ? QStringLiteral("it ended without starting")
                                        : QStringLiteral("it ended with exit status %1").arg(WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return QStringLiteral("it ended on signal %1 (%2)")
            .arg(WTERMSIG(status))
            .arg(QString::fromLocal8Bit(strsignal(WTERMSIG(status))));
    return QStringLiteral("it ended without starting");
}

} // namespace

Expected<Child, QString> start(const QString& program, QStringList arguments, bool withChannel)
{
    UniqueFd ours;
    UniqueFd theirs;
    if (withChannel) {
        int ends[2] = { -1, -1 };
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
            return makeUnexpected(QStringLiteral("Cannot make the update's channel: ") + errnoText(errno));
        // Both ends are close-on-exec, so the new program does not inherit `ours`. `theirs` is
        // closed here when start() returns, which leaves the new program's copy as the one that
        // keeps the channel open; its end is then seen by await() as a closed channel.
        ours = UniqueFd(ends[0]);
        theirs = UniqueFd(ends[1]);
        // dup2 onto itself would keep close-on-exec: move it off the number first.
        if (theirs.get() == kReportFd)
            theirs = UniqueFd(::fcntl(theirs.get(), F_DUPFD_CLOEXEC, kReportFd + 1));
        if (!theirs)
            return makeUnexpected(QStringLiteral("Cannot make the update's channel: ") + errnoText(errno));
        arguments << QStringLiteral("--report-fd") << QString::number(kReportFd);
    }

    std::vector<QByteArray> storage;
    storage.push_back(QFile::encodeName(program));
    for (const QString& argument : arguments)
        storage.push_back(argument.toLocal8Bit());
    // argv holds bare pointers into `storage`, so it is filled only once `storage` is complete,
    // and `storage` has to live until posix_spawn() returns.
    std::vector<char*> argv;
    for (QByteArray& bytes : storage)
        argv.push_back(bytes.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    // The channel, without close-on-exec, on the number the new program is told; nothing else is handed over.
    if (theirs)
        posix_spawn_file_actions_adddup2(&actions, theirs.get(), kReportFd);
    // A session of its own, every signal as a new program expects it: it outlives this one.
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    // A new session also makes the program the leader of a process group numbered like its pid.
    // stop() depends on that when it signals -pid.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    const int failed = ::posix_spawn(&pid, argv.front(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // posix_spawn() returns the error number instead of setting errno, hence errnoText(failed).
    if (failed != 0)
        return makeUnexpected(QStringLiteral("Cannot start %1: %2").arg(program, errnoText(failed)));
    return Child { pid, std::move(ours) };
}

Outcome await(Child& child, std::chrono::milliseconds timeout)
{
    // One deadline covers all rounds, so neither interrupted calls nor a message arriving in
    // pieces extends the wait.
    const QDeadlineTimer deadline(timeout);
    QByteArray said;
    for (;;) {
        pollfd descriptor { child.channel.get(), POLLIN, 0 };
        const int ready = ::poll(&descriptor, 1, static_cast<int>(deadline.remainingTime()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready == 0) {
            stop(child);
            return { false,
                QStringLiteral("it did not start within %1 seconds")
                    .arg(std::chrono::duration_cast<std::chrono::seconds>(timeout).count()) };
        }
        char buffer[64];
        // A poll() that failed is treated like a failed read: it falls through to the end of the
        // loop, where the program is stopped.
        const ssize_t got = ready > 0 ? ::read(child.channel.get(), buffer, sizeof buffer) : -1;
        if (got < 0 && errno == EINTR)
            continue;
        if (got > 0) {
            said.append(buffer, got);
            // The stream may split the message. "star" is a beginning of it and waits for more,
            // "started\n" succeeds, and "error" matches neither test and ends the wait.
            if (said.startsWith(kStarted)) {
                child.channel.close();
                return { true, {} };
            }
            if (said.size() < kStarted.size() && kStarted.startsWith(said))
                continue;
        }
        // The channel closed, or said something else: the program has ended, or is not ours to trust.
        child.channel.close();
        if (got == 0) {
            // A program reaped here is not passed to stop(): once reaped, its number may belong to
            // another process. stop() is for one that closed its channel without ending in time.
            if (const auto status = reap(child.pid, kReapWait))
                return { false, endText(*status) };
        }
        stop(child);
        return { false, QStringLiteral("it did not report its start") };
    }
}

Expected<void, UpdateError> rollBack(const Pending& pending)
{
    // After the exchange the path `oldCopy` holds the new version, so removing the unpack folder
    // below removes that. If the exchange fails, nothing is removed, because the folder still
    // holds the only old version.
    if (auto swapped = UpdateInstallFolder::exchange(pending.installFolder, pending.oldCopy); !swapped)
        return swapped;
    QDir(pending.unpackFolder).removeRecursively();
    return {};
}

Expected<Child, UpdateError> swapIn(
    const QString& installFolder, const QString& top, const QString& unpackFolder, const Launch& launch)
{
    if (auto swapped = UpdateInstallFolder::exchange(installFolder, top); !swapped) {
        QDir(unpackFolder).removeRecursively();
        return makeUnexpected(swapped.error());
    }
    const QString program = QDir(installFolder).filePath(QStringLiteral("bin/orvane"));
    // The new program is given this process's id, as the old program is still running when it
    // starts.
    const QStringList arguments { QStringLiteral("--after-update"), QStringLiteral("--wait-pid"),
        QString::number(::getpid()) };
    auto launched = launch ? launch(program, arguments) : start(program, arguments, true);
    if (launched) {
        qCInfo(lcAppUpdater, "Started the new version %s, quitting", qUtf8Printable(program));
        return std::move(*launched);
    }
    qCCritical(lcAppUpdater, "%s", qUtf8Printable(launched.error()));
    // The old program goes back where it was; the unpacked one is thrown away.
    const auto restored = UpdateInstallFolder::exchange(installFolder, top);
    if (restored)
        QDir(unpackFolder).removeRecursively();
    else
        qCCritical(lcAppUpdater, "Cannot put the old program back: %s", qUtf8Printable(restored.error().description()));
    return makeUnexpected(
        UpdateError::of(UpdateError::Kind::other, QStringLiteral("The new version could not be started.")));
}

Result finish(Pending pending, std::chrono::milliseconds wait, const QString& downloadFolder,
    const std::function<void()>& rolledBack)
{
    // Without a channel there is nothing to wait on, so the start is taken as successful.
    if (!pending.child.channel)
        return { Result::Kind::started, {} };
    qCInfo(lcAppUpdater, "Waiting for version %s to start", qUtf8Printable(pending.newVersion));
    const Outcome outcome = await(pending.child, wait);
    if (outcome.started) {
        qCInfo(lcAppUpdater, "Version %s started", qUtf8Printable(pending.newVersion));
        return { Result::Kind::started, {} };
    }
    const QString text = rolledBackText(pending, outcome);
    qCCritical(lcAppUpdater, "%s", qUtf8Printable(text));
    // Restoring comes before any cleaning up. When it fails, the function returns with the files
    // left in place, and the text names the folder where the old version can be found.
    if (auto back = rollBack(pending); !back) {
        const QString stranded = QStringLiteral("Version %1 did not start (%2), and Orvane could not put version %3 "
                                                "back (%4). It is in %5.")
                                     .arg(pending.newVersion, outcome.reason, pending.oldVersion,
                                         back.error().description(), pending.oldCopy);
        qCCritical(lcAppUpdater, "%s", qUtf8Printable(stranded));
        return { Result::Kind::stranded, stranded };
    }
    // The new version and its archive go; the old one is the installation again.
    UpdateInstallFolder::removeLeftovers(pending.installFolder, downloadFolder);
    // Called before the old version is started, so whatever the caller does here is done by the
    // time that program runs.
    if (rolledBack)
        rolledBack();
    const QString program = QDir(pending.installFolder).filePath(QStringLiteral("bin/orvane"));
    // Started without a channel, so this process does not wait for a report. If even this start
    // fails, the old version is installed but not running, and the result carries both reasons.
    if (auto started = start(program, { QStringLiteral("--update-failed"), text }, false); !started) {
        qCCritical(lcAppUpdater, "%s", qUtf8Printable(started.error()));
        return { Result::Kind::stranded, text + u' ' + started.error() };
    }
    return { Result::Kind::rolledBack, text };
}

QString rolledBackText(const Pending& pending, const Outcome& outcome)
{
    return QStringLiteral("Version %1 did not start (%2), so Orvane put version %3 back.")
        .arg(pending.newVersion, outcome.reason, pending.oldVersion);
}

UniqueFd takeChannel(const QStringList& arguments)
{
    const qsizetype at = arguments.indexOf(QStringLiteral("--report-fd"));
    if (at < 0)
        return {};
    bool ok = false;
    // value() gives an empty string when the option comes last, and toInt() then fails, so a
    // missing number ends in the invalid result below.
    const int fd = arguments.value(at + 1).toInt(&ok);
    struct stat info
    { };
    // Numbers up to 2 are the standard streams; taking one of those would close it along with the
    // channel. The socket test turns away a number that happens to be open for something else.
    if (!ok || fd <= STDERR_FILENO || ::fstat(fd, &info) != 0 || !S_ISSOCK(info.st_mode))
        return {};
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    return UniqueFd(fd);
}

bool reportStarted(UniqueFd& channel)
{
    if (!channel)
        return false;
    qsizetype done = 0;
    // MSG_NOSIGNAL turns a closed other end into an error return, where SIGPIPE would by default
    // end the new program just because the old one is gone.
    while (done < kStarted.size()) {
        const ssize_t sent = ::send(
            channel.get(), kStarted.constData() + done, static_cast<size_t>(kStarted.size() - done), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            break;
        done += sent;
    }
    // Closed whether or not the message went out, so the channel serves for one report and a
    // second call returns false.
    channel.close();
    return done == kStarted.size();
}

} // namespace UpdateHandover
