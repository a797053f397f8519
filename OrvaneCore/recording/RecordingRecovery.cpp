/*
 * Turns what an interrupted recording left in the recordings folder into saved meetings.
 * runAtLaunch() queues compression for meetings that still hold WAV files, then takes each orphan
 * from findOrphans() through recover() and hands the resulting meeting to the recorder controller
 * for refinement. findOrphans() changes nothing on disk; recover() repairs headers, saves and
 * deletes, in that order, so that a failed save costs no file. No state is kept between calls: the
 * folder itself is the record of what is still to be done, and an orphan left there can be found
 * by a later scan.
 */
#include "recording/RecordingRecovery.h"

#include <algorithm>
#include <array>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QtConcurrent>

#include "base/BackgroundPool.h"
#include "base/Logging.h"
#include "meetings/MeetingStore.h"
#include "recording/MeetingRecorderController.h"
#include "recording/MixedWAVRecorder.h"
#include "recording/WAVFileWriter.h"
#include "refinement/RecordingCompressor.h"

namespace
{

using FileSlot = std::optional<QString> TranscriptJournal::Files::*;
// In the order of the recorders' prefixes below.
constexpr std::array<FileSlot, 3> kSlots
    = { &TranscriptJournal::Files::mixed, &TranscriptJournal::Files::local, &TranscriptJournal::Files::remote };
// Reads back the stamps the patterns below capture. The text carries no time zone, so the result
// is local time, like the names themselves.
const QString kStampFormat = QStringLiteral("yyyy-MM-dd_HH-mm-ss");
// Files of one recording are opened one after another: their stamps may straddle a second.
constexpr qint64 kSameRecordingSeconds = 2;

// What MixedWAVRecorder names its files: "<prefix>_<stamp>.wav", numbered "_2", "_3"... when taken.
const QRegularExpression& wavName()
{
    // Anchored at both ends, so a longer name that merely contains such a part does not match.
    // "local_2024-05-01_10-00-00_2.wav" gives "local" as capture 1 and "2024-05-01_10-00-00" as
    // capture 2; the number is matched but not captured.
    static const QRegularExpression pattern(
        QStringLiteral("\\A(meeting|local|remote)_(\\d{4}-\\d\\d-\\d\\d_\\d\\d-\\d\\d-\\d\\d)(?:_\\d+)?\\.wav\\z"));
    return pattern;
}

// Searches anywhere in the name, unlike wavName(), so that it serves journal names as well as WAV
// names. The pattern checks digits alone; a month 13 matches it and is turned away by the date's
// own validity check.
std::optional<QDateTime> stampOf(const QString& fileName)
{
    static const QRegularExpression stamp(QStringLiteral("_(\\d{4}-\\d\\d-\\d\\d_\\d\\d-\\d\\d-\\d\\d)"));
    const QRegularExpressionMatch match = stamp.match(fileName);
    if (!match.hasMatch())
        return std::nullopt;
    const QDateTime date = QDateTime::fromString(match.captured(1), kStampFormat);
    return date.isValid() ? std::optional(date) : std::nullopt;
}

// Takes the first stamp that can be read, in slot order, so the mixed file's time wins over the
// local and the remote one. None when no file is set or no name holds a valid stamp.
std::optional<QDateTime> startOf(const TranscriptJournal::Files& files)
{
    for (FileSlot slot : kSlots) {
        if (const std::optional<QString>& file = files.*slot) {
            if (auto date = stampOf(QFileInfo(*file).fileName()))
                return date;
        }
    }
    return std::nullopt;
}

std::optional<QUrl> urlOf(const std::optional<QString>& path)
{
    return path ? std::optional(QUrl::fromLocalFile(*path)) : std::nullopt;
}

// A file that is already gone counts as removed; the warning is for one that still exists
// afterwards. Failure is not passed on, because the callers have finished their real work by then.
void removeFile(const QString& path)
{
    if (!QFile::remove(path) && QFileInfo::exists(path))
        qCWarning(lcRecording, "Could not remove %s", qUtf8Printable(path));
}

} // namespace

QString RecordingRecovery::title(const std::optional<QDateTime>& startedAt)
{
    const QString title = QStringLiteral("Recovered recording");
    // The store keeps no ":" in a folder name.
    return startedAt ? title + u' ' + startedAt->toString(QStringLiteral("yyyy-MM-dd HH-mm")) : title;
}

