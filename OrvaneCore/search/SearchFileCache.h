#pragma once

#include <memory>
#include <optional>
#include <vector>

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QHash>
#include <QString>
#include <QUuid>

#include "FuzzyMatcher.h"

class Clock;
struct stat;

/// What identifies one version of a file on disk: a file whose stamp is unchanged has not been written since.
struct FileStamp
{
    qint64 device = 0;
    qint64 inode = 0;
    qint64 size = 0;
    qint64 modifiedNs = 0; // nanoseconds since the epoch
    qint64 changedNs = 0; // status change: moved on by every write and by every change of the modification time

    /// The stamp of the file `path` leads to (links followed); nothing when it cannot be read.
    static std::optional<FileStamp> of(const QString& path);
    /// The stamp of what `info` describes.
    static FileStamp of(const struct stat& info);
    QDateTime modified() const;

    friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

/// Texts in UTF-8 as the matcher scores them, each prepared for it once when its file is read (folded to lower
/// case, with its class bitmask and ASCII check), so that no search has to do that again. The bytes of all the
/// texts lie back to back, which a search walks in order.
///
/// Once finished, the bytes (as appended, then folded) of a file's texts lie in a file of their own in the cache
/// folder, deleted at once and mapped read-only: clean pages of the page cache, which the kernel may drop and read
/// again, rather than memory that only this process can give back. A library's texts are a hundred megabytes and
/// more, and most of the time no search runs. Small ones, and any the cache folder cannot take, stay in memory.
class PreparedTexts
{
public:
    PreparedTexts() = default;
    ~PreparedTexts();
    PreparedTexts(const PreparedTexts&) = delete;
    PreparedTexts& operator=(const PreparedTexts&) = delete;

    void append(QByteArrayView utf8);
    /// After the last append: makes the folded bytes readable past the last text, as the matcher reads them, and
    /// moves the bytes to their mapped file.
    void finish();

    size_t size() const { return m_items.size(); }
    /// The text `i` as it was appended.
    QByteArrayView text(size_t i) const
    {
        const Item& item = m_items[i];
        return QByteArrayView(m_data + item.start, qsizetype(item.length()));
    }
    /// The text `i` as the matcher scores it; valid while this is unchanged.
    fuzzymatch::PreparedCandidate candidate(size_t i) const
    {
        const Item& item = m_items[i];
        const uint8_t* lowered = reinterpret_cast<const uint8_t*>(m_data) + m_loweredStart + item.loweredStart;
        return { fuzzymatch::ByteSpan(reinterpret_cast<const uint8_t*>(m_data) + item.start, item.length()),
            fuzzymatch::ByteSpan(lowered, item.loweredLength), m_dataSize - m_loweredStart - item.loweredStart,
            item.charBitmask, item.isASCII() };
    }
    /// Whether the bytes lie in a mapped file (for tests).
    bool isMapped() const { return m_mapped != nullptr; }

private:
    // 24 bytes a text: a library holds some half a million of them. The texts of one file (at most the 32 MB a
    // note or transcript file may have) are addressed with 32 bits, and the ASCII check is the length's top bit.
    struct Item
    {
        uint64_t charBitmask = 0;
        uint32_t start = 0;
        uint32_t lengthAndASCII = 0;
        uint32_t loweredStart = 0; // from the start of the folded bytes
        uint32_t loweredLength = 0;

