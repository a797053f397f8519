#pragma once

#include <optional>

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include "Expected.h"
#include "meetings/MeetingStoreError.h"
#include "meetings/SavedMeeting.h"
#include "recording/TranscriptJournal.h"
#include "transcript/TaggedSegment.h"

class MeetingRecorderController;
class MeetingStore;

// What a recording or a refinement cut short leaves behind, made whole at launch.
//
// A save moves a recording's WAV files out of the recordings folder into its meeting's folder, so every WAV file
// there at launch was left by a recording that never reached its save (the process was killed, or the save could
// not move it): an orphan. Each becomes a meeting named "Recovered recording" with the recording's start time,
// holding its audio (the headers made to cover all the data, see WAVFileWriter::repairHeader) and the live
// transcript its journal kept (TranscriptJournal), and is then refined and compressed as a stopped recording is.
// A meeting whose compression was cut short still holds WAV files that cannot be played: they are compressed.
//
// Runs before any recording can start (the composition root calls it before the event loop), so the files it
// takes belong to no running recording; a second Orvane never gets this far (one instance per user).
//
// Thread rule: GUI thread. The scan and the saves block on the file system; compression runs on the background
// pool, refinement where the controller places it.
class RecordingRecovery
{
public:
    /// One recording left in the recordings folder.
    struct Orphan
    {
        TranscriptJournal::Files files; // those that exist
        std::optional<QString> journal;
        std::optional<QDateTime> startedAt; // from the files' names
    };

    /// A meeting made of an orphan.
    struct Recovered
    {
        SavedMeeting meeting;
        QList<TaggedSegment> segments; // the journal's live transcript
    };

    /// The title a recovered meeting's folder is named after.
    static QString title(const std::optional<QDateTime>& startedAt);

    /// What runAtLaunch() did, for the user to be told.
    struct LaunchReport
    {
        QList<SavedMeeting> recovered;
        QStringList problems; // each ready to show: a journal that could not be read, a recording not saved
    };

    /// The orphans in `folder`: each journal with the files it names, then the recordings' WAV files that no
    /// journal names, grouped by the time stamps in their names (one file per stream, started within 2 s). A
    /// journal that cannot be read (also a pipe, a device or a file too large, refused without waiting) is left
    /// where it is and said in `problems`, when given; the WAV files it names are then found by their names.
    static QList<Orphan> findOrphans(const QString& folder, QStringList* problems = nullptr);

    /// Makes a meeting of `orphan` through `store` and removes its journal. An orphan without audio or
    /// transcript is removed instead and gives none; a failed save leaves every file where it was, and a journal
    /// that cannot be read is never removed.
    static Expected<std::optional<Recovered>, MeetingStoreError> recover(const Orphan& orphan, MeetingStore& store);

    /// The listed meetings that hold a WAV recording without its Opus file.
    static QList<SavedMeeting> uncompressedMeetings(const MeetingStore& store);
    /// Compresses the meeting's WAV files on the background pool, the meeting busy meanwhile; the store is
    /// refreshed when it is done.
    static void compress(const SavedMeeting& meeting, MeetingStore& store);

    /// The launch's whole job on the shared store and the recordings folder: compresses the uncompressed meetings,
    /// recovers every orphan and hands it to `recorder` for refinement. Does nothing while `recorder` records.
    static LaunchReport runAtLaunch(MeetingStore& store, MeetingRecorderController& recorder);
};