QList<RecordingRecovery::Orphan> RecordingRecovery::findOrphans(const QString& folder, QStringList* problems)
{
    const QDir dir(folder);
    // Only regular files (or links to them) are recordings; journals are listed whatever they are, so that a
    // pipe or a device in a journal's name is said, not passed over.
    const QStringList names = dir.entryList(QDir::Files, QDir::Name);
    const QStringList entries = dir.entryList(QDir::Files | QDir::System, QDir::Name);
    QList<Orphan> orphans;
    // File names already claimed by a readable journal. The second pass skips them, or one
    // recording would come out as two orphans.
    QSet<QString> named;
    for (const QString& name : entries) {
        if (!TranscriptJournal::isJournalName(name))
            continue;
        const QString path = dir.filePath(name);
        const auto contents = TranscriptJournal::read(path);
        if (!contents) {
            qCWarning(lcRecording, "Cannot read the journal %s: %s", qUtf8Printable(path),
                qUtf8Printable(contents.error().message));
            if (problems) {
                problems->append(QStringLiteral("The live transcript of a recording that was not saved could not be "
                                                "read, and is kept where it is: %1")
                                     .arg(contents.error().message));
            }
            // Leaving before anything is added to `named` is what lets this journal's WAV files be
            // picked up by the second pass.
            continue;
        }
        Orphan orphan { {}, path, std::nullopt };
        for (FileSlot slot : kSlots) {
            const std::optional<QString>& file = contents->files.*slot;
            // A journal may name a file that is no longer there, for example one that a save had
            // already moved. Such a slot stays empty.
            if (file && QFileInfo(*file).isFile()) {
                orphan.files.*slot = file;
                named.insert(QFileInfo(*file).fileName());
            }
        }
        orphan.startedAt = startOf(orphan.files);
        // With no usable WAV name, the stamp in the journal's own name gives the time. It may
        // still be none, which title() accepts.
        if (!orphan.startedAt)
            orphan.startedAt = stampOf(name);
        orphans.append(orphan);
    }

    struct Wav
    {
        QString path;
        qsizetype slot;
        QDateTime at;
    };
    // The index in this list becomes the index into kSlots, so both must keep the same order. The
    // prefixes must also be those wavName() accepts: indexOf() then never gives -1.
    static const QStringList kPrefixes
        = { QStringLiteral("meeting"), QStringLiteral("local"), QStringLiteral("remote") };
    QList<Wav> wavs;
    for (const QString& name : names) {
        const QRegularExpressionMatch match = wavName().match(name);
        if (!match.hasMatch() || named.contains(name))
            continue;
        const QDateTime at = QDateTime::fromString(match.captured(2), kStampFormat);
        if (at.isValid())
            wavs.append({ dir.filePath(name), kPrefixes.indexOf(match.captured(1)), at });
    }
    // The grouping below looks at the last orphan alone, so the files must come in time order.
    // Being stable, the sort keeps files with equal stamps in name order.
    std::stable_sort(wavs.begin(), wavs.end(), [](const Wav& a, const Wav& b) { return a.at < b.at; });
    // A file joins the recording before it unless that one has its stream already or began too long before.
    for (const Wav& wav : std::as_const(wavs)) {
        // An orphan with a journal is never joined by a stray file, so the first stray file always
        // opens a new orphan. Those opened here have `startedAt` set, which makes the dereference
        // below valid.
        Orphan* last = orphans.isEmpty() || orphans.last().journal ? nullptr : &orphans.last();
        // The gap is measured from the orphan's first file, not from the previous one, so a chain
        // of files cannot stretch it. Stamps ending in 10, 11 and 12 seconds, one per stream, form
        // one recording; a file at 13 starts another, as does a second "local" file at 11.
        if (!last || last->files.*kSlots[size_t(wav.slot)] || last->startedAt->secsTo(wav.at) > kSameRecordingSeconds) {
            orphans.append(Orphan { {}, std::nullopt, wav.at });
            last = &orphans.last();
        }
        last->files.*kSlots[size_t(wav.slot)] = wav.path;
    }
    return orphans;
}

