#pragma once

#include <functional>
#include <optional>

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

#include "Expected.h"
#include "base/SharedInstance.h"
#include "meetings/MeetingStoreError.h"
#include "meetings/SavedMeeting.h"
#include "transcript/TaggedSegment.h"
#include "transcript/TranscriptEntry.h"
#include "transcript/WordTimingEntry.h"

class Clock;
class DataFolder;
class QFileSystemWatcher;

// The "Meetings" folder of the data root: the published list of saved meetings, kept current by listing the
// folder and watching it, and every operation that creates, renames, deletes or rewrites a meeting folder.
// Nothing a user recorded is overwritten: folders are claimed with an atomic mkdir, moves never replace, files
// are written atomically one at a time.
//
// Thread rule: GUI thread only. Every operation is synchronous and does its file work on the calling thread; the
// watcher delivers on the GUI thread.
class MeetingStore : public QObject, public SharedInstance<MeetingStore>
{
    Q_OBJECT
    Q_PROPERTY(QList<SavedMeeting> meetings READ meetings NOTIFY meetingsChanged)

public:
    /// The largest transcript file read ("transcript.json", "word_timings.json"), 32 MB: over fifty times a
    /// two-hour meeting's, so only a file that is no transcript reaches it.
    static constexpr qint64 kMaxTranscriptBytes = 32 * 1024 * 1024;

    /// Roots the store at the data root's "Meetings" folder (created when missing), lists it, starts watching and
    /// follows the data root when it changes. `clock` and `dataFolder` outlive the store.
    MeetingStore(Clock& clock, DataFolder& dataFolder, QObject* parent = nullptr);
    ~MeetingStore() override;

    /// The listed meetings, newest first.
    const QList<SavedMeeting>& meetings() const { return m_meetings; }
    /// The meetings folder.
    QString rootFolder() const { return m_rootFolder; }

    /// Re-roots at the current data root's "Meetings" folder: creates it, re-lists and re-arms the watcher.
    void reloadFromOrvaneFolder();
    /// Re-lists the meetings folder and publishes the new list.
    void refresh();

    /// Removes a meeting's folder permanently. Only a direct child of the meetings folder, and never a busy one.
    Expected<void, MeetingStoreError> deleteMeeting(const SavedMeeting& meeting);
    /// Renames a meeting's folder to a cleaned single folder name (" 1", " 2"... when taken) and returns the
    /// meeting as listed afterwards. Refuses a busy meeting and names with "/", ".", "..", control characters.
    Expected<SavedMeeting, MeetingStoreError> renameMeeting(const SavedMeeting& meeting, const QString& newName);

    /// A meeting that saveMeeting() wrote.
    struct SaveResult
    {
        SavedMeeting meeting; // as written (not taken from the refreshed list)
    };

    /// Creates a meeting folder, moves the recordings in as "recording.wav", "local.wav" and "remote.wav", writes
    /// the transcript files and returns the meeting. A recording whose file is missing is left out. All or nothing:
    /// when the folder cannot be made, a recording cannot be moved or a transcript file cannot be written, the
    /// recordings moved so far go back where they were, the folder is removed and the save fails, listing nothing.
    Expected<SaveResult, MeetingStoreError> saveMeeting(const std::optional<QString>& name,
        const std::optional<QUrl>& wavSourceURL, const std::optional<QUrl>& localWavSourceURL,
        const std::optional<QUrl>& remoteWavSourceURL, const QList<TaggedSegment>& segments);
    /// Replaces the transcript files with a refined transcript (new identities); an empty list changes nothing.
    Expected<void, MeetingStoreError> updateTranscript(
        const SavedMeeting& meeting, const QList<TaggedSegment>& segments);
    /// Replaces "transcript.json" and "transcript.txt" with edited entries as given; an empty list changes nothing.
    Expected<void, MeetingStoreError> saveTranscriptEntries(
        const SavedMeeting& meeting, const QList<TranscriptEntry>& entries);
    /// Replaces "transcript.json" and "transcript.txt" with a user's correction as given, the empty list included:
    /// deleting the last segment must not leave the old transcript to come back at the next load.
    Expected<void, MeetingStoreError> saveCorrectedTranscript(
        const SavedMeeting& meeting, const QList<TranscriptEntry>& entries);
    /// The entries of "transcript.json" in file order, or why they cannot be read (ready to show: "Could not read
    /// transcript.json", "transcript.json is not a regular file", "transcript.json is larger than 32 MB").
    Expected<QList<TranscriptEntry>, MeetingStoreError> readTranscript(const SavedMeeting& meeting) const;
    /// readTranscript() without the reason: nothing when missing or not a valid transcript.
    std::optional<QList<TranscriptEntry>> loadTranscript(const SavedMeeting& meeting) const;
    /// The entries of "word_timings.json" in file order; nothing when missing or not valid (as readTranscript()).
    std::optional<QList<WordTimingEntry>> loadWordTimings(const SavedMeeting& meeting) const;

