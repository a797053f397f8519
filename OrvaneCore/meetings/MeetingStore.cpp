#include "meetings/MeetingStore.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QLocale>
#include <QRegularExpression>

#include "base/Clock.h"
#include "base/DataFolder.h"
#include "base/FileOps.h"
#include "base/Logging.h"
#include "base/UniqueFd.h"

namespace
{

const QString kTimestampPattern = QStringLiteral("yyyy-MM-dd_HH-mm-ss");
const QString kTranscriptFile = QStringLiteral("transcript.json");
const QString kTranscriptTextFile = QStringLiteral("transcript.txt");
const QString kWordTimingsFile = QStringLiteral("word_timings.json");
// Tested in this order; the compressed stream recordings alone do not make a meeting.
const QStringList kRecordingFiles = { QStringLiteral("recording.opus"), QStringLiteral("recording.wav"),
    QStringLiteral("local.wav"), QStringLiteral("remote.wav") };

bool isBlank(char32_t c)
{
    return c == u'\t' || QChar::category(c) == QChar::Separator_Space;
}

bool isAllowedInName(char32_t c)
{
    return QChar::isLetterOrNumber(c) || QChar::isMark(c) || QChar::category(c) == QChar::Separator_Space || c == u'\t'
        || c == u'-' || c == u'_';
}

// Blanks and tabs at both ends go; line breaks stay.
QString trimmedBlanks(const QString& name)
{
    const QList<uint> codePoints = name.toUcs4();
    qsizetype first = 0, last = codePoints.size();
    while (first < last && isBlank(codePoints[first]))
        ++first;
    while (last > first && isBlank(codePoints[last - 1]))
        --last;
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(codePoints.constData()) + first, last - first);
}

QString withoutDisallowed(const QString& name)
{
    QList<uint> codePoints = name.toUcs4();
    codePoints.removeIf([](uint c) { return !isAllowedInName(c); });
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(codePoints.constData()), codePoints.size());
}

bool hasControlCharacter(const QString& name)
{
    return std::any_of(name.cbegin(), name.cend(), [](QChar c) { return c.category() == QChar::Other_Control; });
}

QDateTime parseTimestamp(const QString& name)
{
    // Most names that are not time stamps are told apart without the (slow) date parser.
    if (name.size() != kTimestampPattern.size() || name[4] != u'-' || name[10] != u'_')
        return {};
    const QDateTime date = QDateTime::fromString(name, kTimestampPattern);
    // A lenient parse (one-digit fields, a time shifted out of a daylight-saving gap) is not the whole name.
    return date.isValid() && date.toString(kTimestampPattern) == name ? date : QDateTime();
}

// The locale's long date without the weekday and with abbreviated months: its closest "medium" style.
QString mediumDateFormat(const QLocale& locale)
{
    QString format = locale.dateFormat(QLocale::LongFormat);
    static const QRegularExpression weekday(QStringLiteral("d{4}[,.]?\\s*"));
    format.remove(weekday);
    format.replace(QStringLiteral("MMMM"), QStringLiteral("MMM"));
    return format.trimmed();
}

QString pathOf(const QUrl& url)
{
    return QDir::cleanPath(url.toLocalFile());
}

QString parentOf(const QString& path)
{
    return QFileInfo(path).absolutePath();
}

MeetingStoreError fileSystemError(const QString& message)
{
    return { MeetingStoreError::Kind::FileSystem, message };
}

MeetingStoreError invalidName(const QString& message)
{
    return { MeetingStoreError::Kind::InvalidName, message };
}

void warnAboutNonFiniteTimes(const QList<TranscriptEntry>& entries, const QList<WordTimingEntry>& wordTimings)
{
    const int count = TranscriptEntry::countNonFiniteTimes(entries) + WordTimingEntry::countNonFiniteTimes(wordTimings);
    if (count > 0)
        qCWarning(lcMeetingStore, "%d times in the transcript were not finite numbers and were written as 0", count);
}

QList<TranscriptEntry> entriesOf(const QList<TaggedSegment>& segments)
{
    QList<TranscriptEntry> entries;
    entries.reserve(segments.size());
    for (const TaggedSegment& segment : segments)
        entries.append(TranscriptEntry::fromSegment(segment));
    return entries;
}

