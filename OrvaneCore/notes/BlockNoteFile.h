#pragma once

#include <optional>

#include <QByteArray>
#include <QString>

#include "Expected.h"
#include "base/FileOps.h"
#include "base/JSONValue.h"
#include "base/JsonError.h"

// Why a note file did not read: the file itself (not a regular file, larger than BlockNoteFile::kMaxFileBytes,
// unreadable), or bytes that are no note.
struct BlockNoteReadError
{
    std::optional<FileError> file; ///< the file system's reason; nothing when the bytes were read but are no note
    JsonError format; ///< the decoder's reason, when `file` is nothing
};

// A note as read from its file: the document and the exact bytes it came from.
struct BlockNoteRead;

// A note document: the file format of the ".blocknote" files under "Notes". The blocks are the editor page's own
// model, stored and handed back unchanged. A plain value: safe to copy between threads.
struct BlockNoteFile
{
    static constexpr qint64 currentVersion = 1;
    /// The largest note file opened, 32 MB: hundreds of times a long note, so only a file that is no note (or one
    /// the editor page could not show) reaches it.
    static constexpr qint64 kMaxFileBytes = 32 * 1024 * 1024;

    qint64 version = currentVersion; // written back as read; nothing here interprets it
    QString title;
    JSONValue::Array blocks;

    friend bool operator==(const BlockNoteFile&, const BlockNoteFile&) = default;

    /// A new untitled document: title "Untitled" and one empty paragraph.
    static BlockNoteFile empty();

    /// The file bytes: one pretty-printed object with the keys "blocks", "title", "version", every object's keys
    /// sorted. Fails only for blocks nested too deeply or holding a number that is not finite.
    Expected<QByteArray, JsonError> toJSON() const;
    /// Reads file bytes. "version" (an integer), "title" (a string) and "blocks" (an array) are required; other
    /// keys are ignored; nesting deeper than JSONValue::kMaxDepth is refused.
    static Expected<BlockNoteFile, JsonError> fromJSON(const QByteArray& bytes);
    /// The blocks alone as compact JSON text, as the editor page loads them; nothing when they cannot be encoded.
    std::optional<QString> blocksJSONString() const;

    /// The bytes of the note file at `path`: only a regular file of at most kMaxFileBytes is read, so a link to a
    /// device or a pipe never holds the caller. The one way every part of the program reads a note file.
    static Expected<QByteArray, FileError> readBytes(const QString& path);
    /// The note file at `path`, read by readBytes() and decoded by fromJSON().
    static Expected<BlockNoteRead, BlockNoteReadError> read(const QString& path);
};

struct BlockNoteRead
{
    BlockNoteFile file;
    QByteArray bytes;
};
