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
#include "search/SearchResult.h"

class Clock;
class DocumentManager;
class MeetingStore;
class SearchFileCache;

// The toolbar search over notes and transcript lines. Every committed query reads the notes folder and the
// meetings' transcripts again, so results always reflect the disk, and scores every note and line with the fuzzy
// matcher; at most 50 results come back, best first, each with a snippet and what it opens.
//
// Reading and scoring run on the engine's own background thread, never on the thread that commits, so a large
// library cannot freeze the window. Files unchanged since the last search are not read again (SearchFileCache).
// The engine reads the library once in the background as soon as its thread's event loop runs, and again (only
// what changed) a moment after the notes tree or the meetings change, so that a search seldom has a file to read.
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

    /// Of the last finished search: files read from disk and files the cache answered.
    int lastFilesRead() const { return m_lastFilesRead; }
    int lastFilesReused() const { return m_lastFilesReused; }

    /// Whether a background read of the library is running or due.
    bool isPreparing() const { return m_preparing || m_prepareTimer.isActive(); }

    /// How long after a change of the notes tree or the meetings the library is read again in the background.
    static constexpr std::chrono::milliseconds kPrepareDelay { 1000 };

signals:
    /// A search finished and its results were published (also for an empty query).
    void resultsChanged();
    void isIndexingChanged();
    /// A background read of the library finished: every file it found is in the cache.
    void prepared();

private:
    struct Outcome
    {
        QList<SearchResult> results;
        int filesRead = 0;
        int filesReused = 0;
    };

    void start(const QString& query);
    void finished(const QString& query, bool stopped, const Outcome& outcome);
    void publish(const QString& query, QList<SearchResult> results);
    void setIndexing(bool before);
    void prepare();

    DocumentManager& m_documents;
    MeetingStore& m_meetings;
    const fuzzymatch::FuzzyMatcher m_matcher;
    std::unique_ptr<SearchFileCache> m_cache; // used by the running job only
    QList<SearchResult> m_results;
    QString m_resultsQuery;
    bool m_running = false;
    std::optional<QString> m_pending; // the newest query committed while a search ran
    std::stop_source m_stop; // of the running search
    int m_lastFilesRead = 0;
    int m_lastFilesReused = 0;
    QTimer m_prepareTimer; // starts the next background read
    bool m_preparing = false; // a background read runs
    bool m_prepareAgain = false; // something changed while it ran
    std::stop_source m_prepareStop; // of the running background read
    /// One thread: searches run one after another, so the cache is never used by two at once.
    QThreadPool m_pool;
};