        static constexpr uint32_t kASCIIBit = 0x8000'0000u;
        size_t length() const { return lengthAndASCII & ~kASCIIBit; }
        bool isASCII() const { return (lengthAndASCII & kASCIIBit) != 0; }
    };
    // While appending: the texts as appended and folded. Once finished: both in m_memory (or m_mapped), one after
    // the other.
    std::vector<char> m_bytes;
    std::vector<uint8_t> m_lowered;
    std::vector<char> m_memory;
    void* m_mapped = nullptr;
    size_t m_mappedSize = 0;
    const char* m_data = nullptr;
    size_t m_dataSize = 0;
    size_t m_loweredStart = 0;
    std::vector<Item> m_items;
};

/// The searchable pieces of one note file.
struct NoteContent
{
    PreparedTexts pieces;
};

/// One non-blank line of a transcript: its entry's id, and where its speaker ends in its search text.
struct TranscriptLine
{
    QUuid id;
    uint32_t speakerBytes = 0; // the UTF-8 length of the speaker's name, which ": " and the text follow
};

/// The non-blank lines of a transcript, each kept once: as the text it is searched by, "speaker: text" (the text
/// trimmed of whitespace and line breaks), of which the speaker and the text are shown.
struct TranscriptContent
{
    std::vector<TranscriptLine> lines;
    PreparedTexts searchTexts; // of each line, "speaker: text"

    QString speaker(size_t line) const
    {
        return QString::fromUtf8(searchTexts.text(line).first(qsizetype(lines[line].speakerBytes)));
    }
    QString text(size_t line) const
    {
        return QString::fromUtf8(searchTexts.text(line).sliced(qsizetype(lines[line].speakerBytes) + 2));
    }
};

// The contents search derives from note and transcript files, kept by path and reused while a file's stamp (size,
// modification and change times, file identity) is unchanged, so a search over a large library reads only what
// changed since the last one. What it gives is always what a fresh read of the file would give: a file with a
// modification or change time so close to the moment it was read that a later write could carry the same times
// (file times tick coarsely) is not kept and is read again next time; a time far ahead of that moment (set by a
// program) cannot come again with a write. A file that could not be read or decoded is kept as such.
//
// Thread rule: not locked; one thread at a time (readNote() and readTranscript() excepted). The search engine uses it
// from one background job at a time and hands it from job to job through the thread pool, which orders the jobs.
class SearchFileCache
{
public:
    /// `clock` tells "now" for the rule above and outlives the cache.
    explicit SearchFileCache(Clock& clock);

    /// Whether the cache holds `path` with `stamp`, so note() or transcript() answer from it. Counts nothing.
    bool holds(const QString& path, const FileStamp& stamp) const;
    /// Reads the note at `path` (nothing for a file that cannot be read or is no note) or the non-blank lines of the
    /// transcript at `path` (nothing when it cannot be read or decoded), without the cache: any number of threads at
    /// once, while the cache itself is left alone.
    static std::shared_ptr<const NoteContent> readNote(const QString& path);
    static std::shared_ptr<const TranscriptContent> readTranscript(const QString& path);
    /// The note or transcript at `path`: from the cache when it holds it, else `read` (what readNote() or
    /// readTranscript() gave), which the cache then keeps as a read of its own.
    std::shared_ptr<const NoteContent> note(
        const QString& path, const FileStamp& stamp, std::shared_ptr<const NoteContent> read);
    std::shared_ptr<const TranscriptContent> transcript(
        const QString& path, const FileStamp& stamp, std::shared_ptr<const TranscriptContent> read);

    /// Starts a pass over the library: what the pass does not ask for is dropped when it ends complete.
    void beginPass();
    /// Ends the pass; when `complete`, forgets every file the pass did not ask for (deleted ones among them).
    void endPass(bool complete);

    /// Files read from disk and files answered from the cache since the last beginPass().
    int filesRead() const { return m_filesRead; }
    int filesReused() const { return m_filesReused; }

private:
    struct Entry
    {
        FileStamp stamp;
        std::shared_ptr<const NoteContent> note;
        std::shared_ptr<const TranscriptContent> transcript;
        quint64 pass = 0; // the last pass that asked for it
    };

    const Entry* reusable(const QString& path, const FileStamp& stamp);
    void keep(const QString& path, Entry entry);

    Clock& m_clock;
    QHash<QString, Entry> m_entries;
    quint64 m_pass = 0; // the running pass; an entry it asked for or read carries its number
    int m_filesRead = 0;
    int m_filesReused = 0;
};
