#include "search/SearchFileCache.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <initializer_list>
#include <utility>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include "base/Clock.h"
#include "base/FileOps.h"
#include "meetings/MeetingStore.h"
#include "notes/BlockNoteFile.h"
#include "search/SearchText.h"
#include "transcript/TranscriptEntry.h"

namespace
{

// File times come from a clock that ticks coarsely (a kernel tick, or whole seconds on some file systems): a file
// changed less than this before it was read may be written again without any of its times moving.
constexpr qint64 kUnsettledNs = 2'000'000'000;

qint64 nanoseconds(const timespec& time)
{
    return qint64(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

// A file's texts smaller than this stay in memory: a mapping takes whole pages.
constexpr size_t kMinMappedBytes = 2048;
// At most this many files' texts are mapped at once; the rest stay in memory. Each mapping is an entry of the
// process's memory map, whose length the kernel bounds (vm.max_map_count, 65,530 by default), and the allocator,
// thread stacks and libraries need entries too: 16,384 covers three times the library of 5,000 notes and 500
// meetings.
constexpr int kMaxMappings = 16384;
std::atomic<int> liveMappings { 0 };

// The folder the mapped files are made in (made 0700 when missing), or empty when there is none.
const QByteArray& mappedFolder()
{
    static const QByteArray folder = [] {
        const QString path = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
        if (path.isEmpty())
            return QByteArray();
        const QString search = path + QStringLiteral("/search");
        if (!QDir().mkpath(search))
            return QByteArray();
        QFile::setPermissions(search, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return QFile::encodeName(search);
    }();
    return folder;
}

// `pieces` written one after another into a file of the mapped folder that has no name (so nothing is left behind,
// whatever way the program ends, and its space comes back with the unmapping), mapped read-only: the mapping and
// its length, or nothing when any step fails.
std::optional<std::pair<void*, size_t>> mapInFile(std::initializer_list<QByteArrayView> pieces)
{
    const QByteArray& folder = mappedFolder();
    if (folder.isEmpty())
        return std::nullopt;
    const int fd = ::open(folder.constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0)
        return std::nullopt;
    size_t size = 0;
    for (const QByteArrayView piece : pieces) {
        for (qsizetype written = 0; written < piece.size();) {
            const ssize_t n = ::write(fd, piece.data() + written, size_t(piece.size() - written));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                ::close(fd);
                return std::nullopt;
            }
            written += n;
        }
        size += size_t(piece.size());
    }
    void* map = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    ::close(fd);
    if (map == MAP_FAILED)
        return std::nullopt;
    return std::pair { map, size };
}

} // namespace

std::shared_ptr<const NoteContent> SearchFileCache::readNote(const QString& path)
{
    // Only a regular file of a note's size: a link to a device or a pipe in the data folder is never read.
    const auto read = BlockNoteFile::read(path);
    if (!read)
        return nullptr;
    auto content = std::make_shared<NoteContent>();
    QString name = QFileInfo(path).fileName();
    name.chop(qsizetype(sizeof(".blocknote")) - 1);
    const QStringList pieces = SearchText::splitIntoSentences(SearchText::extractText(read->file, name));
    for (const QString& piece : pieces)
        content->pieces.append(piece.toUtf8());
    content->pieces.finish();
    return content;
}

std::shared_ptr<const TranscriptContent> SearchFileCache::readTranscript(const QString& path)
{
    const auto bytes = FileOps::readRegularFile(path, MeetingStore::kMaxTranscriptBytes);
    if (!bytes)
        return nullptr;
    const auto entries = TranscriptEntry::decodeFile(*bytes);
    if (!entries)
        return nullptr;
    auto content = std::make_shared<TranscriptContent>();
    content->lines.reserve(size_t(entries->size()));
    for (const TranscriptEntry& entry : *entries) {
        const QString text = entry.text.trimmed();
        if (text.isEmpty())
            continue;
        const QByteArray speaker = entry.speaker.toUtf8();
        content->searchTexts.append(QByteArray(speaker + ": " + text.toUtf8()));
        content->lines.push_back({ entry.id, uint32_t(speaker.size()) });
    }
    content->searchTexts.finish();
    content->lines.shrink_to_fit();
    return content;
}

void PreparedTexts::append(QByteArrayView utf8)
{
    Item item;
    const size_t start = m_bytes.size();
    const size_t length = size_t(utf8.size());
    m_bytes.insert(m_bytes.end(), utf8.begin(), utf8.end());
    const size_t loweredStart = m_lowered.size();
    // Folding never makes a text longer.
    m_lowered.resize(m_lowered.size() + length);
    const fuzzymatch::ByteSpan raw(reinterpret_cast<const uint8_t*>(m_bytes.data()) + start, length);
    const fuzzymatch::PreparedCandidate prepared
        = fuzzymatch::prepareCandidate(raw, fuzzymatch::MutableByteSpan(m_lowered.data() + loweredStart, length));
    m_lowered.resize(loweredStart + prepared.lowered.size());
    // The files' size limits keep every offset far below 2^31.
    item.start = uint32_t(start);
    item.lengthAndASCII = uint32_t(length) | (prepared.isASCII ? Item::kASCIIBit : 0);
    item.loweredStart = uint32_t(loweredStart);
    item.loweredLength = uint32_t(prepared.lowered.size());
    item.charBitmask = prepared.charBitmask;
    m_items.push_back(item);
}

PreparedTexts::~PreparedTexts()
{
    if (m_mapped) {
        ::munmap(m_mapped, m_mappedSize);
        --liveMappings;
    }
}

void PreparedTexts::finish()
{
    // The matcher reads a short text's bytes in whole blocks of up to this many when it may; the zeros past the
    // last text let it do so for every text.
    constexpr size_t kReadAhead = 128;
    m_loweredStart = m_bytes.size();
    m_dataSize = m_bytes.size() + m_lowered.size() + kReadAhead;
    const char zeros[kReadAhead] = {};
    const QByteArrayView raw(m_bytes.data(), qsizetype(m_bytes.size()));
    const QByteArrayView lowered(reinterpret_cast<const char*>(m_lowered.data()), qsizetype(m_lowered.size()));
    const QByteArrayView padding(zeros, qsizetype(kReadAhead));
    if (m_dataSize >= kMinMappedBytes && ++liveMappings <= kMaxMappings) {
        if (const auto map = mapInFile({ raw, lowered, padding })) {
            m_mapped = map->first;
            m_mappedSize = map->second;
            m_data = static_cast<const char*>(m_mapped);
        }
    }
    if (!m_mapped && m_dataSize >= kMinMappedBytes)
        --liveMappings;
    if (!m_mapped) {
        m_memory.reserve(m_dataSize);
        for (const QByteArrayView piece : { raw, lowered, padding })
            m_memory.insert(m_memory.end(), piece.begin(), piece.end());
        m_data = m_memory.data();
    }
    // Assigning {} would keep their capacity: the texts' first copy, with the slack of its growth.
    m_bytes = std::vector<char>();
    m_lowered = std::vector<uint8_t>();
    m_items.shrink_to_fit();
}

std::optional<FileStamp> FileStamp::of(const QString& path)
{
    struct stat info;
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return std::nullopt;
    return of(info);
}

FileStamp FileStamp::of(const struct stat& info)
{
    return FileStamp { qint64(info.st_dev), qint64(info.st_ino), qint64(info.st_size), nanoseconds(info.st_mtim),
        nanoseconds(info.st_ctim) };
}

QDateTime FileStamp::modified() const
{
    return QDateTime::fromMSecsSinceEpoch(modifiedNs / 1'000'000, Qt::UTC);
}

SearchFileCache::SearchFileCache(Clock& clock)
    : m_clock(clock)
{ }

void SearchFileCache::beginPass()
{
    ++m_pass;
    m_filesRead = 0;
    m_filesReused = 0;
}

void SearchFileCache::endPass(bool complete)
{
    // An interrupted pass saw only part of the library: it keeps what it did not reach as well.
    if (complete)
        m_entries.removeIf([this](const auto& entry) { return entry.value().pass != m_pass; });
}

const SearchFileCache::Entry* SearchFileCache::reusable(const QString& path, const FileStamp& stamp)
{
    const auto found = m_entries.find(path);
    if (found == m_entries.end() || !(found->stamp == stamp))
        return nullptr;
    ++m_filesReused;
    found->pass = m_pass;
    return &*found;
}

void SearchFileCache::keep(const QString& path, Entry entry)
{
    ++m_filesRead;
    // Only a time near "now" can come again with a later write: a modification time set ahead by a program (or
    // dated so on another machine) gives way to the time of that write, and the change time moves on as well.
    const qint64 nowNs = m_clock.now().toMSecsSinceEpoch() * 1'000'000;
    const auto nearNow = [nowNs](qint64 ns) { return ns > nowNs - kUnsettledNs && ns < nowNs + kUnsettledNs; };
    if (nearNow(entry.stamp.modifiedNs) || nearNow(entry.stamp.changedNs)) {
        m_entries.remove(path);
        return;
    }
    entry.pass = m_pass;
    m_entries.insert(path, std::move(entry));
}

bool SearchFileCache::holds(const QString& path, const FileStamp& stamp) const
{
    const auto found = m_entries.constFind(path);
    return found != m_entries.cend() && found->stamp == stamp;
}

std::shared_ptr<const NoteContent> SearchFileCache::note(
    const QString& path, const FileStamp& stamp, std::shared_ptr<const NoteContent> read)
{
    if (const Entry* entry = reusable(path, stamp))
        return entry->note;
    keep(path, { stamp, read, nullptr, 0 });
    return read;
}

std::shared_ptr<const TranscriptContent> SearchFileCache::transcript(
    const QString& path, const FileStamp& stamp, std::shared_ptr<const TranscriptContent> read)
{
    if (const Entry* entry = reusable(path, stamp))
        return entry->transcript;
    keep(path, { stamp, nullptr, read, 0 });
    return read;
}