QList<WordTimingEntry> wordTimingsOf(const QList<TaggedSegment>& segments)
{
    QList<WordTimingEntry> entries;
    for (const TaggedSegment& segment : segments) {
        if (auto entry = WordTimingEntry::fromSegment(segment))
            entries.append(std::move(*entry));
    }
    return entries;
}

// A transcript file's bytes, or why it cannot be read in the product's words: the file by its name and what is
// wrong with it. Only a regular file of a transcript's size is read: a link to a device or a pipe would hold the
// GUI thread for good.
Expected<QByteArray, MeetingStoreError> readTranscriptFile(const QString& folder, const QString& name)
{
    auto bytes = FileOps::readRegularFile(QDir(folder).filePath(name), MeetingStore::kMaxTranscriptBytes);
    if (bytes)
        return std::move(bytes).value();
    switch (bytes.error().kind) {
    case FileError::Kind::NotRegular:
        return makeUnexpected(fileSystemError(QStringLiteral("%1 is not a regular file").arg(name)));
    case FileError::Kind::TooLarge:
        return makeUnexpected(fileSystemError(QStringLiteral("%1 is larger than %2 MB")
                                                  .arg(name)
                                                  .arg(MeetingStore::kMaxTranscriptBytes / (1024 * 1024))));
    default:
        return makeUnexpected(fileSystemError(QStringLiteral("Could not read %1").arg(name)));
    }
}

// The names in the open folder `dir`, hidden ones (starting with ".") left out, in name order.
QList<QByteArray> folderEntries(const UniqueFd& dir)
{
    QList<QByteArray> names = FileOps::visibleNames(dir.get());
    std::sort(names.begin(), names.end());
    return names;
}

QDateTime timeOf(const struct timespec& time)
{
    return QDateTime::fromMSecsSinceEpoch(qint64(time.tv_sec) * 1000 + time.tv_nsec / 1000000);
}

// The entry's birth time where the file system keeps one; invalid otherwise.
QDateTime birthTime(const UniqueFd& dir, const QByteArray& name)
{
    struct statx info
    { };
    if (::statx(dir.get(), name.constData(), 0, STATX_BTIME, &info) != 0 || !(info.stx_mask & STATX_BTIME))
        return {};
    return QDateTime::fromMSecsSinceEpoch(qint64(info.stx_btime.tv_sec) * 1000 + info.stx_btime.tv_nsec / 1000000);
}

} // namespace

MeetingStore::MeetingStore(Clock& clock, DataFolder& dataFolder, QObject* parent)
    : QObject(parent)
    , m_clock(clock)
    , m_dataFolder(dataFolder)
    , m_rootFolder(m_dataFolder.meetingsFolder())
    , m_watcher(new QFileSystemWatcher(this))
{
    connect(&m_dataFolder, &DataFolder::rootChanged, this, &MeetingStore::reloadFromOrvaneFolder);
    connect(m_watcher, &QFileSystemWatcher::directoryChanged, this, &MeetingStore::onDirectoryChanged);
    createRootFolder();
    refresh();
}

MeetingStore::~MeetingStore() = default;

void MeetingStore::reloadFromOrvaneFolder()
{
    if (const QStringList watched = m_watcher->directories(); !watched.isEmpty())
        m_watcher->removePaths(watched);
    m_rootWatched = false;
    m_rootFolder = m_dataFolder.meetingsFolder();
    createRootFolder();
    refresh();
}

void MeetingStore::createRootFolder()
{
    // A failure shows as an empty list; saving a meeting tries again and reports it.
    if (auto made = FileOps::ensureFolder(m_rootFolder); !made)
        qCWarning(lcMeetingStore, "%s", qUtf8Printable(made.error().message));
}

