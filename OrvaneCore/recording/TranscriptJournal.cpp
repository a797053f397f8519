/*
 * Keeps a live transcript on disk as an append-only log of JSON lines, and replays it. create()
 * writes a first line naming the recording's audio files; each update() compares the full list of
 * published rows with what was last written and appends the differences, as "segment" lines that
 * set a key and "removed" lines that drop one. read() applies the lines in order, so the last word
 * on a key wins. The keys belong to the journal and may differ from the rows' own ids. After a
 * failed append the descriptor is closed and update() refuses further work.
 */
#include "recording/TranscriptJournal.h"

#include <algorithm>
#include <cerrno>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include "transcript/StreamType.h"
#include "transcript/TranscriptEntry.h"

namespace
{

const QString kJournalPrefix = QStringLiteral("transcript_");
const QString kJournalSuffix = QStringLiteral(".jsonl");
// Shared by create() and read(), so the names written and the names looked up cannot drift apart.
const std::pair<const char*, std::optional<QString> TranscriptJournal::Files::*> kFileKeys[]
    = { { "mixed", &TranscriptJournal::Files::mixed }, { "local", &TranscriptJournal::Files::local },
          { "remote", &TranscriptJournal::Files::remote } };

// Compact JSON escapes line breaks inside strings, so the newline added here is the only one in
// the line. read() relies on this when it splits the file at newlines.
QByteArray journalLine(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

QString keyText(const QUuid& key)
{
    return key.toString(QUuid::WithoutBraces).toUpper();
}

// The entry goes out under the journal's key in place of the row's id, so that a later line with
// the same key replaces it.
QByteArray setLine(const QUuid& key, const TaggedSegment& segment)
{
    TranscriptEntry entry = TranscriptEntry::fromSegment(segment);
    entry.id = key;
    QJsonArray words;
    for (const WordTiming& word : segment.wordTimings)
        words.append(word.toJson());
    return journalLine({ { QStringLiteral("segment"), entry.toJson() }, { QStringLiteral("words"), words } });
}

QByteArray removeLine(const QUuid& key)
{
    return journalLine({ { QStringLiteral("removed"), keyText(key) } });
}

// The form of std::equal that takes both ends also compares lengths: a list that is merely the
// beginning of the other is not equal. Times are compared exactly, without tolerance.
bool sameWords(const QList<WordTiming>& a, const QList<WordTiming>& b)
{
    return std::equal(a.cbegin(), a.cend(), b.cbegin(), b.cend(), [](const WordTiming& x, const WordTiming& y) {
        return x.word == y.word && x.start == y.start && x.end == y.end;
    });
}

// Everything the journal keeps of a row, its identity aside.
bool sameContent(const TaggedSegment& a, const TaggedSegment& b)
{
    // The embedding is not compared, so a change in it alone writes no line.
    return a.stream == b.stream && a.speaker == b.speaker && a.start == b.start && a.end == b.end && a.text == b.text
        && sameWords(a.wordTimings, b.wordTimings);
}

// The segment of a "segment" line; none when the line is not one.
std::optional<std::pair<QUuid, TaggedSegment>> segmentOf(const QJsonObject& object)
{
    auto entry = TranscriptEntry::fromJson(object.value(u"segment").toObject());
    if (!entry)
        return std::nullopt;
    const std::optional<StreamType> stream = streamTypeFromRawValue(entry->stream);
    if (!stream)
        return std::nullopt;
    TaggedSegment segment { entry->id, *stream, entry->speaker, entry->start, entry->end, entry->text, {},
        entry->isFinal, {} };
    for (const QJsonValue& value : object.value(u"words").toArray()) {
        auto word = WordTiming::fromJson(value.toObject());
        // One unreadable word rejects the whole segment, rather than giving a row whose words do
        // not match its text. A missing "words" array is accepted as no words.
        if (!word)
            return std::nullopt;
        segment.wordTimings.append(std::move(word).value());
    }
    return std::pair { entry->id, std::move(segment) };
}

} // namespace

TranscriptJournal::TranscriptJournal(UniqueFd fd, QString path)
    : m_fd(std::move(fd))
    , m_path(std::move(path))
{ }

QString TranscriptJournal::pathBeside(const QString& localWav)
{
    const QFileInfo wav(localWav);
    QString stamp = wav.completeBaseName();
    // Drops the stream's prefix: "local_2024-05-01_10-00-00.wav" gives
    // "transcript_2024-05-01_10-00-00.jsonl". Without a "_" indexOf() returns -1, nothing is
    // removed and the whole base name is used.
    stamp.remove(0, stamp.indexOf(u'_') + 1);
    const QString folder = wav.absolutePath();
    return QDir(folder).filePath(FileOps::freeName(folder, kJournalPrefix + stamp, kJournalSuffix, {}, { u'_', 2 }));
}

bool TranscriptJournal::isJournalName(const QString& fileName)
{
    return fileName.startsWith(kJournalPrefix) && fileName.endsWith(kJournalSuffix);
}

Expected<TranscriptJournal, FileError> TranscriptJournal::create(const QString& path, const Files& files)
{
    const QByteArray native = QFile::encodeName(path);
    // O_EXCL makes an existing file an error instead of adding to another recording's journal, and
    // O_APPEND puts each write at the end. Mode 0600 limits the transcript to its owner.
    UniqueFd fd(::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0600));
    if (!fd)
        return makeUnexpected(FileError::fromErrno(errno, path, QStringLiteral("create")));
    TranscriptJournal journal(std::move(fd), path);
    QJsonObject names;
    for (const auto& [key, member] : kFileKeys) {
        // Bare file names are stored; read() looks for them in the journal's own folder.
        if (const std::optional<QString>& file = files.*member)
            names.insert(QString::fromLatin1(key), QFileInfo(*file).fileName());
    }
    if (auto written = journal.append(journalLine({ { QStringLiteral("recording"), names } })); !written) {
        ::unlink(native.constData());
        return makeUnexpected(written.error());
    }
    return journal;
}

