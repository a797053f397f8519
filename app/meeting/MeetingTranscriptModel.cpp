/*
 * Holds a meeting's transcript rows and carries out corrections, undo and voice enrolment on them.
 * A correction checks that the meeting is not being refined, records the old rows for undo, then
 * replaces the rows and saves the complete list; the outcome goes out as a toast or an error.
 * Voice work runs as a chain of asynchronous steps, from cutting audio to preparing models to
 * using the clip, with each result handled back on the model's thread. Every failing step of that
 * chain ends in fail(), which also clears the processing flag.
 */
#include "meeting/MeetingTranscriptModel.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <QDir>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QSet>
#include <QUndoStack>
#include <QtConcurrent>

#include "base/BackgroundPool.h"
#include "base/FileOps.h"
#include "base/Logging.h"
#include "meeting/TranscriptEdits.h"
#include "meeting/TranscriptSnapshotCommand.h"
#include "meetingaudio/SegmentClipLoader.h"
#include "meetings/MeetingStore.h"
#include "voiceid/VoiceID.h"

namespace
{

const QString kEnrollmentFailed = QStringLiteral("Enrollment failed: ");
const QString kEnhancementFailed = QStringLiteral("Enhancement failed: ");

/// Calls `handler` with the future's result (none when it ended without one, as a cancelled job does) on
/// `context`'s thread. The watcher belongs to `context`: once `context` is gone the handler never runs.
template <typename T, typename Handler> void whenFinished(QObject* context, QFuture<T> future, Handler handler)
{
    auto* watcher = new QFutureWatcher<T>(context);
    QObject::connect(
        watcher, &QFutureWatcherBase::finished, context, [watcher, handler = std::move(handler)]() mutable {
            // The watcher is deleted later because this code runs inside its own signal.
            watcher->deleteLater();
            const QFuture<T> done = watcher->future();
            // A cancelled job has no result to take, so the count is checked before result() is
            // called.
            handler(done.resultCount() > 0 ? std::optional<T>(done.result()) : std::nullopt);
        });
    // Set last, after the connection is made, so that even a future that has already finished is
    // reported.
    watcher->setFuture(std::move(future));
}

/// The store's reason for a failed call; a job that ended without a result counts as a failed embedding.
template <typename T> QString storeFailure(const std::optional<Expected<T, VoiceIDError>>& result)
{
    // Call this only when the result is missing or holds an error: error() is read without a
    // further check.
    return result ? result->error().description() : VoiceIDError {}.description();
}

} // namespace

MeetingTranscriptModel::Services MeetingTranscriptModel::Services::forVoiceID(
    VoiceID& voiceID, decltype(loadSegmentClip) loadSegmentClip, decltype(loadJoinedClip) loadJoinedClip)
{
    // The functions below hold the VoiceID by reference, so it has to outlive these services and
    // every model that uses them.
    Services services;
    services.loadSegmentClip = std::move(loadSegmentClip);
    services.loadJoinedClip = std::move(loadJoinedClip);
    services.prepareVoices = [&voiceID] { return voiceID.prepare(); };
    services.enrollVoice = [&voiceID](const QString& userID, const QList<QList<float>>& clips,
                               std::optional<qint64> colorIndex) { return voiceID.enroll(userID, clips, colorIndex); };
    services.enhanceVoice
        = [&voiceID](const QString& userID, const QList<float>& clip) { return voiceID.enhance(userID, clip); };
    services.enrolledVoices = [&voiceID] { return voiceID.allEnrolledVoices(); };
    return services;
}

