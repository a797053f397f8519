#pragma once

#include <optional>

#include <QHash>
#include <QList>
#include <QString>
#include <QUuid>

#include "Expected.h"
#include "base/FileOps.h"
#include "base/UniqueFd.h"
#include "transcript/TaggedSegment.h"

// The live transcript of a running recording, kept on disk as it grows so that a recording killed before its
// save still has it: an append-only file of JSON lines beside the recording's WAV files. The first line names
// those files; every later line sets one final segment under its key (the entry as "transcript.json" stores it,
// with its word timings) or removes one. Each update() writes its lines in one write and then fdatasync()s, so a
// killed process leaves every update but perhaps the last, whose line may be torn: read() skips any line it
// cannot parse.
//
// The merge engine's published rows are not stable: rows of one speaker join as text comes, a speaker is renamed,
// and a row still waiting for its speaker gets a new identity at every publication. update() follows the final
// rows by identity, lets a row that comes back under a new identity with the same content keep its key, and
// removes the rows that went, so that read() gives back the final rows of the last update, in start order.
//
// Thread rule: a journal is written by one thread at a time (the recording controller's GUI thread); read() is a
// plain function, safe on any thread. Both block on the file system.
class TranscriptJournal
{
public:
    /// The WAV files of the recording, as paths when handed in and as paths in the journal's folder when read.
    struct Files
    {
        std::optional<QString> mixed;
        std::optional<QString> local;
        std::optional<QString> remote;
    };

    /// What read() finds.
    struct Contents
    {
        Files files;
        QList<TaggedSegment> segments; // final, in start order
        int skippedLines = 0; // torn or not understood
    };

    /// Creates a new journal (mode 0600, never replacing a file) whose first line names `files`, and syncs it.
    static Expected<TranscriptJournal, FileError> create(const QString& path, const Files& files);
    /// The journal of a recording whose microphone file is `localWav`: "transcript_<its time stamp>.jsonl" in the
    /// same folder (numbered when taken).
    static QString pathBeside(const QString& localWav);
    /// Whether `fileName` is a journal's name.
    static bool isJournalName(const QString& fileName);

    /// Journals how the final rows of `published` differ from the last update's and syncs; nothing is written
    /// when nothing changed. After a failure the journal is closed and later updates fail at once.
    Expected<void, FileError> update(const QList<TaggedSegment>& published);

    /// The largest journal read(): far above what the longest meeting writes (each line holds one segment with its
    /// word timings).
    static constexpr qint64 kMaxFileBytes = 256 * 1024 * 1024;

    /// Reads a journal; fails only when the file cannot be read, or is not a regular file, or is larger than
    /// kMaxFileBytes (FileOps::readRegularFile: nothing is waited for).
    static Expected<Contents, FileError> read(const QString& path);

    const QString& path() const { return m_path; }

private:
    TranscriptJournal(UniqueFd fd, QString path);
    Expected<void, FileError> append(const QByteArray& lines);

    UniqueFd m_fd;
    QString m_path;
    // The rows as last journalled, by key, and the key each published row identity had at the last update.
    QHash<QUuid, TaggedSegment> m_written;
    QHash<QUuid, QUuid> m_keyOfRow;
};