Expected<void, FileError> TranscriptJournal::update(const QList<TaggedSegment>& published)
{
    if (!m_fd)
        return makeUnexpected(FileError { FileError::Kind::Io, m_path, QStringLiteral("The journal is closed.") });

    std::vector<std::pair<const TaggedSegment*, QUuid>> rows;
    std::vector<const TaggedSegment*> unmatched;
    QHash<QUuid, QUuid> keyOfRow;
    QSet<QUuid> claimed;
    for (const TaggedSegment& row : published) {
        // Rows that are not final or have too little content count as absent. One written earlier
        // that becomes such a row is removed from the journal below.
        if (!row.isFinal || !row.hasSubstantialContent())
            continue;
        // Rows with a known id claim their keys first, in a pass of their own. Otherwise a new row
        // with the same content could take the key of a row further down the list. A repeated id
        // finds its key claimed and is treated as unmatched.
        const auto known = m_keyOfRow.constFind(row.id);
        if (known != m_keyOfRow.cend() && !claimed.contains(*known)) {
            claimed.insert(*known);
            rows.emplace_back(&row, *known);
        } else {
            unmatched.push_back(&row);
        }
    }
    for (const TaggedSegment* row : unmatched) {
        // A row that came back under a new identity keeps the key of the one it was.
        QUuid key;
        for (auto it = m_written.cbegin(); it != m_written.cend(); ++it) {
            if (!claimed.contains(it.key()) && sameContent(it.value(), *row)) {
                key = it.key();
                break;
            }
        }
        // The row's own id serves as key unless it is in use. Say row A comes back as B and keeps
        // key A: a different row arriving later with id A must get a fresh key, or it would
        // overwrite B's.
        if (key.isNull())
            key = m_written.contains(row->id) || claimed.contains(row->id) ? QUuid::createUuid() : row->id;
        claimed.insert(key);
        rows.emplace_back(row, key);
    }

    QByteArray lines;
    for (const auto& [row, key] : rows) {
        keyOfRow.insert(row->id, key);
        const auto written = m_written.constFind(key);
        // An unchanged row costs nothing; a changed one is written again in full under its key.
        if (written != m_written.cend() && sameContent(*written, *row))
            continue;
        lines += setLine(key, *row);
        TaggedSegment kept = *row;
        // The journal neither stores nor compares embeddings, so the copy need not hold one.
        kept.embedding.clear();
        m_written.insert(key, std::move(kept));
    }
    // What no published row claimed has disappeared from the transcript. Without a "removed" line,
    // read() would bring it back.
    for (auto it = m_written.begin(); it != m_written.end();) {
        if (claimed.contains(it.key())) {
            ++it;
            continue;
        }
        lines += removeLine(it.key());
        it = m_written.erase(it);
    }
    m_keyOfRow = std::move(keyOfRow);
    // With no difference there is neither a write nor a sync, so repeated calls with the same rows
    // are cheap.
    if (lines.isEmpty())
        return {};
    return append(lines);
}