MeetingTranscriptModel::Services MeetingTranscriptModel::Services::forVoiceID(VoiceID& voiceID)
{
    // Turns the loader's error type into its description, so that both clip functions fail with
    // text that can be put straight behind a message prefix.
    const auto described = [](Expected<std::vector<float>, AudioClipError> clip) {
        if (!clip)
            return Expected<std::vector<float>, QString>(makeUnexpected(clip.error().description()));
        return Expected<std::vector<float>, QString>(std::move(clip).value());
    };
    return forVoiceID(
        voiceID,
        [described](const QString& folder, const TranscriptEntry& entry) {
            return described(SegmentClipLoader::loadSegmentClip(folder, entry));
        },
        [described](const QString& folder, const QList<TranscriptEntry>& entries) {
            return described(SegmentClipLoader::loadJoinedClip(folder, entries));
        });
}

double MeetingTranscriptModel::speakerSeconds(const QList<TranscriptEntry>& entries, const QString& speaker)
{
    double seconds = 0;
    for (const TranscriptEntry& entry : entries) {
        const double length = entry.end - entry.start;
        // Rows with an end before their start, or with times that are not finite, add nothing:
        // rows of 0 to 4, 10 to 9 and 12 to 15 seconds sum to 7.
        if (entry.speaker == speaker && std::isfinite(length) && length > 0)
            seconds += length;
    }
    return seconds;
}

// Picks the rows whose audio makes up an enrolment clip. The chosen row always comes first,
// whatever its length, and more rows of the same speaker follow until the wanted time is reached.
// For 10 seconds, a chosen row of 3 and others of 2, 6 and 4 give 3 + 6 + 4 = 13, and the row of 2
// is left out. If the speaker has too little, all usable rows are returned and the total stays
// short.
QList<TranscriptEntry> MeetingTranscriptModel::enrollmentRows(
    const QList<TranscriptEntry>& entries, const TranscriptEntry& chosen, double seconds)
{
    const auto length = [](const TranscriptEntry& entry) {
        const double d = entry.end - entry.start;
        return std::isfinite(d) && d > 0 ? d : 0.0;
    };
    QList<TranscriptEntry> others;
    for (const TranscriptEntry& entry : entries) {
        // Rows without a positive length are left out, as they could not bring the total any
        // nearer to its goal.
        if (entry.speaker == chosen.speaker && entry.id != chosen.id && length(entry) > 0)
            others.append(entry);
    }
    // The longest rows first: the fewest joins, and each piece long enough to carry the voice.
    std::stable_sort(others.begin(), others.end(),
        [&length](const TranscriptEntry& a, const TranscriptEntry& b) { return length(a) > length(b); });
    QList<TranscriptEntry> rows { chosen };
    double total = length(chosen);
    for (qsizetype i = 0; i < others.size() && total < seconds; ++i) {
        rows.append(others[i]);
        total += length(others[i]);
    }
    return rows;
}

QString MeetingTranscriptModel::busyMessage()
{
    return QStringLiteral("This meeting is still being refined. Try again when it has finished.");
}

MeetingTranscriptModel::MeetingTranscriptModel(
    SavedMeeting meeting, MeetingStore& store, Services services, QObject* parent)
    : QObject(parent)
    , m_meeting(std::move(meeting))
    , m_store(store)
    , m_services(std::move(services))
    , m_undoStack(new QUndoStack(this))
{ }

MeetingTranscriptModel::~MeetingTranscriptModel()
{
    // The name is set only while an enrolment job is under way. Its watcher belongs to this
    // object, so the handler that would have relabelled the rows does not run any more.
    if (m_enrollingAs) {
        qCInfo(lcMeeting, "The meeting screen closed during the enrolment of \"%s\": its segments are not relabelled",
            qUtf8Printable(*m_enrollingAs));
    }
}

QStringList MeetingTranscriptModel::callSpeakers() const
{
    // Collected into a set once, so the enrolled voices are not fetched again for each row.
    // Without that service every label counts as not enrolled.
    QSet<QString> enrolled;
    if (m_services.enrolledVoices) {
        for (const VoiceEmbedding& voice : m_services.enrolledVoices())
            enrolled.insert(voice.userID);
    }
    QStringList speakers;
    for (const TranscriptEntry& entry : m_entries) {
        if (!enrolled.contains(entry.speaker) && !speakers.contains(entry.speaker))
            speakers.append(entry.speaker);
    }
    std::sort(speakers.begin(), speakers.end());
    return speakers;
}

