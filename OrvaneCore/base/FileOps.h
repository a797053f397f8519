#pragma once

#include <QByteArray>
#include <QString>

#include "Expected.h"

// File operations that never lose data: writes are atomic, moves never replace, private data stays private.
// Thread rule: plain functions, safe on any thread; they block on the file system.

struct FileError
{
    enum class Kind { Exists, NotFound, Permission, Io, NotRegular, TooLarge };

    Kind kind = Kind::Io;
    QString path;
    QString message; // ready to show: names the file and the system's reason

    static FileError fromErrno(int error, const QString& path, const QString& action);
};

namespace FileOps
{

/// The bytes the file system knows `path` by. A file name that is not valid UTF-8 has no QString of its own (Qt's
/// listings leave it out): pathFromNative() keeps each byte that is no UTF-8 as one lone surrogate U+DC80..U+DCFF,
/// which no valid name decodes to, and this turns it back into that byte. Every other path gives its UTF-8.
QByteArray nativePath(const QString& path);
/// The path for `native`, exact also where it is not valid UTF-8 (see nativePath()).
QString pathFromNative(const QByteArray& native);
/// Whether `path` holds a byte kept by pathFromNative(): only this file's functions, never Qt's file classes, then
/// reach the file.
bool hasNativeBytes(const QString& path);
/// `name` as shown to the user: each byte kept by pathFromNative() as U+FFFD.
QString displayName(const QString& name);

enum class Privacy { Shared, Private };

/// What writeAtomically() does with a symbolic link at its path.
enum class AtLink {
    Follow, ///< the file the link leads to is replaced; the link stays
    Replace, ///< the link itself is replaced by the new file; what it led to is left untouched
};

/// Writes `data` to `path` through a temporary file in the same folder that then replaces the target, so a
/// reader sees the old or the new file and never a part. A new file is created 0600; a file that exists keeps
/// its mode. With AtLink::Replace, whatever entry is at `path` (a link, a pipe) is replaced by a new 0600 file
/// unless it is a regular file, which keeps its mode.
Expected<void, FileError> writeAtomically(const QString& path, const QByteArray& data, AtLink atLink = AtLink::Follow);

/// The names in the open folder `folderFd` that do not start with "." (hidden ones, "." and ".." left out), as
/// the file system gives them (pathFromNative() makes paths of them), in listing order; `folderFd` stays as it was.
QList<QByteArray> visibleNames(int folderFd);

/// Reads the whole of the regular file at `path` (a link to one is followed) when it holds at most `maxBytes`.
/// Anything else is refused without reading or waiting: a device, a pipe, a socket or a folder with
/// Kind::NotRegular, a larger file (also one that grows past the limit while read) with Kind::TooLarge.
Expected<QByteArray, FileError> readRegularFile(const QString& path, qint64 maxBytes);

/// Writes a new file at `path` through a temporary file, never replacing: fails with Kind::Exists when `path`
/// exists. Created 0600.
Expected<void, FileError> createAtomically(const QString& path, const QByteArray& data);

/// Renames `from` to `to` without ever replacing: fails with Kind::Exists when `to` exists, atomically.
/// Works for files and folders on one file system; a file on another file system is copied and then removed.
Expected<void, FileError> renameNoReplace(const QString& from, const QString& to);

/// Creates `path` and its parents; a private folder that this call creates gets mode 0700. Fails when `path` or
/// a parent is anything but a folder, a link that leads nowhere included.
Expected<void, FileError> ensureFolder(const QString& path, Privacy privacy = Privacy::Private);

/// Whether `path` names an entry of its folder of any kind: a file, a folder, or a link, also one that leads
/// nowhere (which still takes its name).
bool entryExists(const QString& path);

/// How freeName() numbers a taken name: "<stem><separator><first><suffix>", then counting up from `first`.
struct NameNumbering
{
    QChar separator = u' ';
    qint64 first = 1;
};

/// The first of "<stem><suffix>", "<stem> 1<suffix>", "<stem> 2<suffix>"... (or numbered as `numbering` says)
/// that names no entry in `folder` (entryExists); `suffix` is empty or an extension with its dot. `ownName`, when
/// given, counts as free: the name of the item being renamed or moved. A name found free can still be taken before
/// it is used: claim it with an operation that cannot replace and look again when that fails.
QString freeName(const QString& folder, const QString& stem, const QString& suffix = {}, const QString& ownName = {},
    NameNumbering numbering = {});

} // namespace FileOps
