#include "base/FileOps.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTemporaryFile>

#include "base/UniqueFd.h"

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif

FileError FileError::fromErrno(int error, const QString& path, const QString& action)
{
    Kind kind = Kind::Io;
    switch (error) {
    case EEXIST:
    case ENOTEMPTY:
        kind = Kind::Exists;
        break;
    case ENOENT:
        kind = Kind::NotFound;
        break;
    case EACCES:
    case EPERM:
    case EROFS:
        kind = Kind::Permission;
        break;
    default:
        break;
    }
    return { kind, path,
        QStringLiteral("Could not %1 \u201c%2\u201d: %3")
            .arg(action, path, QString::fromLocal8Bit(std::strerror(error))) };
}

namespace FileOps
{

Expected<void, FileError> writeAtomically(const QString& path, const QByteArray& data)
{
    // The replacement takes the mode of the file it replaces, so a note the user shared stays shared.
    struct stat existing
    { };
    const bool exists = ::stat(QFile::encodeName(path).constData(), &existing) == 0;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        const int error = QFileInfo(path).absoluteDir().exists() ? EACCES : ENOENT;
        return makeUnexpected(FileError { error == ENOENT ? FileError::Kind::NotFound : FileError::Kind::Permission,
            path, QStringLiteral("Could not write \u201c%1\u201d: %2").arg(path, file.errorString()) });
    }
    if (::fchmod(file.handle(), exists ? (existing.st_mode & 0777) : mode_t(0600)) != 0)
        return makeUnexpected(FileError::fromErrno(errno, path, QStringLiteral("write")));
    // A short write on a full disk can leave QSaveFile committing what reached the file: flush first and check.
    if (file.write(data) != data.size() || !file.flush() || !file.commit()) {
        return makeUnexpected(FileError { FileError::Kind::Io, path,
            QStringLiteral("Could not write \u201c%1\u201d: %2").arg(path, file.errorString()) });
    }
    return {};
}

Expected<void, FileError> createAtomically(const QString& path, const QByteArray& data)
{
    const QFileInfo info(path);
    QTemporaryFile temporary(info.absoluteDir().filePath(u'.' + info.fileName() + u".XXXXXX"));
    const auto failed = [&] {
        return makeUnexpected(FileError { FileError::Kind::Io, path,
            QStringLiteral("Could not write \u201c%1\u201d: %2").arg(path, temporary.errorString()) });
    };
    if (!temporary.open())
        return failed();
    if (temporary.write(data) != data.size() || !temporary.flush() || ::fsync(temporary.handle()) != 0)
        return failed();
    temporary.close();
    if (auto moved = renameNoReplace(temporary.fileName(), path); !moved)
        return moved; // the temporary file goes with `temporary`
    temporary.setAutoRemove(false);
    return {};
}

namespace
{

// A file moved across file systems: copy to a new name that cannot be taken meanwhile, then remove the source.
Expected<void, FileError> copyThenRemove(const QString& from, const QString& to)
{
    if (QFileInfo(from).isDir())
        return makeUnexpected(FileError::fromErrno(EXDEV, from, QStringLiteral("move")));
    const QByteArray target = QFile::encodeName(to);
    UniqueFd out(::open(target.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!out)
        return makeUnexpected(FileError::fromErrno(errno, to, QStringLiteral("create")));
    QFile source(from);
    bool ok = source.open(QIODevice::ReadOnly);
    while (ok) {
        const QByteArray chunk = source.read(1 << 20);
        if (chunk.isEmpty()) {
            ok = !source.error();
            break;
        }
        qsizetype written = 0;
        while (ok && written < chunk.size()) {
            const ssize_t n = ::write(out.get(), chunk.constData() + written, size_t(chunk.size() - written));
            ok = n > 0;
            written += n > 0 ? n : 0;
        }
    }
    int error = ok ? 0 : (errno ? errno : EIO);
    // A write error can surface as late as close(): the copy counts only once both succeeded.
    if (ok && (::fsync(out.get()) != 0 || !out.close())) {
        ok = false;
        error = errno;
    }
    out.close();
    if (!ok) {
        ::unlink(target.constData());
        return makeUnexpected(FileError::fromErrno(error ? error : EIO, to, QStringLiteral("copy to")));
    }
    if (!QFile::remove(from))
        return makeUnexpected(FileError::fromErrno(EACCES, from, QStringLiteral("remove")));
    return {};
}

} // namespace

Expected<void, FileError> renameNoReplace(const QString& from, const QString& to)
{
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0)
        return {};
    const int error = errno;
    if (error == EINVAL || error == ENOSYS) {
        // The file system does not know the flag: a hard link cannot replace either, for files.
        if (!QFileInfo(from).isDir()) {
            if (::link(source.constData(), target.constData()) == 0) {
                ::unlink(source.constData());
                return {};
            }
            return makeUnexpected(FileError::fromErrno(errno, to, QStringLiteral("move to")));
        }
        // A folder: mkdir is the only atomic claim of a name; a claimed empty folder is then replaced by rename.
        if (::mkdir(target.constData(), 0700) != 0)
            return makeUnexpected(FileError::fromErrno(errno, to, QStringLiteral("move to")));
        if (::rename(source.constData(), target.constData()) == 0)
            return {};
        const int renameError = errno;
        ::rmdir(target.constData());
        return makeUnexpected(FileError::fromErrno(renameError, to, QStringLiteral("move to")));
    }
    if (error == EXDEV)
        return copyThenRemove(from, to);
    return makeUnexpected(FileError::fromErrno(
        error, error == ENOENT && !QFileInfo::exists(from) ? from : to, QStringLiteral("move to")));
}

Expected<void, FileError> ensureFolder(const QString& path, Privacy privacy)
{
    const QFileInfo info(path);
    if (info.isDir())
        return {};
    if (entryExists(path)) // a file, or a link that leads nowhere
        return makeUnexpected(FileError::fromErrno(ENOTDIR, path, QStringLiteral("create the folder")));
    const QString parent = info.absolutePath();
    if (parent != info.absoluteFilePath()) {
        if (auto made = ensureFolder(parent, privacy); !made)
            return made;
    }
    const mode_t mode = privacy == Privacy::Private ? 0700 : 0755;
    if (::mkdir(QFile::encodeName(path).constData(), mode) != 0) {
        // Taken meanwhile by a folder is fine; a link that leads nowhere also makes mkdir report the name taken.
        if (errno != EEXIST)
            return makeUnexpected(FileError::fromErrno(errno, path, QStringLiteral("create the folder")));
        if (!QFileInfo(path).isDir())
            return makeUnexpected(FileError::fromErrno(ENOTDIR, path, QStringLiteral("create the folder")));
    }
    return {};
}

bool entryExists(const QString& path)
{
    struct stat st
    { };
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

QString freeName(
    const QString& folder, const QString& stem, const QString& suffix, const QString& ownName, NameNumbering numbering)
{
    const QDir dir(folder);
    for (qint64 counter = numbering.first - 1;; ++counter) {
        const QString name
            = (counter == numbering.first - 1 ? stem : stem + numbering.separator + QString::number(counter)) + suffix;
        if (name == ownName || !entryExists(dir.filePath(name)))
            return name;
    }
}

} // namespace FileOps
