#include "base/FileOps.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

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

namespace
{

constexpr char16_t kFirstKeptByte = 0xDC80; // the lone surrogate that stands for byte 0x80
constexpr char16_t kLastKeptByte = 0xDCFF;

bool isKeptByte(QChar c)
{
    return c.unicode() >= kFirstKeptByte && c.unicode() <= kLastKeptByte;
}

// The length of the UTF-8 sequence that `lead` starts; 0 for a byte that starts none.
qsizetype utf8SequenceLength(uchar lead)
{
    if (lead < 0x80)
        return 1;
    if (lead >= 0xC2 && lead < 0xE0)
        return 2;
    if (lead >= 0xE0 && lead < 0xF0)
        return 3;
    if (lead >= 0xF0 && lead < 0xF5)
        return 4;
    return 0;
}

} // namespace

QByteArray nativePath(const QString& path)
{
    if (!hasNativeBytes(path))
        return QFile::encodeName(path);
    QByteArray native;
    qsizetype run = 0; // where the text since the last kept byte starts
    for (qsizetype i = 0; i <= path.size(); ++i) {
        if (i < path.size() && !isKeptByte(path[i]))
            continue;
        native += QStringView(path).mid(run, i - run).toUtf8();
        if (i < path.size())
            native += char(path[i].unicode() - kFirstKeptByte + 0x80);
        run = i + 1;
    }
    return native;
}

QString pathFromNative(const QByteArray& native)
{
    if (QByteArrayView(native).isValidUtf8())
        return QString::fromUtf8(native);
    // Byte by byte: the longest valid UTF-8 sequence at each place, else the byte kept as it is.
    QString path;
    qsizetype i = 0;
    while (i < native.size()) {
        const auto lead = uchar(native[i]);
        const qsizetype length = utf8SequenceLength(lead);
        const QByteArrayView sequence = QByteArrayView(native).sliced(i, std::min(length, native.size() - i));
        if (length > 0 && sequence.size() == length && sequence.isValidUtf8()) {
            path += QString::fromUtf8(sequence);
            i += length;
        } else {
            path += QChar(char16_t(kFirstKeptByte + lead - 0x80));
            ++i;
        }
    }
    return path;
}

bool hasNativeBytes(const QString& path)
{
    return std::any_of(path.cbegin(), path.cend(), isKeptByte);
}

QString displayName(const QString& name)
{
    QString shown = name;
    std::replace_if(shown.begin(), shown.end(), isKeptByte, QChar(QChar::ReplacementCharacter));
    return shown;
}