Expected<void, FileError> TranscriptJournal::append(const QByteArray& lines)
{
    const char* p = lines.constData();
    size_t left = size_t(lines.size());
    while (left > 0) {
        // write() may take fewer bytes than asked, so the loop goes on from where it stopped; a
        // call interrupted by a signal is simply repeated.
        const ssize_t n = ::write(m_fd.get(), p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            // Saved first, because closing the descriptor may change errno.
            const int error = errno;
            m_fd.close();
            return makeUnexpected(FileError::fromErrno(error, m_path, QStringLiteral("write")));
        }
        p += n;
        left -= size_t(n);
    }
    // Waits until the data has been handed to the storage device, so lines reported as written do
    // not depend on the system's cache. This makes the call block.
    if (::fdatasync(m_fd.get()) != 0) {
        const int error = errno;
        m_fd.close();
        return makeUnexpected(FileError::fromErrno(error, m_path, QStringLiteral("write")));
    }
    return {};
}

Expected<TranscriptJournal::Contents, FileError> TranscriptJournal::read(const QString& path)
{
    auto read = FileOps::readRegularFile(path, kMaxFileBytes);
    if (!read)
        return makeUnexpected(read.error());
    const QByteArray bytes = *std::move(read);

    const QDir folder = QFileInfo(path).absoluteDir();
    Contents contents;
    QList<QUuid> order;
    QHash<QUuid, TaggedSegment> segments;
    for (const QByteArray& text : bytes.split('\n')) {
        if (text.isEmpty())
            continue;
        const QJsonObject object = QJsonDocument::fromJson(text).object();
        if (const QJsonValue names = object.value(u"recording"); names.isObject()) {
            for (const auto& [key, member] : kFileKeys) {
                const QString name = names.toObject().value(QLatin1StringView(key)).toString();
                // Only a plain name in the journal's own folder.
                if (!name.isEmpty() && !name.contains(u'/'))
                    contents.files.*member = folder.filePath(name);
            }
        } else if (auto set = segmentOf(object)) {
            // The hash has no order of its own, so `order` remembers when keys appeared. A key set
            // again after its removal is listed twice.
            if (!segments.contains(set->first))
                order.append(set->first);
            segments.insert(set->first, std::move(set->second));
        } else if (const QUuid removed = QUuid::fromString(object.value(u"removed").toString()); !removed.isNull()) {
            segments.remove(removed);
        } else {
            // A line of no known kind, such as one cut off in mid-write, is counted and passed
            // over; the lines around it still apply.
            ++contents.skippedLines;
        }
    }
    for (const QUuid& key : std::as_const(order)) {
        // take() empties the hash as it goes, so a key listed twice gives its segment once, and a
        // removed key gives none.
        if (segments.contains(key))
            contents.segments.append(segments.take(key));
    }
    // Lines follow the order of writing, not of speech. Segments with the same start keep the
    // order in which their keys first appeared.
    std::stable_sort(contents.segments.begin(), contents.segments.end(),
        [](const TaggedSegment& a, const TaggedSegment& b) { return a.start < b.start; });
    return contents;
}
