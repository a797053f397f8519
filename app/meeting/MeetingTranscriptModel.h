#pragma once

#include <functional>
#include <optional>
#include <vector>

#include <QFuture>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUuid>

#include "Expected.h"
#include "meetings/SavedMeeting.h"
#include "transcript/TranscriptEntry.h"
#include "voiceid/VoiceEmbedding.h"
#include "voiceid/VoiceIDError.h"

class MeetingStore;
class QUndoStack;
class VoiceID;

// The transcript of one meeting screen and every correction made to it: the in-memory list, which each correction
// replaces whole and writes back at once (no partial write, no unsaved state), the undo history of those
// corrections, and enrolment and enhancement of voices from a segment's audio. It draws nothing; the screen shows
// `entries`, the processing overlay while `isProcessing`, `toast` as a toast and `error` in its "Error" alert.
//
// Corrections name the entry they change by id, looked up when they run, so an alert opened before a reload never
// changes another entry; an id that is gone does nothing. While post-recording work rewrites the meeting (the
// store's busy mark) corrections are refused, since that work would replace them when it finishes.
//
// Thread rule: GUI thread only. The segment clip is cut on the global thread pool and the voice store works on its
// own; their results come back through watchers owned by this object, so once it is destroyed nothing of a running
// enrolment or enhancement touches it (the enrolment may still complete in the store, without relabelling).
class MeetingTranscriptModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QList<TranscriptEntry> entries READ entries NOTIFY entriesChanged)
    Q_PROPERTY(QString loadError READ loadError NOTIFY loadErrorChanged)
    Q_PROPERTY(bool isProcessing READ isProcessing NOTIFY isProcessingChanged)
    Q_PROPERTY(QString processingMessage READ processingMessage NOTIFY processingMessageChanged)

public:
    /// What the model needs beyond the meeting store. Every member is required.
    struct Services
    {
        /// The 16 kHz mono clip around `entry` from the meeting's audio, or the reason it cannot be had, ready to
        /// show after "Enrollment failed: " or "Enhancement failed: ". Runs on a pool thread, so it may use only its
        /// arguments and what is safe to share between threads.
        std::function<Expected<std::vector<float>, QString>(const QString& meetingFolder, const TranscriptEntry& entry)>
            loadSegmentClip;
        /// The 16 kHz mono clip of several entries joined, each cut to its own times, for enrolment; the same rules
        /// as loadSegmentClip otherwise.
        std::function<Expected<std::vector<float>, QString>(
            const QString& meetingFolder, const QList<TranscriptEntry>& entries)>
            loadJoinedClip;
        /// The enrolled-voice store's calls (VoiceID's, see forVoiceID()); their futures finish on any thread.
        std::function<QFuture<Expected<void, VoiceIDError>>()> prepareVoices;
        std::function<QFuture<Expected<VoiceEmbedding, VoiceIDError>>(
            const QString& userID, const QList<QList<float>>& clips, std::optional<qint64> colorIndex)>
            enrollVoice;
        std::function<QFuture<Expected<VoiceEmbedding, VoiceIDError>>(const QString& userID, const QList<float>& clip)>
            enhanceVoice;
        /// Every enrolled voice, newest enrolment first.
        std::function<QList<VoiceEmbedding>()> enrolledVoices;

        /// The store calls bound to `voiceID`, which outlives every model given them.
        static Services forVoiceID(
            VoiceID& voiceID, decltype(loadSegmentClip) loadSegmentClip, decltype(loadJoinedClip) loadJoinedClip);
        /// The same, with clips cut from the meeting's Opus files.
        static Services forVoiceID(VoiceID& voiceID);
    };

    /// The refusal shown while post-recording work rewrites the meeting.
    static QString busyMessage();

    /// A model of `meeting` with no entries yet (see loadTranscript()). `store` outlives the model.
    MeetingTranscriptModel(SavedMeeting meeting, MeetingStore& store, Services services, QObject* parent = nullptr);
    ~MeetingTranscriptModel() override;

    const SavedMeeting& meeting() const { return m_meeting; }
    const QList<TranscriptEntry>& entries() const { return m_entries; }
    /// Why the transcript could not be read; a null string when it could.
    QString loadError() const { return m_loadError; }
    bool isProcessing() const { return m_isProcessing; }
    /// The overlay's text; kept after an operation ends, replaced by the next one.
    QString processingMessage() const { return m_processingMessage; }
    /// This meeting's undo history, for the Edit menu's undo group.
    QUndoStack* undoStack() const { return m_undoStack; }

    /// How long `speaker` speaks in `entries`: their rows' lengths added up (a row without a usable time counts 0).
    static double speakerSeconds(const QList<TranscriptEntry>& entries, const QString& speaker);
    /// The rows an enrolment from `chosen` takes its voice from: `chosen` first, then the other rows of its speaker
    /// in `entries`, longest first (equal ones in transcript order), until they add up to `seconds`; all of them
    /// when they do not.
    static QList<TranscriptEntry> enrollmentRows(
        const QList<TranscriptEntry>& entries, const TranscriptEntry& chosen, double seconds);

    /// The distinct speaker labels of `entries` that name no enrolled voice, in ascending order.
    QStringList callSpeakers() const;

    /// Reads "transcript.json" (whether it exists is checked now, not taken from the meetings list): no file gives
    /// no entries; a file that does not read sets `loadError` and keeps `entries`; a read clears `loadError`. The
    /// undo history is kept.
    void loadTranscript();

    /// The entry `entryID` gets `newSpeaker`; neighbours then merge. Undo "Rename Speaker".
    void renameSpeaker(const QUuid& entryID, const QString& newSpeaker);
    /// Every entry labelled `from` gets `to`. Undo "Rename All " + from, also when no entry has the label.
    void renameAllSpeakers(const QString& from, const QString& to);
    /// The entry `entryID` goes to `newSpeaker`; neighbours then merge. Undo "Reassign Segment".
    void reassignSegment(const QUuid& entryID, const QString& newSpeaker);
    /// Every entry labelled `from` goes to `to`. Undo "Reassign All " + from, also when no entry has the label.
    void reassignAllSegments(const QString& from, const QString& to);
    /// Removes the entry `entryID`, without merging its neighbours; the last one leaves an empty transcript file.
    void deleteSegment(const QUuid& entryID);
    /// The entry `entryID` gets `text` trimmed of white space and line breaks; blank text does nothing.
    void updateSegmentText(const QUuid& entryID, const QString& text);
    /// Replaces the whole list with the document editor's result, in its order; neighbours then merge.
    void applyDocumentEdit(const QList<TranscriptEntry>& entries);
    /// Splits the entry `entryID` at the UTF-16 range [location, location + length) of its untrimmed text and
    /// gives the selected piece to `newSpeaker` (see TranscriptEdits::splitPieces); neighbours then merge.
    void splitAndReassign(const QUuid& entryID, qsizetype location, qsizetype length, const QString& newSpeaker);

    /// Enrols the voice of `entry`'s speaker as `name` (trimmed; blank does nothing) under its identifier, then
    /// relabels every segment of that speaker with the identifier as one undo step "Enroll & Reassign". The voice is
    /// one clip of the speaker's rows joined (enrollmentRows() for SegmentClipLoader::kMinimumClipSeconds), so a
    /// speaker heard only in short rows can be enrolled.
    void enrollSpeaker(const TranscriptEntry& entry, const QString& name, std::optional<qint64> colorIndex);
    /// Folds `entry`'s clip into the enrolled voice `userID`; the transcript stays as it is.
    void enhanceVoice(const TranscriptEntry& entry, const QString& userID);