void MeetingTranscriptModel::loadTranscript()
{
    // The meetings list's flag is taken when the folder was listed; refinement may have written the first
    // transcript since.
    if (!FileOps::entryExists(QDir(m_meeting.folderPath()).filePath(QStringLiteral("transcript.json")))) {
        // A meeting without a transcript is not an error: the rows are emptied and an earlier load
        // error is cleared.
        setEntries({});
        setLoadError({});
        return;
    }
    auto loaded = m_store.readTranscript(m_meeting);
    if (!loaded) {
        // The rows already held stay as they are when the file cannot be read; only the error
        // changes.
        setLoadError(loaded.error().message);
        return;
    }
    setEntries(std::move(*loaded));
    setLoadError({});
}

void MeetingTranscriptModel::renameSpeaker(const QUuid& entryID, const QString& newSpeaker)
{
    const qsizetype index = indexOf(entryID);
    // The row is looked up first, so an unknown id is passed over in silence and the busy message
    // appears only for a correction that could have been made.
    if (index < 0 || !admitsCorrection())
        return;
    // Must come before commit(): the snapshot is a copy of the rows as they stand at this moment.
    recordUndo(QStringLiteral("Rename Speaker"));
    QList<TranscriptEntry> changed = m_entries;
    changed[index].speaker = newSpeaker;
    // Merging is on because the new label may match a neighbour's, and the two rows then become
    // one.
    commit(std::move(changed), true, u"Renamed to " + newSpeaker);
}

void MeetingTranscriptModel::renameAllSpeakers(const QString& from, const QString& to)
{
    replaceAll(u"Rename All " + from, from, to, u"Renamed all " + from + u" to " + to);
}

void MeetingTranscriptModel::reassignSegment(const QUuid& entryID, const QString& newSpeaker)
{
    const qsizetype index = indexOf(entryID);
    if (index < 0 || !admitsCorrection())
        return;
    recordUndo(QStringLiteral("Reassign Segment"));
    QList<TranscriptEntry> changed = m_entries;
    changed[index].speaker = newSpeaker;
    commit(std::move(changed), true, u"Reassigned to " + newSpeaker);
}

void MeetingTranscriptModel::reassignAllSegments(const QString& from, const QString& to)
{
    replaceAll(u"Reassign All " + from, from, to, u"Reassigned all " + from + u" to " + to);
}

void MeetingTranscriptModel::deleteSegment(const QUuid& entryID)
{
    const qsizetype index = indexOf(entryID);
    if (index < 0 || !admitsCorrection())
        return;
    recordUndo(QStringLiteral("Delete Segment"));
    QList<TranscriptEntry> changed = m_entries;
    changed.removeAt(index);
    // No merging here: rows of one speaker that become neighbours through the deletion stay
    // separate.
    commit(std::move(changed), false, QStringLiteral("Segment deleted"));
}

void MeetingTranscriptModel::updateSegmentText(const QUuid& entryID, const QString& text)
{
    const qsizetype index = indexOf(entryID);
    const QString trimmed = text.trimmed();
    // Text that is blank after trimming is ignored and does not empty the row.
    if (index < 0 || trimmed.isEmpty() || !admitsCorrection())
        return;
    recordUndo(QStringLiteral("Edit Text"));
    QList<TranscriptEntry> changed = m_entries;
    changed[index].text = trimmed;
    commit(std::move(changed), false, QStringLiteral("Text updated"));
}

void MeetingTranscriptModel::applyDocumentEdit(const QList<TranscriptEntry>& entries)
{
    if (!admitsCorrection())
        return;
    recordUndo(QStringLiteral("Edit Transcript"));
    // The given rows replace the whole list, then adjacent rows of one speaker are joined.
    commit(entries, true, QStringLiteral("Transcript updated"));
}

