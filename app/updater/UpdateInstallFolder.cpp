/*
 * Decides whether an installation folder may be replaced and carries out the file system steps of
 * a replacement. checkReplaceable() tests write access, then hands over to checkOwnFolder(), which
 * compares the marker's list with what is on disk. makeUnpackFolder() and removeLeftovers() share
 * one name prefix, so the second finds again what the first created. exchange() swaps two folders
 * by rename, so both must lie on one file system. Nothing is kept between calls.
 */
#include "updater/UpdateInstallFolder.h"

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
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QThread>

#include "base/FileOps.h"
#include "base/UniqueFd.h"

namespace UpdateInstallFolder
{

namespace
{

QByteArray native(const QString& path)
{
    return QFile::encodeName(path);
}

// "/opt/Orvane" gives ".Orvane-update-". removeLeftovers() deletes whatever folder beside the
// installation starts with this, so a change here leaves folders made under the former prefix
// behind.
QString unpackPrefix(const QString& installFolder)
{
    return u'.' + QFileInfo(installFolder).fileName() + QStringLiteral("-update-");
}

// Reads errno, so it must be called before another system call can overwrite the value.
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

// A marker of many thousand files is not one of ours.
constexpr qint64 kMaxMarkerBytes = 1024 * 1024;

UpdateError notOwn(const QString& folder, const QString& reason)
{
    // The reason starts after the newline: UpdatePackage::checkLayout() cuts the folder's path off
    // there with section('\n', 1).
    return UpdateError::of(UpdateError::Kind::notOwnFolder, folder + u'\n' + reason);
}

} // namespace

QString ofRunningProgram()
{
    return QFileInfo(QCoreApplication::applicationDirPath() + QStringLiteral("/..")).canonicalFilePath();
}

Expected<void, UpdateError> checkOwnFolder(const QString& folder)
{
    if (folder.isEmpty() || QDir::isRelativePath(folder) || QDir(folder).isRoot())
        return makeUnexpected(notOwn(folder, QStringLiteral("it is not a folder of its own")));
    const QDir top(folder);
    const QString markerPath = top.filePath(kMarkerName);
    // The marker itself is never a link: it could name another folder's files.
    Expected<QByteArray, FileError> marker = makeUnexpected(FileError { FileError::Kind::NotRegular, {}, {} });
    // For a link the NotRegular error set above stays, and it is reported like a missing marker.
    if (!QFileInfo(markerPath).isSymLink())
        marker = FileOps::readRegularFile(markerPath, kMaxMarkerBytes);
    if (!marker && marker.error().kind == FileError::Kind::TooLarge)
        return makeUnexpected(notOwn(folder, QStringLiteral("its %1 file is too long").arg(kMarkerName)));
    if (!marker)
        return makeUnexpected(notOwn(folder, QStringLiteral("it has no %1 file").arg(kMarkerName)));
    const QList<QByteArray> lines = marker->split('\n');
    if (lines.isEmpty() || lines.first().trimmed() != kMarkerHeader)
        return makeUnexpected(notOwn(folder, QStringLiteral("its %1 file is not Orvane's").arg(kMarkerName)));

    QSet<QString> named;
    QSet<QString> folders;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QString path = QString::fromUtf8(lines.at(i));
        // A newline at the end of the marker leaves one empty piece after the split. Other lines
        // are taken as they are, without trimming.
        if (path.isEmpty())
            continue;
        named.insert(path);
        // Collects each parent folder of the path: "share/icons/a.png" adds "share" and
        // "share/icons". The marker lists no folders itself, so this is how a folder counts as
        // named.
        for (qsizetype slash = path.indexOf(u'/'); slash > 0; slash = path.indexOf(u'/', slash + 1))
            folders.insert(path.left(slash));
    }
    for (const QString& required : { QStringLiteral("bin/orvane"), QStringLiteral("VERSION") }) {
        if (!named.contains(required) || !QFileInfo(top.filePath(required)).isFile())
            return makeUnexpected(notOwn(folder, QStringLiteral("it holds no %1").arg(required)));
    }
    // Every entry, links not followed: one that the marker does not name belongs to someone else.
    QDirIterator entries(
        folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (entries.hasNext()) {
        const QString path = top.relativeFilePath(entries.next());
        if (path == kMarkerName)
            continue;
        const QFileInfo info = entries.fileInfo();
        // A link to a folder is treated as a file: it must be named itself, and the iterator does
        // not descend into it. A real folder passes only as the parent of a named path, so an
        // unlisted empty folder is refused.
        const bool isFolder = info.isDir() && !info.isSymLink();
        if (isFolder ? !folders.contains(path) : !named.contains(path))
            return makeUnexpected(notOwn(folder, QStringLiteral("it holds %1, which is not Orvane's").arg(path)));
    }
    return {};
}

Expected<void, UpdateError> checkReplaceable(const QString& installFolder)
{
    const QString parent = QFileInfo(installFolder).absolutePath();
    // Renaming a folder changes its parent's entries, so the parent must be writable too. Write
    // access is tested first: a read-only folder without a marker gives notWritable, not
    // notOwnFolder.
    if (installFolder.isEmpty() || !isWritable(installFolder) || !isWritable(parent))
        return makeUnexpected(UpdateError::of(UpdateError::Kind::notWritable));
    return checkOwnFolder(installFolder);
}

Expected<QString, UpdateError> makeUnpackFolder(const QString& installFolder)
{
    // The folder is made in the installation's own parent, which keeps the later swap a rename
    // within one file system. mkdtemp writes the chosen characters over the six X's in this
    // buffer, so afterwards it holds the real name.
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
    // These three errors mean that the kernel or the file system lacks the exchange. Others, such
    // as a missing folder or denied access, are reported at once without trying the renames.
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return makeUnexpected(fileError(QStringLiteral("Cannot swap the installation folders")));
    // No atomic exchange here: a to a free third name, b to a, the third to b; each failure undoes the steps made.
    const QByteArray aside = second + ".swap";
    // Until this rename succeeds nothing has changed, so its failure needs no undoing.
    if (::rename(first.constData(), aside.constData()) != 0)
        return makeUnexpected(fileError(QStringLiteral("Cannot swap the installation folders")));
    if (::rename(second.constData(), first.constData()) != 0) {
        // The error is built before the undoing rename, which could change errno.
        const UpdateError error = fileError(QStringLiteral("Cannot swap the installation folders"));
        ::rename(aside.constData(), first.constData());
        return makeUnexpected(error);
    }
    if (::rename(aside.constData(), second.constData()) != 0) {
        // At this point b's folder is under the first name and a's is aside. b has to move back
        // first, because a's return needs the first name free.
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
    // The names start with a dot, so QDir::Hidden is needed to see them at all. Links are left
    // out: only real folders are removed.
    const QStringList unpacked = parent.entryList(
        { unpackPrefix(installFolder) + u'*' }, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks);
    for (const QString& name : unpacked) {
        // A folder that cannot be removed completely is not counted and does not stop the rest;
        // what remains of it is found again by the next call.
        if (QDir(parent.filePath(name)).removeRecursively())
            ++removed;
    }
    // An empty path would make QDir mean the working folder, and archives there would be deleted.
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
    // For kill(), zero and negative numbers mean process groups, so they must not reach the calls
    // below.
    if (pid <= 0)
        return true;
    // A process descriptor becomes readable when the process ends: one wait, no polling.
    const UniqueFd process(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    QDeadlineTimer deadline(timeout);
    if (!process && errno == ENOSYS) {
        // A kernel before 5.3: ask every 100 ms.
        while (::kill(pid, 0) == 0 || errno == EPERM) {
            // The deadline is looked at between sleeps, so the wait can run over by up to about
            // 100 ms: a timeout of 250 ms ends at the check after 300 ms. EPERM in the loop's
            // condition means that the process exists but belongs to someone else.
            if (deadline.hasExpired())
                return false;
            QThread::msleep(100);
        }
        return true;
    }
    // ESRCH means that there is no such process, which counts as ended. After another error
    // nothing is known about it, so the answer is false.
    if (!process)
        return errno == ESRCH;
    pollfd descriptor { process.get(), POLLIN, 0 };
    for (;;) {
        // The remaining time is worked out anew on each round, so a wait interrupted by signals
        // (EINTR) still keeps to the one deadline.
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
