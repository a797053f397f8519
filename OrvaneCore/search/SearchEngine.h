#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>

#include <QList>
#include <QObject>
#include <QString>
#include <QThreadPool>
#include <QTimer>

#include "FuzzyMatcher.h"
#include "base/SharedInstance.h"
#include "search/SearchIndex.h"
#include "search/SearchResult.h"

class Clock;
class DocumentManager;
class MeetingStore;
class SearchFileCache;

// The toolbar search over notes and transcript lines. A committed query scores every note and line of the library
// with the fuzzy matcher; at most 50 results come back, best first, each with a snippet and what it opens.
//
// What a search scores is the library as it is on disk when the search begins. The engine keeps the files it found
// and their contents, and watches the folders they lie in (SearchLibraryFiles, through inotify): every search first
// takes the changes the kernel has queued, so a file changed on disk before the search, by the app or by another
// program, is found by that very search, and only the folders in which something changed are listed again and only
// the files whose stamps changed are read again (SearchFileCache). On a library at rest a search touches no file.
// What no watch reports on (where inotify is missing or out of watches, and what a note link leads to) is looked at
// again when the app changed the library since the last check (the notes tree or the meetings changed, or
// filesWritten() was called, as the app does for every note it writes), or when the last check began
// kRecheckInterval or longer ago.
//
// Checking and scoring run on the engine's own background thread, never on the thread that commits, so a large
// library cannot freeze the window. The engine checks the library once in the background as soon as its thread's
// event loop runs, and again a moment after the notes tree or the meetings change, so that a search seldom has a
// file to read.
// Only the newest committed query counts: committing while a search runs stops that one at its next file or
// note, and its results are never published; queries committed meanwhile are folded into the newest.
//
// Thread rule: GUI thread (the thread the engine lives on); results arrive on it. The destructor stops a running
// search and waits for it (at most one file read), since the cache and the matcher go with the engine.
class SearchEngine : public QObject, public SharedInstance<SearchEngine>
{
    Q_OBJECT
    Q_PROPERTY(QList<SearchResult> results READ results NOTIFY resultsChanged)
    Q_PROPERTY(bool isIndexing READ isIndexing NOTIFY isIndexingChanged)

public:
    /// Searches the notes tree of `documents` and the meetings of `meetings`; all three outlive the engine.
    /// `clock` tells "now" to the file cache.
    SearchEngine(DocumentManager& documents, MeetingStore& meetings, Clock& clock, QObject* parent = nullptr);
    ~SearchEngine() override;

    /// The matcher's configuration: edit distance, acceptance at 0.3, the engine's own weights.
    static fuzzymatch::MatchConfig matchConfig();

    /// Commits a query: trims it; an empty one publishes no results at once; any other reads and scores the
    /// library in the background and publishes its results when done, unless a newer commit came first.
    void search(const QString& query);

    /// The results of the last published search, and the trimmed query they answer.
    const QList<SearchResult>& results() const { return m_results; }
    const QString& resultsQuery() const { return m_resultsQuery; }
    /// Whether a committed search is still being worked on.
    bool isIndexing() const { return m_running || m_pending.has_value(); }
    /// How far the read of the library under way (a search's or the background one a search waits for) has come:
    /// files read so far, of those it reads; 0 of 0 while it looks for them or when it reads none. Moves on with
    /// progressChanged() while a search is being worked on.
    int filesReadSoFar() const { return m_progress.read; }
    int filesToRead() const { return m_progress.toRead; }
    /// For tests, before any read runs (no search committed, isPreparing() false): `afterRead` is called on a
    /// reading thread after each file a read of the library reads, with the number it has read so far.
    void setAfterReadForTests(std::function<void(int read)> afterRead) { m_progress.afterRead = std::move(afterRead); }
    /// How often progressChanged() may come.
    static constexpr std::chrono::milliseconds kProgressInterval { 100 };

    /// Of the last finished search: files read from disk, and files whose contents it had kept (checked on disk
    /// unchanged, or not checked since the last check was recent).
    int lastFilesRead() const { return m_lastFilesRead; }
    int lastFilesReused() const { return m_lastFilesReused; }
    /// Of the last finished search: the folders of notes it listed (those in which something changed, and those
    /// no watch reports on when their check was due).
    int lastFoldersListed() const { return m_lastFoldersListed; }

    /// Whether a background read of the library is running or due.
    bool isPreparing() const { return m_preparing || m_prepareTimer.isActive(); }

    /// How long after a change of the notes tree or the meetings the library is read again in the background.
    static constexpr std::chrono::milliseconds kPrepareDelay { 1000 };
    /// A search looks again at what no watch reports on when the last check began this long ago or longer (on the
    /// clock's monotonic time): how long a file changed by another program may go unseen there.
    static constexpr std::chrono::milliseconds kRecheckInterval { 1000 };

    /// The app wrote a note or a transcript: the next search checks the disk first (what no watch reports on as well),
    /// so it finds what was written.
    void filesWritten();

signals:
    /// A search finished and its results were published (also for an empty query).
    void resultsChanged();
    void isIndexingChanged();
    /// filesReadSoFar() or filesToRead() moved on while a search is being worked on.
    void progressChanged();
    /// A background read of the library finished: every file it found is in the cache.
    void prepared();

private:
    struct Outcome
    {
        QList<SearchResult> results;
        int filesRead = 0;
        int filesReused = 0;
        int foldersListed = 0;
        bool checkStopped = false; // the search's check of the disk was stopped before it saw every file
    };
    struct Library;

    void start(const QString& query);
    /// Whether a search committed now must check the disk first.
    bool checkIsDue() const;
    /// A job that checks the disk is queued now.
    void checkBegins();
    void finished(const QString& query, bool stopped, const Outcome& outcome);
    void publish(const QString& query, QList<SearchResult> results);
    void setIndexing(bool before);
    void prepare();
    void reportProgress();

    DocumentManager& m_documents;
    MeetingStore& m_meetings;
    Clock& m_clock;
    const fuzzymatch::FuzzyMatcher m_matcher;
    std::unique_ptr<SearchFileCache> m_cache; // used by the running job only
    std::unique_ptr<Library> m_library; // used by the running job only
    bool m_checkDue = true; // the library changed since the last check began, or that check was stopped
    double m_lastCheck = 0; // when the last check began, in the clock's monotonic seconds
    QList<SearchResult> m_results;
    QString m_resultsQuery;
    bool m_running = false;
    std::optional<QString> m_pending; // the newest query committed while a search ran
    std::stop_source m_stop; // of the running search
    int m_lastFilesRead = 0;
    int m_lastFilesReused = 0;
    int m_lastFoldersListed = 0;
    QTimer m_prepareTimer; // starts the next background read
    bool m_preparing = false; // a background read runs
    bool m_prepareAgain = false; // something changed while it ran
    std::stop_source m_prepareStop; // of the running background read
    SearchReadProgress m_progress; // of the job running on the pool
    QTimer m_progressTimer; // runs while isIndexing()
    int m_reportedRead = -1;
    int m_reportedToRead = -1;
    /// One thread: searches run one after another, so the cache is never used by two at once.
    QThreadPool m_pool;
};