void MeetingTranscriptModel::splitAndReassign(
    const QUuid& entryID, qsizetype location, qsizetype length, const QString& newSpeaker)
{
    const qsizetype index = indexOf(entryID);
    if (index < 0)
        return;
    auto pieces = TranscriptEdits::splitPieces(m_entries[index], location, length, newSpeaker);
    // The pieces are worked out before the busy check, so a selection that cannot be split changes
    // nothing and shows no message.
    if (!pieces || !admitsCorrection())
        return;
    recordUndo(QStringLiteral("Split & Reassign"));
    QList<TranscriptEntry> changed = m_entries;
    changed.remove(index);
    for (qsizetype i = 0; i < pieces->size(); ++i)
        changed.insert(index + i, (*pieces)[i]);
    commit(std::move(changed), true, u"Split and reassigned to " + newSpeaker);
}

void MeetingTranscriptModel::enrollSpeaker(
    const TranscriptEntry& entry, const QString& name, std::optional<qint64> colorIndex)
{
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty() || !admitsCorrection())
        return;
    // Stored and shown as typed: the voice store takes a name that differs only in case, or in "_" for a space,
    // as the same person's.
    const QString userID = trimmed;
    // The rows are chosen now, from the transcript as it is when the enrolment is asked for;
    // corrections made while the audio is being cut do not alter the clip.
    const QList<TranscriptEntry> rows = enrollmentRows(m_entries, entry, SegmentClipLoader::kMinimumClipSeconds);
    // The loader and the rows are captured as copies, since this function runs on a pool thread,
    // where the model must not be touched.
    const auto cut = [load = m_services.loadJoinedClip, rows](const QString& folder) { return load(folder, rows); };
    runWithClip(cut, kEnrollmentFailed, [this, entry, trimmed, userID, colorIndex](const QList<float>& clip) {
        setProcessingMessage(QStringLiteral("Enrolling voice..."));
        // Set only here, once the clip and the models are ready, so closing the screen earlier
        // logs no interrupted enrolment.
        m_enrollingAs = userID;
        whenFinished(this, m_services.enrollVoice(userID, { clip }, colorIndex),
            [this, entry, trimmed, userID](const std::optional<Expected<VoiceEmbedding, VoiceIDError>>& enrolled) {
                // Reset before the result is looked at, so it is cleared on failure as well.
                m_enrollingAs.reset();
                // The first test catches a job that ended without a result, the second one that
                // returned an error; storeFailure() has a text for both.
                if (!enrolled || !*enrolled) {
                    fail(kEnrollmentFailed + storeFailure(enrolled));
                    return;
                }
                finishEnrollment(entry, trimmed, userID);
            });
    });
}

// Feeds one row's audio to a voice that is already enrolled. The transcript does not change, so
// there is no undo step and no busy check.
void MeetingTranscriptModel::enhanceVoice(const TranscriptEntry& entry, const QString& userID)
{
    const auto cut = [load = m_services.loadSegmentClip, entry](const QString& folder) { return load(folder, entry); };
    runWithClip(cut, kEnhancementFailed, [this, userID](const QList<float>& clip) {
        setProcessingMessage(QStringLiteral("Enhancing voice..."));
        whenFinished(this, m_services.enhanceVoice(userID, clip),
            [this, userID](const std::optional<Expected<VoiceEmbedding, VoiceIDError>>& enhanced) {
                if (!enhanced || !*enhanced) {
                    fail(kEnhancementFailed + storeFailure(enhanced));
                    return;
                }
                setProcessing(false);
                emit toast(u"Enhanced " + userID);
            });
    });
}

