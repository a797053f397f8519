#pragma once

#include <QByteArray>
#include <QString>

#include "Expected.h"

// File operations that never lose data: writes are atomic, moves never replace, private data stays private.
// Thread rule: plain functions, safe on any thread; they block on the file system.

struct FileError
{
    enum class Kind { Exists, NotFound, Permission, Io };

    Kind kind = Kind::Io;
    QString path;
    QString message; // ready to show: names the file and the system's reason

    static FileError fromErrno(int error, const QString& path, const QString& action);
};

namespace FileOps
{

enum class Privacy { Shared, Private };

/// Writes `data` to `path` through a temporary file in the same folder that then replaces the target, so a
/// reader sees the old or the new file and never a part. Private files are created 0600.
Expected<void, FileError> writeAtomically(
    const QString& path, const QByteArray& data, Privacy privacy = Privacy::Private);

/// Writes a new file at `path` through a temporary file, never replacing: fails with Kind::Exists when `path`
/// exists. Created 0600.
Expected<void, FileError> createAtomically(const QString& path, const QByteArray& data);

/// Renames `from` to `to` without ever replacing: fails with Kind::Exists when `to` exists, atomically.
/// Works for files and folders on one file system; a file on another file system is copied and then removed.
Expected<void, FileError> renameNoReplace(const QString& from, const QString& to);

/// Creates `path` and its parents; a private folder that this call creates gets mode 0700.
Expected<void, FileError> ensureFolder(const QString& path, Privacy privacy = Privacy::Private);

} // namespace FileOps
