#pragma once

#include <optional>
#include <stop_token>
#include <vector>

#include <QHash>
#include <QList>
#include <QString>

#include "meetings/SavedMeeting.h"
#include "search/SearchFileCache.h"
#include "search/SearchFolderWatch.h"

/// A note file of the library, before it is read.
struct SearchNoteFile
{
    QString path;
    QString title; // the file name without its extension
    FileStamp stamp;
};

/// A meeting's transcript file, before it is read.
struct SearchTranscriptFile
{
    SavedMeeting meeting;
    QString path;
    FileStamp stamp;
};

// The files of the library as they are on disk: every note file below the notes folder (depth first, in each
// folder's own order; hidden entries and links to folders skipped; files whose extension is exactly "blocknote",
// links to regular files counted as what they lead to) and the transcript of each meeting that has one, each with
// its stamp.
//
// It keeps each folder's listing and each transcript's stamp, and watches the folders (SearchFolderWatch): an
// update lists again only the folders in which something changed since the last one, so on a library at rest it
// touches no file at all. What cannot be watched (a folder past the limit of watches, or every folder where inotify
// is missing) and what a link leads to (a change there is not in the folder's) are checked again only when the
// caller asks for it (`recheckUnwatched`), as often as a change made by another program may go unseen there.
//
// Thread rule: not locked; one thread at a time (the search engine's jobs, run one after another).
class SearchLibraryFiles
{
public:
    /// Brings the lists up to date for the notes folder `notesRoot` and the meetings `meetings`; says whether
    /// anything changed since the last complete update (always, for the first). Stops early when `stop` is
    /// requested: the lists are then not to be used, and the next update makes them whole again (and says that
    /// something changed, when it did).
    bool update(const QString& notesRoot, const QList<SavedMeeting>& meetings, bool recheckUnwatched,
        const std::stop_token& stop);

    const std::vector<SearchNoteFile>& notes() const { return m_notes; }
    const std::vector<SearchTranscriptFile>& transcripts() const { return m_transcripts; }

    /// Folders listed and transcripts looked at by the last update.
    int foldersListed() const { return m_foldersListed; }
    int transcriptsChecked() const { return m_transcriptsChecked; }
    /// Whether changes are watched at all.
    bool isWatching() const { return m_watch.isAvailable(); }

private:
    struct Entry
    {
        enum class Kind {
            note,
            noteLink, // a link to a regular file, counted as that file
            folder,
        };
        Kind kind = Kind::note;
        QString path;
        QString title; // of a note
        FileStamp stamp; // of a note
    };
    struct Listing
    {
        std::vector<Entry> entries;
        bool watched = false;
        bool dirty = false; // something changed in the folder since it was listed
        quint64 visited = 0; // the last update that reached it
    };
    struct Transcript
    {
        std::optional<FileStamp> stamp; // nothing: no readable regular file
        bool isLink = false;
        bool watched = false; // the meeting folder
        bool dirty = false;
        quint64 visited = 0;
    };

    /// Takes what the watch saw change since the last update, forgetting everything when it lost track or `root`
    /// is another folder; whether anything changed.
    bool takeChanges(const QString& root);
    /// Looks at the meeting's transcript again when it may have changed, and lists it when it is there.
    void checkTranscript(const SavedMeeting& meeting, bool recheckUnwatched);
    void visit(const QString& folder, bool recheckUnwatched, const std::stop_token& stop);
    static std::vector<Entry> list(const QString& folder);
    void forgetUnvisited();

    SearchFolderWatch m_watch;
    QString m_root;
    QHash<QString, Listing> m_listings; // by folder path, no trailing slash
    QHash<QString, Transcript> m_transcriptOf; // by meeting folder path
    QList<SavedMeeting> m_meetings; // as of the last complete update
    std::vector<SearchNoteFile> m_notes;
    std::vector<SearchTranscriptFile> m_transcripts;
    quint64 m_update = 0;
    bool m_complete = false; // the last update ran to its end
    bool m_changed = false; // found changes not yet reported by a complete update
    int m_unwatched = 0; // listings and meeting folders not watched, and links, as of the last complete update
    int m_foldersListed = 0;
    int m_transcriptsChecked = 0;
};