namespace
{

// `data` written whole to a new file beside `target` (both as the file system knows them) with `mode`, and synced
// to the disk: the new file's name, or the system's error. Written by hand rather than through Qt's file classes,
// which buffer a small write and can then report a full disk as "Unknown error", and cannot reach every name (see
// nativePath()). Nothing is left on failure.
Expected<QByteArray, int> writeSyncedBeside(const QByteArray& target, const QByteArray& data, mode_t mode)
{
    const qsizetype slash = target.lastIndexOf('/');
    QByteArray temporary = (slash < 0 ? QByteArray(".") : target.left(slash)) + "/.orvane-write-XXXXXX";
    const UniqueFd fd(::mkostemp(temporary.data(), O_CLOEXEC));
    if (!fd)
        return makeUnexpected(errno);
    qsizetype written = 0;
    int error = ::fchmod(fd.get(), mode) == 0 ? 0 : errno;
    while (error == 0 && written < data.size()) {
        const ssize_t n = ::write(fd.get(), data.constData() + written, size_t(data.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            error = n < 0 ? errno : EIO;
        else
            written += n;
    }
    if (error == 0 && ::fsync(fd.get()) != 0)
        error = errno;
    if (error != 0) {
        ::unlink(temporary.constData());
        return makeUnexpected(error);
    }
    return temporary;
}

} // namespace

Expected<void, FileError> writeAtomically(const QString& path, const QByteArray& data, AtLink atLink)
{
    QByteArray target = nativePath(path);
    // The replacement takes the mode of the file it replaces, so a note the user shared stays shared.
    struct stat existing
    { };
    bool keepMode = false;
    if (atLink == AtLink::Follow) {
        keepMode = ::stat(target.constData(), &existing) == 0;
        // The file the link leads to is replaced.
        if (char* resolved = ::realpath(target.constData(), nullptr)) {
            target = resolved;
            std::free(resolved);
        }
    } else {
        // The entry itself is replaced: a link's or a device's mode says nothing of the file that takes its place.
        keepMode = ::lstat(target.constData(), &existing) == 0 && S_ISREG(existing.st_mode);
    }
    const auto temporary = writeSyncedBeside(target, data, keepMode ? (existing.st_mode & 0777) : mode_t(0600));
    if (!temporary)
        return makeUnexpected(FileError::fromErrno(temporary.error(), path, QStringLiteral("write")));
    if (::rename(temporary->constData(), target.constData()) != 0) {
        const int error = errno;
        ::unlink(temporary->constData());
        return makeUnexpected(FileError::fromErrno(error, path, QStringLiteral("write")));
    }
    return {};
}

QList<QByteArray> visibleNames(int folderFd)
{
    QList<QByteArray> names;
    // A listing of its own: readdir() moves the descriptor it is given.
    const int own = folderFd >= 0 ? ::fcntl(folderFd, F_DUPFD_CLOEXEC, 0) : -1;
    DIR* listing = own >= 0 ? ::fdopendir(own) : nullptr;
    if (!listing) {
        if (own >= 0)
            ::close(own);
        return names;
    }
    ::rewinddir(listing);
    while (const dirent* entry = ::readdir(listing)) {
        if (entry->d_name[0] != '.')
            names.append(QByteArray(entry->d_name));
    }
    ::closedir(listing);
    return names;
}

Expected<QByteArray, FileError> readRegularFile(const QString& path, qint64 maxBytes)
{
    // Non-blocking, so that opening a pipe returns at once instead of waiting for a writer; it changes nothing for a
    // regular file.
    const UniqueFd fd(::open(nativePath(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd)
        return makeUnexpected(FileError::fromErrno(errno, path, QStringLiteral("read")));
    struct stat info
    { };
    if (::fstat(fd.get(), &info) != 0)
        return makeUnexpected(FileError::fromErrno(errno, path, QStringLiteral("read")));
    if (!S_ISREG(info.st_mode)) {
        return makeUnexpected(FileError {
            FileError::Kind::NotRegular, path, QStringLiteral("\u201c%1\u201d is not a regular file.").arg(path) });
    }
    const auto tooLarge = [&] {
        return makeUnexpected(FileError { FileError::Kind::TooLarge, path,
            QStringLiteral("\u201c%1\u201d is too large: more than %2 MB.").arg(path).arg(maxBytes / (1024 * 1024)) });
    };
    if (info.st_size > maxBytes)
        return tooLarge();
    QByteArray bytes;
    bytes.reserve(qsizetype(info.st_size));
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return makeUnexpected(FileError::fromErrno(errno, path, QStringLiteral("read")));
        if (n == 0)
            return bytes;
        if (bytes.size() + n > maxBytes)
            return tooLarge();
        bytes.append(buffer, n);
    }
}

Expected<void, FileError> createAtomically(const QString& path, const QByteArray& data)
{
    const auto temporary = writeSyncedBeside(nativePath(path), data, 0600);
    if (!temporary)
        return makeUnexpected(FileError::fromErrno(temporary.error(), path, QStringLiteral("write")));
    auto moved = renameNoReplace(pathFromNative(*temporary), path);
    if (!moved)
        ::unlink(temporary->constData());
    return moved;
}

namespace
{

// A file moved across file systems: copy to a new name that cannot be taken meanwhile, then remove the source.
Expected<void, FileError> copyThenRemove(const QString& from, const QString& to)
{
    if (QFileInfo(from).isDir())
        return makeUnexpected(FileError::fromErrno(EXDEV, from, QStringLiteral("move")));
    const QByteArray target = nativePath(to);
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
    const QByteArray source = nativePath(from);
    const QByteArray target = nativePath(to);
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
    if (::mkdir(nativePath(path).constData(), mode) != 0) {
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
    return ::lstat(nativePath(path).constData(), &st) == 0;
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