signals:
    void entriesChanged();
    void loadErrorChanged();
    void isProcessingChanged();
    void processingMessageChanged();
    /// A short confirmation for the screen's toast.
    void toast(const QString& text);
    /// A failure for the screen's "Error" alert.
    void error(const QString& text);

private:
    using Clip = Expected<std::vector<float>, QString>;

    /// Whether a correction may run; shows the refusal when the meeting is busy.
    bool admitsCorrection();
    /// The undo step of a correction, taken before the list changes.
    void recordUndo(const QString& actionName);
    /// Puts `entries` (merged first when asked) on screen, writes them, and shows `toastText` or the write's error.
    void commit(QList<TranscriptEntry> entries, bool merge, const QString& toastText);
    /// Relabels `from` as `to` everywhere, merges and writes when anything changed; the write's error, if any.
    std::optional<QString> replaceSpeakerEverywhere(const QString& from, const QString& to);
    void replaceAll(const QString& actionName, const QString& from, const QString& to, const QString& toastText);
    void restore(QList<TranscriptEntry>& snapshot, bool undoing);
    std::optional<QString> write();
    qsizetype indexOf(const QUuid& entryID) const;

    /// Cuts the clip with `cut` (on a pool thread, given the meeting folder), prepares the store, then runs
    /// `useClip`; any failure ends in the alert with `failurePrefix`.
    void runWithClip(std::function<Clip(const QString& folder)> cut, const QString& failurePrefix,
        std::function<void(const QList<float>& clip)> useClip);
    void finishEnrollment(const TranscriptEntry& entry, const QString& name, const QString& userID);
    void fail(const QString& text);
    void setEntries(QList<TranscriptEntry> entries);
    void setLoadError(const QString& text);
    void setProcessing(bool processing);
    void setProcessingMessage(const QString& text);

    SavedMeeting m_meeting;
    MeetingStore& m_store;
    Services m_services;
    QList<TranscriptEntry> m_entries;
    QString m_loadError;
    bool m_isProcessing = false;
    QString m_processingMessage;
    QUndoStack* m_undoStack;
    std::optional<QString> m_enrollingAs; // the identifier of a running enrolment, for the log if it outlives us
};