Expected<std::optional<RecordingRecovery::Recovered>, MeetingStoreError> RecordingRecovery::recover(
    const Orphan& orphan, MeetingStore& store)
{
    TranscriptJournal::Files audio;
    QStringList empty;
    for (FileSlot slot : kSlots) {
        const std::optional<QString>& file = orphan.files.*slot;
        if (!file)
            continue;
        // The repair comes before the save, while the file is still at the path the orphan holds.
        // The frame count it returns decides whether the file is worth keeping: one with zero
        // frames is deleted further down instead of being saved.
        const auto frames = WAVFileWriter::repairHeader(*file);
        if (!frames) {
            // Not a file of ours: left where it is.
            qCWarning(
                lcRecording, "Not recovering %s: %s", qUtf8Printable(*file), qUtf8Printable(frames.error().message));
            continue;
        }
        if (*frames == 0)
            empty.append(*file);
        else
            audio.*slot = file;
    }
    QList<TaggedSegment> segments;
    // A journal that cannot be read now is kept, whatever becomes of the audio.
    std::optional<QString> removable = orphan.journal;
    if (orphan.journal) {
        // Read again because an orphan carries the journal's path and files but not its segments.
        if (const auto contents = TranscriptJournal::read(*orphan.journal)) {
            segments = contents->segments;
            if (contents->skippedLines > 0)
                qCInfo(lcRecording, "Skipped %d unreadable lines of %s", contents->skippedLines,
                    qUtf8Printable(*orphan.journal));
        } else {
            qCWarning(lcRecording, "Keeping the journal %s: %s", qUtf8Printable(*orphan.journal),
                qUtf8Printable(contents.error().message));
            removable.reset();
        }
    }

    const bool hasAudio = audio.mixed || audio.local || audio.remote;
    // Either part is enough: audio without a transcript is saved with no segments, and a
    // transcript without audio is saved with no files.
    if (hasAudio || !segments.isEmpty()) {
        auto saved = store.saveMeeting(
            title(orphan.startedAt), urlOf(audio.mixed), urlOf(audio.local), urlOf(audio.remote), segments);
        // Returning here, before the removals, keeps the journal and the empty files for another
        // attempt.
        if (!saved)
            return makeUnexpected(saved.error());
        for (const QString& file : std::as_const(empty))
            removeFile(file);
        if (removable)
            removeFile(*removable);
        return std::optional(Recovered { saved->meeting, segments });
    }

    // Nothing was recorded: a recording killed as it began.
    for (const QString& file : std::as_const(empty))
        removeFile(file);
    if (removable)
        removeFile(*removable);
    // Success without a meeting, which the caller must tell apart from an error.
    return std::optional<Recovered>();
}

QList<SavedMeeting> RecordingRecovery::uncompressedMeetings(const MeetingStore& store)
{
    QList<SavedMeeting> found;
    for (const SavedMeeting& meeting : store.meetings()) {
        if (RecordingCompressor::hasUncompressed(meeting.folderPath()))
            found.append(meeting);
    }
    return found;
}

void RecordingRecovery::compress(const SavedMeeting& meeting, MeetingStore& store)
{
    // Marked before the work is queued, so there is no moment when compression runs on a meeting
    // not yet marked busy.
    store.markBusy(meeting.folderURL);
    // The continuation has the store as its context: it runs on the store's thread and is not
    // called if the store is destroyed first. It holds its own copy of the URL, since `meeting`
    // may be gone by then. The mark is cleared before the refresh.
    QtConcurrent::run(&backgroundPool(), &RecordingCompressor::compressFolder, meeting.folderPath())
        .then(&store, [&store, url = meeting.folderURL] {
            store.clearBusy(url);
            store.refresh();
        });
}

RecordingRecovery::LaunchReport RecordingRecovery::runAtLaunch(MeetingStore& store, MeetingRecorderController& recorder)
{
    // The files of a running recording sit in the same folder and would be taken for orphans.
    if (recorder.isRecording() || recorder.isStarting()) {
        qCWarning(lcRecording, "Not recovering recordings while one is running");
        return {};
    }
    // Listed before any orphan is saved, so the meetings recovered below, which arrive with WAV
    // files, are not compressed here while they await refinement.
    for (const SavedMeeting& meeting : uncompressedMeetings(store)) {
        qCInfo(lcRecording, "Compressing the audio of %s, left uncompressed", qUtf8Printable(meeting.id));
        compress(meeting, store);
    }
    LaunchReport report;
    for (const Orphan& orphan : findOrphans(MixedWAVRecorder::recordingsDirectory(), &report.problems)) {
        const auto recovered = recover(orphan, store);
        if (!recovered) {
            qCCritical(lcRecording, "Could not recover a recording that was not saved: %s",
                qUtf8Printable(recovered.error().message));
            report.problems.append(QStringLiteral("A recording that was not saved could not be recovered: %1")
                                       .arg(recovered.error().message));
            // One failure does not stop the others: it is reported and the next orphan is tried.
            continue;
        }
        // The outer check was for an error, this one is for an orphan that held nothing and was
        // cleared away without a meeting.
        if (!*recovered)
            continue;
        const Recovered& meeting = **recovered;
        qCInfo(lcRecording, "Recovered a recording that was not saved as %s (%lld segments)",
            qUtf8Printable(meeting.meeting.id), qint64(meeting.segments.size()));
        recorder.refineSavedMeeting(meeting.meeting, meeting.segments);
        report.recovered.append(meeting.meeting);
    }
    return report;
}