// Runs the part that enrolling and enhancing share: `cut` on the pool, then the voice preparation,
// then `useClip` on this object's thread. A failure in any step goes through fail() with the given
// prefix. On success the processing flag is still set when `useClip` is called, so `useClip` has
// to see to it that it is cleared in the end.
void MeetingTranscriptModel::runWithClip(std::function<Clip(const QString& folder)> cut, const QString& failurePrefix,
    std::function<void(const QList<float>& clip)> useClip)
{
    setProcessing(true);
    setProcessingMessage(QStringLiteral("Converting audio..."));
    // The worker gets copies only: it may outlive this object.
    auto clipJob = QtConcurrent::run(
        &backgroundPool(), [cut = std::move(cut), folder = m_meeting.folderPath()] { return cut(folder); });
    whenFinished(this, std::move(clipJob),
        [this, failurePrefix, useClip = std::move(useClip)](const std::optional<Clip>& clip) mutable {
            if (!clip || !*clip) {
                fail(failurePrefix + (clip ? clip->error() : QStringLiteral("Failed to decode Opus audio")));
                return;
            }
            // Copied from the loader's vector into the list type that the voice functions take.
            QList<float> samples(clip->value().begin(), clip->value().end());
            setProcessingMessage(QStringLiteral("Loading models..."));
            // Preparation starts only once there is a clip, so a recording that cannot be cut does
            // not load the models first.
            whenFinished(this, m_services.prepareVoices(),
                [this, failurePrefix, useClip = std::move(useClip), samples = std::move(samples)](
                    const std::optional<Expected<void, VoiceIDError>>& prepared) {
                    if (!prepared || !*prepared) {
                        fail(failurePrefix + storeFailure(prepared));
                        return;
                    }
                    // By now the clip is cut and the voices are prepared, so the caller only has
                    // to start its own job with the samples.
                    useClip(samples);
                });
        });
}

void MeetingTranscriptModel::finishEnrollment(const TranscriptEntry& entry, const QString& name, const QString& userID)
{
    // Refinement may have started while the store enrolled: the voice stays enrolled, the relabelling waits.
    if (m_store.isBusy(m_meeting.folderURL)) {
        qCInfo(lcMeeting, "Enrolled \"%s\" but the meeting is being refined: its segments are not relabelled",
            qUtf8Printable(userID));
        // Reported as an error even though the voice was stored, because the rows keep their old
        // label.
        fail(busyMessage());
        return;
    }
    recordUndo(QStringLiteral("Enroll & Reassign"));
    // Relabels by the name the row had when the enrolment began, on every row that carries it and
    // not just the chosen one.
    const std::optional<QString> failure = replaceSpeakerEverywhere(entry.speaker, userID);
    setProcessing(false);
    if (failure)
        emit error(*failure);
    else
        emit toast(u"Enrolled " + name);
}

// Guards the corrections while the meeting is being refined. A refusal also emits the error, so
// callers simply return, and ask this after their other checks to keep requests without effect
// silent.
bool MeetingTranscriptModel::admitsCorrection()
{
    if (!m_store.isBusy(m_meeting.folderURL))
        return true;
    emit error(busyMessage());
    return false;
}

void MeetingTranscriptModel::recordUndo(const QString& actionName)
{
    // push() runs the command's redo(), which does nothing the first time: the caller makes the change.
    m_undoStack->push(new TranscriptSnapshotCommand(actionName, m_entries,
        [this](QList<TranscriptEntry>& snapshot, TranscriptSnapshotCommand::Direction direction) {
            restore(snapshot, direction == TranscriptSnapshotCommand::Direction::Undo);
        }));
}

void MeetingTranscriptModel::commit(QList<TranscriptEntry> entries, bool merge, const QString& toastText)
{
    // The rows are replaced and announced before they are saved. If saving fails, the correction
    // stays on the screen and the error is emitted in place of the toast.
    setEntries(merge ? TranscriptEdits::mergeAdjacentSameSpeaker(entries) : std::move(entries));
    if (const std::optional<QString> failure = write())
        emit error(*failure);
    else
        emit toast(toastText);
}