    /// Marks a meeting folder as being rewritten by post-recording work; marks nest.
    void markBusy(const QUrl& folderURL);
    /// Takes back one mark of markBusy().
    void clearBusy(const QUrl& folderURL);
    /// Whether a meeting folder holds a busy mark.
    bool isBusy(const QUrl& folderURL) const;
    /// Whether any meeting folder holds one.
    bool isAnyBusy() const { return !m_busy.isEmpty(); }

    /// The name a new meeting's folder starts from: a cleaned given name, else the local time
    /// "yyyy-MM-dd_HH-mm-ss".
    QString folderName(const std::optional<QString>& name) const;
    /// The first of base, "base 1", "base 2"... that names no entry of the meetings folder, a link leading nowhere
    /// included (`excluding` counts as free).
    QString uniqueFolderName(const QString& base, const std::optional<QUrl>& excluding = std::nullopt) const;
    /// A time-stamped folder name as its date and time in the user's locale; any other name unchanged.
    static QString displayName(const QString& folderName);
    /// A folder's date: the file system's birth time, else the time stamp in its name, else its modification
    /// time, else the distant past.
    static QDateTime creationDate(const QDateTime& birthTime, const QString& folderName, const QDateTime& modified);
    /// Trims blanks and tabs at both ends and keeps letters, marks, numbers, blanks, tabs, "-" and "_".
    static QString cleanedName(const QString& name);

signals:
    void meetingsChanged();
    /// A meeting folder got its first busy mark or lost its last one.
    void busyChanged(const QUrl& folderURL);
    /// The transcript files of the meeting folder `folder` were written, or a write of them ended part way: what
    /// reads them (search) must look again. A new meeting's folder is announced by meetingsChanged() as well.
    void transcriptWritten(const QString& folder);

private:
    void createRootFolder();
    void armWatcher();
    void onDirectoryChanged(const QString& path);
    Expected<void, MeetingStoreError> writeTranscriptFiles(const QString& folder, const QList<TranscriptEntry>& entries,
        const QList<WordTimingEntry>* wordTimings, bool wordTimingsBeforeText);
    std::optional<MeetingStoreError> busyOrOutside(const SavedMeeting& meeting) const;

    Clock& m_clock;
    DataFolder& m_dataFolder;
    QList<SavedMeeting> m_meetings;
    QString m_rootFolder;
    QFileSystemWatcher* m_watcher = nullptr;
    bool m_rootWatched = false; // whether the watcher holds the meetings folder itself
    // Folders of the meetings folder that hold no meeting yet, watched too: one made first and filled a moment
    // later (a copy or a sync) is listed once it is filled. At most kMaxUnlistedWatched of them.
    QStringList m_unlisted;
    static constexpr qsizetype kMaxUnlistedWatched = 64;
    QHash<QString, int> m_busy; // folder path -> nested marks
};
