/*
 * Finds the program's installation folder, checks that it may be replaced, and swaps it with a
 * freshly unpacked one. An update runs in order: checkReplaceable(), makeUnpackFolder() beside the
 * installation, then exchange(), after which the unpack folder holds the old program. Once
 * waitForExit() reports the old process gone, removeLeftovers() can clear that folder. The
 * functions share no state except the name prefix from unpackPrefix(), which both the creation and
 * the clean-up use and which must stay the same for both.
 */
#include "settings/UpdateInstallFolder.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include "base/UniqueFd.h"

namespace UpdateInstallFolder
{

namespace
{

QByteArray native(const QString& path)
{
    return QFile::encodeName(path);
}

// For "/opt/app" this gives ".app-update-". The leading dot hides the folder, and the
// installation's own name keeps the clean-up away from the unpack folders of other installations
// in the same parent.
QString unpackPrefix(const QString& installFolder)
{
    return u'.' + QFileInfo(installFolder).fileName() + QStringLiteral("-update-");
}

// Reads errno, so it must be called straight after the failed call, before anything else can
// overwrite it.
UpdateError fileError(const QString& what)
{
    return UpdateError::of(
        UpdateError::Kind::other, what + QStringLiteral(": ") + QString::fromLocal8Bit(strerror(errno)));
}

// Writable for this process, and by its mode for someone: a folder no one may write to counts as read-only also
// for the superuser, whom access() lets write anywhere.
bool isWritable(const QString& path)
{
    struct stat info
    { };
    return ::stat(native(path).constData(), &info) == 0 && (info.st_mode & 0222) != 0
        && ::access(native(path).constData(), W_OK) == 0;
}

} // namespace

// canonicalFilePath() resolves links and the "..", and is empty when the path does not exist;
// checkReplaceable() refuses an empty path.
QString ofRunningProgram()
{
    return QFileInfo(QCoreApplication::applicationDirPath() + QStringLiteral("/..")).canonicalFilePath();
}

Expected<void, UpdateError> checkReplaceable(const QString& installFolder)
{
    // The parent must be writable too, because making the unpack folder and renaming both change
    // entries in it.
    const QString parent = QFileInfo(installFolder).absolutePath();
    const QDir folder(installFolder);
    const bool ours = QFileInfo(folder.filePath(QStringLiteral("bin/orvane"))).isFile()
        && QFileInfo(folder.filePath(QStringLiteral("VERSION"))).isFile();
    if (installFolder.isEmpty() || !ours || !isWritable(installFolder) || !isWritable(parent))
        return makeUnexpected(UpdateError::of(UpdateError::Kind::notWritable));
    return {};
}

Expected<QString, UpdateError> makeUnpackFolder(const QString& installFolder)
{
    // mkdtemp() replaces the six X in this buffer, so it must be a writable copy; afterwards it
    // holds the real path, such as "/opt/.app-update-k3Xp9a".
    QByteArray pattern
        = native(QDir(QFileInfo(installFolder).absolutePath()).filePath(unpackPrefix(installFolder) + u"XXXXXX"));
    // mkdtemp makes the folder 0700.
    if (!::mkdtemp(pattern.data()))
        return makeUnexpected(fileError(QStringLiteral("Cannot create the unpack folder")));
    return QFile::decodeName(pattern);
}

Expected<void, UpdateError> exchange(const QString& a, const QString& b)
{
    const QByteArray first = native(a);
    const QByteArray second = native(b);
    if (::syscall(SYS_renameat2, AT_FDCWD, first.constData(), AT_FDCWD, second.constData(), RENAME_EXCHANGE) == 0)
        return {};
    // Only "not supported here" leads on to the plain renames. Other errors, such as a missing
    // permission, are reported at once with nothing moved.
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return makeUnexpected(fileError(QStringLiteral("Cannot swap the installation folders")));
    // No atomic exchange here: a to a free third name, b to a, the third to b; each failure undoes the steps made.
    const QByteArray aside = second + ".swap";
    if (::rename(first.constData(), aside.constData()) != 0)
        return makeUnexpected(fileError(QStringLiteral("Cannot swap the installation folders")));
    if (::rename(second.constData(), first.constData()) != 0) {
        // The error is built before the undo, whose renames may change errno.
        const UpdateError error = fileError(QStringLiteral("Cannot swap the installation folders"));
        ::rename(aside.constData(), first.constData());
        return makeUnexpected(error);
    }
    if (::rename(aside.constData(), second.constData()) != 0) {
        const UpdateError error = fileError(QStringLiteral("Cannot swap the installation folders"));
        ::rename(first.constData(), second.constData());
        ::rename(aside.constData(), first.constData());
        return makeUnexpected(error);
    }
    return {};
}

int removeLeftovers(const QString& installFolder, const QString& downloadFolder)
{
    int removed = 0;
    const QDir parent(QFileInfo(installFolder).absolutePath());
    // QDir::Hidden is needed because the names start with a dot. Links are left out, so only real
    // folders are deleted.
    const QStringList unpacked = parent.entryList(
        { unpackPrefix(installFolder) + u'*' }, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks);
    for (const QString& name : unpacked) {
        if (QDir(parent.filePath(name)).removeRecursively())
            ++removed;
    }
    // An empty path would make QDir mean the current directory, and archives there would be
    // deleted.
    if (!downloadFolder.isEmpty()) {
        const QDir downloads(downloadFolder);
        const QStringList archives = downloads.entryList(
            { QStringLiteral("Orvane-*.tar.xz"), QStringLiteral("Orvane-*.tar.xz.sig") }, QDir::Files | QDir::Hidden);
        for (const QString& name : archives) {
            if (QFile::remove(downloads.filePath(name)))
                ++removed;
        }
    }
    return removed;
}

bool waitForExit(pid_t pid, std::chrono::milliseconds timeout)
{
    // kill() takes zero and negative numbers as process groups, so they must not reach it.
    if (pid <= 0)
        return true;
    // A process descriptor becomes readable when the process ends: one wait, no polling.
    const UniqueFd process(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    QDeadlineTimer deadline(timeout);
    if (!process && errno == ENOSYS) {
        // A kernel before 5.3: ask every 100 ms.
        while (::kill(pid, 0) == 0 || errno == EPERM) {
            if (deadline.hasExpired())
                return false;
            QThread::msleep(100);
        }
        return true;
    }
    // ESRCH means the process is already gone. After any other failure its end cannot be observed,
    // so the answer is false.
    if (!process)
        return errno == ESRCH;
    pollfd descriptor { process.get(), POLLIN, 0 };
    for (;;) {
        // The remaining time is taken anew in each round, so signals do not lengthen the wait:
        // interrupted after 2 s of 5 s, the next poll() gets 3 s.
        const int ready = ::poll(&descriptor, 1, static_cast<int>(deadline.remainingTime()));
        if (ready > 0)
            return true;
        if (ready == 0)
            return false;
        if (errno != EINTR)
            return false;
    }
}

} // namespace UpdateInstallFolder