void MeetingStore::refresh()
{
    QList<SavedMeeting> meetings;
    QStringList unlisted;
    // Existence checks relative to the open folder spare a walk of the whole path per check: with thousands of
    // meetings those walks are most of the cost of a refresh. The folder is read by its entries' own names, as Qt's
    // listings leave out a name that is not valid UTF-8 (FileOps::nativePath()).
    const UniqueFd rootFd(::open(FileOps::nativePath(m_rootFolder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const auto exists = [&rootFd](const QByteArray& folder, const QString& name) {
        const QByteArray relative = folder + '/' + QFile::encodeName(name);
        return ::faccessat(rootFd.get(), relative.constData(), F_OK, 0) == 0;
    };
    const QDir root(QFileInfo(m_rootFolder).absoluteFilePath());
    for (const QByteArray& encodedName : folderEntries(rootFd)) {
        struct stat info
        { };
        if (::fstatat(rootFd.get(), encodedName.constData(), &info, 0) != 0 || !S_ISDIR(info.st_mode))
            continue;
        const bool hasRecording = std::any_of(kRecordingFiles.cbegin(), kRecordingFiles.cend(),
            [&](const QString& name) { return exists(encodedName, name); });
        const bool hasTranscript = exists(encodedName, kTranscriptFile);
        const QString name = FileOps::pathFromNative(encodedName);
        if (!hasRecording && !hasTranscript) {
            if (unlisted.size() < kMaxUnlistedWatched)
                unlisted.append(root.filePath(name));
            continue;
        }
        meetings.append({ name, QUrl::fromLocalFile(root.filePath(name)), FileOps::displayName(displayName(name)),
            creationDate(birthTime(rootFd, encodedName), name, timeOf(info.st_mtim)), hasRecording, hasTranscript });
    }
    std::stable_sort(
        meetings.begin(), meetings.end(), [](const SavedMeeting& a, const SavedMeeting& b) { return a.date > b.date; });
    m_meetings = std::move(meetings);
    m_unlisted = std::move(unlisted);
    armWatcher();
    emit meetingsChanged();
}

QDateTime MeetingStore::creationDate(const QDateTime& birthTime, const QString& folderName, const QDateTime& modified)
{
    if (birthTime.isValid())
        return birthTime;
    if (const QDateTime stamped = parseTimestamp(folderName); stamped.isValid())
        return stamped;
    return modified.isValid() ? modified : SavedMeeting::distantPast();
}

QString MeetingStore::displayName(const QString& folderName)
{
    const QDateTime date = parseTimestamp(folderName);
    if (!date.isValid())
        return folderName;
    const QLocale locale;
    return locale.toString(date.date(), mediumDateFormat(locale)) + QStringLiteral(", ")
        + locale.toString(date.time(), QLocale::ShortFormat);
}

QString MeetingStore::cleanedName(const QString& name)
{
    return withoutDisallowed(trimmedBlanks(name));
}

QString MeetingStore::folderName(const std::optional<QString>& name) const
{
    const QString trimmed = name ? trimmedBlanks(*name) : QString();
    if (trimmed.isEmpty())
        return m_clock.now().toLocalTime().toString(kTimestampPattern);
    const QString cleaned = withoutDisallowed(trimmed);
    return uniqueFolderName(cleaned.isEmpty() ? QStringLiteral("Meeting") : cleaned);
}

QString MeetingStore::uniqueFolderName(const QString& base, const std::optional<QUrl>& excluding) const
{
    // The excluded folder's own name counts as free only where it stands: directly in the meetings folder.
    QString ownName;
    if (excluding) {
        const QString excludedPath = pathOf(*excluding);
        if (parentOf(excludedPath) == QDir::cleanPath(m_rootFolder))
            ownName = QFileInfo(excludedPath).fileName();
    }
    return FileOps::freeName(m_rootFolder, base, {}, ownName);
}

void MeetingStore::markBusy(const QUrl& folderURL)
{
    if (++m_busy[pathOf(folderURL)] == 1)
        emit busyChanged(folderURL);
}

void MeetingStore::clearBusy(const QUrl& folderURL)
{
    const auto found = m_busy.find(pathOf(folderURL));
    if (found != m_busy.end() && --found.value() <= 0) {
        m_busy.erase(found);
        emit busyChanged(folderURL);
    }
}

bool MeetingStore::isBusy(const QUrl& folderURL) const
{
    return m_busy.contains(pathOf(folderURL));
}

std::optional<MeetingStoreError> MeetingStore::busyOrOutside(const SavedMeeting& meeting) const
{
    if (isBusy(meeting.folderURL)) {
        return MeetingStoreError { MeetingStoreError::Kind::Busy,
            QStringLiteral("\u201c%1\u201d is still being processed after recording. Try again when it has finished.")
                .arg(meeting.displayName) };
    }
    const QString path = pathOf(meeting.folderURL);
    const QString name = QFileInfo(path).fileName();
    const bool directChild = !name.isEmpty() && name != u"." && name != u".."
        && (parentOf(path) == QDir::cleanPath(m_rootFolder)
            || QFileInfo(parentOf(path)).canonicalFilePath() == QFileInfo(m_rootFolder).canonicalFilePath());
    if (!meeting.folderURL.isLocalFile() || !directChild) {
        return MeetingStoreError { MeetingStoreError::Kind::OutsideMeetingsFolder,
            QStringLiteral("\u201c%1\u201d is not a meeting folder inside \u201c%2\u201d.").arg(path, m_rootFolder) };
    }
    return std::nullopt;
}

Expected<void, MeetingStoreError> MeetingStore::deleteMeeting(const SavedMeeting& meeting)
{
    if (auto refused = busyOrOutside(meeting)) {
        qCWarning(lcMeetingStore, "Failed to delete meeting %s: %s", qUtf8Printable(meeting.displayName),
            qUtf8Printable(refused->message));
        return makeUnexpected(*refused);
    }
    QString path = pathOf(meeting.folderURL);
    // Qt's classes know no name that is not valid UTF-8: such a folder is first renamed to the name it is shown by.
    if (FileOps::hasNativeBytes(path)) {
        const QString shown = QDir(parentOf(path)).filePath(FileOps::freeName(parentOf(path), meeting.displayName));
        if (auto renamed = FileOps::renameNoReplace(path, shown); !renamed) {
            qCCritical(lcMeetingStore, "Failed to delete meeting %s: %s", qUtf8Printable(meeting.displayName),
                qUtf8Printable(renamed.error().message));
            return makeUnexpected(fileSystemError(renamed.error().message));
        }
        path = shown;
    }
    const QFileInfo info(path);
    // A linked folder: remove the link only, never what it points at.
    const bool removed = info.isSymLink() ? QFile::remove(path) : QDir(path).removeRecursively();
    if (!removed) {
        const auto error = fileSystemError(QStringLiteral("Could not remove all of \u201c%1\u201d.").arg(path));
        qCCritical(lcMeetingStore, "Failed to delete meeting %s: %s", qUtf8Printable(meeting.displayName),
            qUtf8Printable(error.message));
        return makeUnexpected(error);
    }
    qCInfo(lcMeetingStore, "Deleted meeting: %s", qUtf8Printable(meeting.displayName));
    refresh();
    return {};
}

Expected<SavedMeeting, MeetingStoreError> MeetingStore::renameMeeting(
    const SavedMeeting& meeting, const QString& newName)
{
    if (auto refused = busyOrOutside(meeting))
        return makeUnexpected(*refused);
    const QString trimmed = trimmedBlanks(newName);
    if (trimmed.isEmpty())
        return makeUnexpected(invalidName(QStringLiteral("Enter a name for the meeting.")));
    if (trimmed == u"." || trimmed == u"..")
        return makeUnexpected(invalidName(QStringLiteral("\u201c%1\u201d cannot be a meeting name.").arg(trimmed)));
    if (trimmed.contains(u'/'))
        return makeUnexpected(invalidName(QStringLiteral("A meeting name cannot contain \u201c/\u201d.")));
    if (hasControlCharacter(trimmed)) {
        return makeUnexpected(invalidName(
            QStringLiteral("A meeting name cannot contain line breaks, tabs or other control characters.")));
    }
    const QString cleaned = withoutDisallowed(trimmed);
    if (cleaned.isEmpty())
        return makeUnexpected(invalidName(QStringLiteral("A meeting name needs at least one letter or number.")));

    const QString from = pathOf(meeting.folderURL);
    QString target;
    QString finalName;
    // The free name is taken by a rename that cannot replace; when another program takes it first, try again.
    for (int attempt = 0;; ++attempt) {
        finalName = uniqueFolderName(cleaned, meeting.folderURL);
        target = QDir::cleanPath(QDir(m_rootFolder).filePath(finalName));
        if (target == from)
            break;
        const auto moved = FileOps::renameNoReplace(from, target);
        if (moved)
            break;
        if (moved.error().kind != FileError::Kind::Exists || attempt >= 100) {
            qCCritical(lcMeetingStore, "Failed to rename meeting: %s", qUtf8Printable(moved.error().message));
            return makeUnexpected(fileSystemError(moved.error().message));
        }
    }
    qCInfo(lcMeetingStore, "Renamed meeting: %s \u2192 %s", qUtf8Printable(meeting.displayName),
        qUtf8Printable(finalName));
    refresh();
    const QUrl targetURL = QUrl::fromLocalFile(target);
    for (const SavedMeeting& listed : std::as_const(m_meetings)) {
        if (listed.folderURL == targetURL)
            return listed;
    }
    return makeUnexpected(MeetingStoreError { MeetingStoreError::Kind::NotListed,
        QStringLiteral("\u201c%1\u201d was renamed but no longer holds a recording or a transcript.").arg(finalName) });
}

Expected<void, MeetingStoreError> MeetingStore::writeTranscriptFiles(const QString& folder,
    const QList<TranscriptEntry>& entries, const QList<WordTimingEntry>* wordTimings, bool wordTimingsBeforeText)
{
    const QDir dir(folder);
    // A link in the meeting's folder is replaced, never written through: what it leads to is not the meeting's.
    const auto write = [&](const QString& name, const QByteArray& bytes) {
        return FileOps::writeAtomically(dir.filePath(name), bytes, FileOps::AtLink::Replace);
    };
    const auto writeJson = [&] { return write(kTranscriptFile, TranscriptEntry::encodeFile(entries)); };
    const auto writeText = [&] { return write(kTranscriptTextFile, TranscriptEntry::plainText(entries).toUtf8()); };
    const auto writeWordTimings = [&]() -> Expected<void, FileError> {
        if (!wordTimings || wordTimings->isEmpty())
            return {};
        return write(kWordTimingsFile, WordTimingEntry::encodeFile(*wordTimings));
    };
    using Step = std::function<Expected<void, FileError>()>;
    const QList<Step> steps = wordTimingsBeforeText ? QList<Step> { writeJson, writeWordTimings, writeText }
                                                    : QList<Step> { writeJson, writeText, writeWordTimings };
    for (const Step& step : steps) {
        if (auto written = step(); !written) {
            emit transcriptWritten(folder); // the steps before this one may have written theirs
            return makeUnexpected(fileSystemError(written.error().message));
        }
    }
    emit transcriptWritten(folder);
    return {};
}

namespace
{

// Claims a new folder under `root` with mkdir, which fails when the name is taken, so a second meeting saved within
// the same second gets "… 1" and never shares a folder with the first. Gives the folder's name.
Expected<QString, FileError> claimMeetingFolder(const QString& root, const QString& base)
{
    for (qint64 counter = 0;; ++counter) {
        const QString name = counter == 0 ? base : base + u' ' + QString::number(counter);
        const QString folder = QDir(root).filePath(name);
        if (::mkdir(QFile::encodeName(folder).constData(), 0700) == 0)
            return name;
        if (errno != EEXIST)
            return makeUnexpected(FileError::fromErrno(errno, folder, QStringLiteral("create the folder")));
    }
}

// A recording a save moves into its meeting's folder, when the caller gave one.
struct RecordingToSave
{
    const std::optional<QUrl>& source;
    QString fileName;
};

// Moves each recording that exists into `folder`, noting in `moved` where each was and where it is now. Gives
// whether the mixed recording was among them; the first move that fails ends it.
Expected<bool, FileError> moveRecordingsInto(const QString& folder, const QString& folderName,
    std::initializer_list<RecordingToSave> recordings, std::vector<std::pair<QString, QString>>& moved)
{
    bool mixedMoved = false;
    for (const auto& [source, fileName] : recordings) {
        if (!source || !source->isLocalFile())
            continue;
        const QString sourcePath = source->toLocalFile();
        if (!QFileInfo::exists(sourcePath))
            continue;
        const QString target = QDir(folder).filePath(fileName);
        if (auto done = FileOps::renameNoReplace(sourcePath, target); !done)
            return makeUnexpected(done.error());
        moved.emplace_back(sourcePath, target);
        if (fileName == u"recording.wav") {
            mixedMoved = true;
            qCInfo(lcMeetingStore, "Saved recording to %s/recording.wav", qUtf8Printable(folderName));
        } else {
            qCInfo(lcMeetingStore, "Saved %s to %s/%s", qUtf8Printable(fileName), qUtf8Printable(folderName),
                qUtf8Printable(fileName));
        }
    }
    return mixedMoved;
}

// Puts the moved recordings back where they were, the last moved first. Gives a sentence for each one that could
// not go back, saying where it stays.
QStringList moveRecordingsBack(const std::vector<std::pair<QString, QString>>& moved)
{
    QStringList stranded;
    for (auto back = moved.rbegin(); back != moved.rend(); ++back) {
        if (auto returned = FileOps::renameNoReplace(back->second, back->first); !returned)
            stranded.append(QStringLiteral(" The recording stays at \u201c%1\u201d.").arg(back->second));
    }
    return stranded;
}

// Removes the files a failed save wrote into its folder, then the folder, only if nothing else is in it.
void removeUnsavedFolder(const QString& folder)
{
    for (const QString& name : { kTranscriptFile, kTranscriptTextFile, kWordTimingsFile })
        QFile::remove(QDir(folder).filePath(name));
    ::rmdir(QFile::encodeName(folder).constData());
}

} // namespace

Expected<MeetingStore::SaveResult, MeetingStoreError> MeetingStore::saveMeeting(const std::optional<QString>& name,
    const std::optional<QUrl>& wavSourceURL, const std::optional<QUrl>& localWavSourceURL,
    const std::optional<QUrl>& remoteWavSourceURL, const QList<TaggedSegment>& segments)
{
    const auto fail = [](const QString& message) {
        qCCritical(lcMeetingStore, "Failed to save meeting: %s", qUtf8Printable(message));
        return makeUnexpected(fileSystemError(message));
    };
    if (auto made = FileOps::ensureFolder(m_rootFolder); !made)
        return fail(made.error().message);
    if (!m_rootWatched)
        armWatcher();

    const Expected<QString, FileError> claimed = claimMeetingFolder(m_rootFolder, folderName(name));
    if (!claimed)
        return fail(claimed.error().message);
    const QString& folderName = claimed.value();
    const QString folder = QDir(m_rootFolder).filePath(folderName);

    // Saved whole or not at all: after a failed step every recording moved in goes back where it was and the
    // folder goes, so a meeting is never listed without its audio, and the audio is never left in a folder that
    // nothing lists. Nothing is deleted but the files this save wrote, and the folder only once it is empty.
    std::vector<std::pair<QString, QString>> moved; // where each recording was, and where it is now
    const auto undo = [&](const QString& message) {
        if (const QStringList stranded = moveRecordingsBack(moved); !stranded.isEmpty()) {
            // Left as a meeting, with its transcript if written: the audio cannot be where the caller looks.
            refresh();
            return fail(message + stranded.join(QString()));
        }
        removeUnsavedFolder(folder);
        return fail(message);
    };

    const Expected<bool, FileError> mixedMoved = moveRecordingsInto(folder, folderName,
        { { wavSourceURL, QStringLiteral("recording.wav") }, { localWavSourceURL, QStringLiteral("local.wav") },
            { remoteWavSourceURL, QStringLiteral("remote.wav") } },
        moved);
    if (!mixedMoved)
        return undo(mixedMoved.error().message);

    if (!segments.isEmpty()) {
        const QList<TranscriptEntry> entries = entriesOf(segments);
        const QList<WordTimingEntry> wordTimings = wordTimingsOf(segments);
        warnAboutNonFiniteTimes(entries, wordTimings);
        if (auto written = writeTranscriptFiles(folder, entries, &wordTimings, false); !written)
            return undo(written.error().message);
        if (!wordTimings.isEmpty())
            qCInfo(lcMeetingStore, "Saved word timings for %lld segments", qint64(wordTimings.size()));
        qCInfo(lcMeetingStore, "Saved transcript with %lld segments", qint64(segments.size()));
    }

    SaveResult saved { { folderName, QUrl::fromLocalFile(folder), displayName(folderName), m_clock.now(),
        mixedMoved.value(), !segments.isEmpty() } };
    refresh();
    return saved;
}

Expected<void, MeetingStoreError> MeetingStore::updateTranscript(
    const SavedMeeting& meeting, const QList<TaggedSegment>& segments)
{
    if (segments.isEmpty())
        return {};
    const QList<TranscriptEntry> entries = entriesOf(segments);
    const QList<WordTimingEntry> wordTimings = wordTimingsOf(segments);
    warnAboutNonFiniteTimes(entries, wordTimings);
    if (auto written = writeTranscriptFiles(meeting.folderPath(), entries, &wordTimings, true); !written) {
        qCCritical(lcMeetingStore, "Failed to update transcript: %s", qUtf8Printable(written.error().message));
        return written;
    }
    qCInfo(lcMeetingStore, "Updated transcript with %lld refined segments", qint64(segments.size()));
    return {};
}

Expected<void, MeetingStoreError> MeetingStore::saveTranscriptEntries(
    const SavedMeeting& meeting, const QList<TranscriptEntry>& entries)
{
    if (entries.isEmpty())
        return {};
    warnAboutNonFiniteTimes(entries, {});
    if (auto written = writeTranscriptFiles(meeting.folderPath(), entries, nullptr, false); !written) {
        qCCritical(lcMeetingStore, "Failed to save transcript entries: %s", qUtf8Printable(written.error().message));
        return written;
    }
    qCInfo(lcMeetingStore, "Saved %lld transcript entries for %s", qint64(entries.size()), qUtf8Printable(meeting.id));
    return {};
}

Expected<void, MeetingStoreError> MeetingStore::saveCorrectedTranscript(
    const SavedMeeting& meeting, const QList<TranscriptEntry>& entries)
{
    if (!entries.isEmpty())
        return saveTranscriptEntries(meeting, entries);
    if (auto written = writeTranscriptFiles(meeting.folderPath(), entries, nullptr, false); !written) {
        qCCritical(
            lcMeetingStore, "Failed to save the emptied transcript: %s", qUtf8Printable(written.error().message));
        return written;
    }
    qCInfo(lcMeetingStore, "Saved an empty transcript for %s", qUtf8Printable(meeting.id));
    return {};
}

Expected<QList<TranscriptEntry>, MeetingStoreError> MeetingStore::readTranscript(const SavedMeeting& meeting) const
{
    const auto bytes = readTranscriptFile(meeting.folderPath(), kTranscriptFile);
    if (!bytes)
        return makeUnexpected(bytes.error());
    auto entries = TranscriptEntry::decodeFile(*bytes);
    if (!entries)
        return makeUnexpected(fileSystemError(QStringLiteral("Could not read %1").arg(kTranscriptFile)));
    return std::move(entries).value();
}

std::optional<QList<TranscriptEntry>> MeetingStore::loadTranscript(const SavedMeeting& meeting) const
{
    auto entries = readTranscript(meeting);
    return entries ? std::optional(std::move(entries).value()) : std::nullopt;
}

std::optional<QList<WordTimingEntry>> MeetingStore::loadWordTimings(const SavedMeeting& meeting) const
{
    const auto bytes = readTranscriptFile(meeting.folderPath(), kWordTimingsFile);
    if (!bytes)
        return std::nullopt;
    auto entries = WordTimingEntry::decodeFile(*bytes);
    return entries ? std::optional(std::move(entries).value()) : std::nullopt;
}

void MeetingStore::armWatcher()
{
    // Watching the nearest existing ancestor as well tells when a removed meetings folder is made again.
    QStringList wanted;
    m_rootWatched = QFileInfo(m_rootFolder).isDir();
    if (m_rootWatched)
        wanted.append(m_rootFolder);
    QString ancestor = parentOf(m_rootFolder);
    while (!QFileInfo(ancestor).isDir() && parentOf(ancestor) != ancestor)
        ancestor = parentOf(ancestor);
    wanted.append(ancestor);
    if (m_rootWatched)
        wanted.append(m_unlisted);

    const QStringList watched = m_watcher->directories();
    QStringList stale;
    for (const QString& path : watched) {
        if (!wanted.contains(path))
            stale.append(path);
    }
    if (!stale.isEmpty())
        m_watcher->removePaths(stale);
    QStringList fresh;
    for (const QString& path : std::as_const(wanted)) {
        if (!watched.contains(path))
            fresh.append(path);
    }
    if (!fresh.isEmpty())
        m_watcher->addPaths(fresh);
}

void MeetingStore::onDirectoryChanged(const QString& path)
{
    const bool rootWasWatched = m_rootWatched;
    armWatcher();
    if (path == m_rootFolder || m_rootWatched != rootWasWatched || m_unlisted.contains(path))
        refresh();
}