// Returns the reason when saving failed. No value covers both a successful save and the case where
// no row has the label `from`; in the latter nothing is replaced, announced or written.
std::optional<QString> MeetingTranscriptModel::replaceSpeakerEverywhere(const QString& from, const QString& to)
{
    QList<TranscriptEntry> changed = m_entries;
    bool any = false;
    for (TranscriptEntry& entry : changed) {
        if (entry.speaker == from) {
            entry.speaker = to;
            any = true;
        }
    }
    if (!any)
        return std::nullopt;
    // Relabelled rows can now stand next to rows that already had the new label, so neighbours are
    // joined before saving.
    setEntries(TranscriptEdits::mergeAdjacentSameSpeaker(changed));
    return write();
}

void MeetingTranscriptModel::replaceAll(
    const QString& actionName, const QString& from, const QString& to, const QString& toastText)
{
    if (!admitsCorrection())
        return;
    recordUndo(actionName);
    if (const std::optional<QString> failure = replaceSpeakerEverywhere(from, to))
        emit error(*failure);
    else
        emit toast(toastText);
}

void MeetingTranscriptModel::restore(QList<TranscriptEntry>& snapshot, bool undoing)
{
    // Swaps the shown rows with the snapshot, so one command serves both directions. With rows A
    // before a correction and B after it, undo shows A and leaves B in the snapshot, and redo
    // swaps them back.
    QList<TranscriptEntry> shown = std::exchange(m_entries, std::move(snapshot));
    snapshot = std::move(shown);
    emit entriesChanged();
    // An undo or redo is saved like any correction, so the file follows what is shown.
    if (const std::optional<QString> failure = write())
        emit error(*failure);
    else
        emit toast(undoing ? QStringLiteral("Undone") : QStringLiteral("Redone"));
}

std::optional<QString> MeetingTranscriptModel::write()
{
    // The whole list every time, so a write that failed is made good by the next correction.
    if (auto written = m_store.saveCorrectedTranscript(m_meeting, m_entries); !written)
        return written.error().message;
    return std::nullopt;
}

// Gives the row's place in the current list, or -1 for an unknown id. It holds only until the rows
// change, so callers use it at once.
qsizetype MeetingTranscriptModel::indexOf(const QUuid& entryID) const
{
    const auto found = std::find_if(
        m_entries.cbegin(), m_entries.cend(), [&](const TranscriptEntry& entry) { return entry.id == entryID; });
    return found == m_entries.cend() ? -1 : qsizetype(found - m_entries.cbegin());
}

void MeetingTranscriptModel::fail(const QString& text)
{
    // The flag is cleared before the error goes out, so whoever handles the error finds the model
    // idle.
    setProcessing(false);
    emit error(text);
}

void MeetingTranscriptModel::setEntries(QList<TranscriptEntry> entries)
{
    // The signal follows the assignment, so its receivers read the new rows. It is sent even if
    // the rows are the same as before.
    m_entries = std::move(entries);
    emit entriesChanged();
}

void MeetingTranscriptModel::setLoadError(const QString& text)
{
    // Comparing two strings treats a null and an empty one as equal, so isNull() is compared too.
    // loadTranscript() clears the error with a null string, which keeps "no error" distinct from
    // an error whose message is empty.
    if (m_loadError == text && m_loadError.isNull() == text.isNull())
        return;
    m_loadError = text;
    emit loadErrorChanged();
}

void MeetingTranscriptModel::setProcessing(bool processing)
{
    // Setting the same state again sends no signal, so steps may set the flag without knowing its
    // present value.
    if (m_isProcessing == processing)
        return;
    m_isProcessing = processing;
    emit isProcessingChanged();
}

void MeetingTranscriptModel::setProcessingMessage(const QString& text)
{
    if (m_processingMessage == text)
        return;
    // The text is not cleared when processing ends; it stays until the next step sets another, so
    // only the flag tells whether work is going on.
    m_processingMessage = text;
    emit processingMessageChanged();
}
