#include "search/SearchEngine.h"

#include <utility>

#include <QFutureWatcher>
#include <QtConcurrent>

#include "base/Clock.h"
#include "base/Logging.h"
#include "meetings/MeetingStore.h"
#include "notes/DocumentManager.h"
#include "search/SearchFileCache.h"
#include "search/SearchIndex.h"
#include "search/SearchLibraryFiles.h"

// The library's files as last found on disk, and the index built of them.
struct SearchEngine::Library
{
    SearchLibraryFiles files;
    std::optional<SearchIndex> index;
    int indexedFiles = 0; // every file the index was built of
    bool changed = false; // the files changed since the index was built
    // Of the last complete check: files read, files whose contents were kept, folders listed.
    int filesRead = 0;
    int filesReused = 0;
    int foldersListed = 0;

    // Brings the files up to date (SearchLibraryFiles), and the index when they changed, unless `stop` came first;
    // says whether it did. `recheckUnwatched`: look again at what no watch reports.
    bool check(const QString& notesRoot, const QList<SavedMeeting>& meetings, bool recheckUnwatched,
        SearchFileCache& cache, const std::stop_token& stop, SearchReadProgress& progress)
    {
        changed = files.update(notesRoot, meetings, recheckUnwatched, stop) || changed;
        const int listed = files.foldersListed();
        if (stop.stop_requested())
            return false;
        if (index && !changed) {
            filesRead = 0;
            filesReused = indexedFiles;
            foldersListed = listed;
            return true;
        }
        cache.beginPass();
        SearchIndex found = SearchIndex::build(files.notes(), files.transcripts(), cache, stop, &progress);
        const bool complete = !stop.stop_requested();
        cache.endPass(complete);
        // Read no more: a search that reads nothing (or waits for the next read) shows no count.
        progress.toRead = 0;
        progress.read = 0;
        if (!complete)
            return false;
        index = std::move(found);
        changed = false;
        filesRead = cache.filesRead();
        filesReused = cache.filesReused();
        indexedFiles = filesRead + filesReused;
        foldersListed = listed;
        return true;
    }
};

SearchEngine::SearchEngine(DocumentManager& documents, MeetingStore& meetings, Clock& clock, QObject* parent)
    : QObject(parent)
    , m_documents(documents)
    , m_meetings(meetings)
    , m_clock(clock)
    , m_matcher(matchConfig())
    , m_cache(std::make_unique<SearchFileCache>(clock))
    , m_library(std::make_unique<Library>())
{
    m_pool.setMaxThreadCount(1);
    m_pool.setObjectName(QStringLiteral("app.orvane.Orvane.search"));
    m_progressTimer.setInterval(kProgressInterval);
    connect(&m_progressTimer, &QTimer::timeout, this, &SearchEngine::reportProgress);
    m_prepareTimer.setSingleShot(true);
    connect(&m_prepareTimer, &QTimer::timeout, this, &SearchEngine::prepare);
    // The first read as soon as the event loop runs; after a change, once the changes have settled.
    m_prepareTimer.start(0);
    const auto changed = [this] {
        m_checkDue = true;
        m_prepareTimer.start(kPrepareDelay);
    };
    connect(&documents, &DocumentManager::fileTreeChanged, this, changed);
    connect(&documents, &DocumentManager::rootFolderChanged, this, changed);
    connect(&meetings, &MeetingStore::meetingsChanged, this, changed);
    connect(&meetings, &MeetingStore::transcriptWritten, this, &SearchEngine::filesWritten);
}

SearchEngine::~SearchEngine()
{
    m_prepareStop.request_stop();
    m_stop.request_stop();
    m_pool.waitForDone();
}

fuzzymatch::MatchConfig SearchEngine::matchConfig()
{
    fuzzymatch::EditDistanceConfig config;
    config.maxEditDistance = 3;
    config.longQueryMaxEditDistance = 3;
    config.longQueryThreshold = 13;
    config.prefixWeight = 2.0;
    config.substringWeight = 1.0;
    config.wordBoundaryBonus = 0.1;
    config.consecutiveBonus = 0.05;
    config.gapPenalty = fuzzymatch::GapPenalty::affine(0.03, 0.005);
    config.firstMatchBonus = 0.15;
    config.firstMatchBonusRange = 10;
    config.lengthPenalty = 0.003;
    config.acronymWeight = 1.0;
    return fuzzymatch::MatchConfig { 0.3, fuzzymatch::MatchingAlgorithm::editDistance(config) };
}

void SearchEngine::filesWritten()
{
    m_checkDue = true;
}

bool SearchEngine::checkIsDue() const
{
    return m_checkDue
        || m_clock.monotonicSeconds() - m_lastCheck >= std::chrono::duration<double>(kRecheckInterval).count();
}

void SearchEngine::checkBegins()
{
    // Whatever changes from here on may come after the check passed its file: it makes the next check due.
    m_checkDue = false;
    m_lastCheck = m_clock.monotonicSeconds();
}

void SearchEngine::search(const QString& query)
{
    const QString trimmed = query.trimmed();
    const bool before = isIndexing();
    if (m_running)
        m_stop.request_stop();
    if (trimmed.isEmpty()) {
        m_pending.reset();
        setIndexing(before);
        publish(trimmed, {});
        return;
    }
    if (m_running)
        m_pending = trimmed;
    else
        start(trimmed);
    setIndexing(before);
}

void SearchEngine::start(const QString& query)
{
    m_running = true;
    m_stop = std::stop_source();
    const std::stop_token stop = m_stop.get_token();
    // What the job needs of the GUI thread's objects is copied here; the job touches nothing else of theirs.
    const QString notesRoot = m_documents.rootFolder();
    const QList<SavedMeeting> meetings = m_meetings.meetings();
    SearchFileCache& cache = *m_cache;
    Library& library = *m_library;
    SearchReadProgress& progress = m_progress;
    const fuzzymatch::FuzzyMatcher& matcher = m_matcher;
    const bool recheck = checkIsDue();
    if (recheck)
        checkBegins();

    auto* watcher = new QFutureWatcher<Outcome>(this);
    connect(watcher, &QFutureWatcher<Outcome>::finished, this, [this, watcher, query, stop]() {
        watcher->deleteLater();
        finished(query, stop.stop_requested(), watcher->result());
    });
    watcher->setFuture(QtConcurrent::run(
        &m_pool, [notesRoot, meetings, &cache, &library, &progress, &matcher, query, stop, recheck]() {
            Outcome outcome;
            // What changed on disk since the last search is seen first; a check stopped early left the index as it
            // was, and made the next one due.
            if (!library.check(notesRoot, meetings, recheck, cache, stop, progress)) {
                outcome.checkStopped = true;
                return outcome;
            }
            outcome.filesRead = library.filesRead;
            outcome.filesReused = library.filesReused;
            outcome.foldersListed = library.foldersListed;
            outcome.results = library.index->search(query, matcher, stop);
            return outcome;
        }));
}

void SearchEngine::prepare()
{
    if (m_preparing) {
        m_prepareAgain = true;
        return;
    }
    m_preparing = true;
    m_prepareStop = std::stop_source();
    const std::stop_token stop = m_prepareStop.get_token();
    const QString notesRoot = m_documents.rootFolder();
    const QList<SavedMeeting> meetings = m_meetings.meetings();
    SearchFileCache& cache = *m_cache;
    Library& library = *m_library;
    SearchReadProgress& progress = m_progress;
    checkBegins();
    // On the searches' own thread, so the cache is never used by two jobs at once; a search committed meanwhile
    // runs next and finds what this one read.
    auto* watcher = new QFutureWatcher<void>(this);
    connect(watcher, &QFutureWatcher<void>::finished, this, [this, watcher]() {
        watcher->deleteLater();
        m_preparing = false;
        qCInfo(lcSearch).nospace() << "Search has read the library: " << m_library->indexedFiles << " files, "
                                   << m_library->filesRead << " of them read again";
        emit prepared();
        if (std::exchange(m_prepareAgain, false))
            prepare();
    });
    watcher->setFuture(QtConcurrent::run(&m_pool, [notesRoot, meetings, &cache, &library, &progress, stop]() {
        static_cast<void>(library.check(notesRoot, meetings, true, cache, stop, progress));
    }));
}

void SearchEngine::finished(const QString& query, bool stopped, const Outcome& outcome)
{
    const bool before = isIndexing();
    m_running = false;
    if (outcome.checkStopped)
        m_checkDue = true;
    m_lastFilesRead = outcome.filesRead;
    m_lastFilesReused = outcome.filesReused;
    m_lastFoldersListed = outcome.foldersListed;
    if (m_pending) {
        start(*std::exchange(m_pending, std::nullopt));
    } else if (!stopped) {
        setIndexing(before);
        publish(query, outcome.results);
        return;
    }
    setIndexing(before);
}

void SearchEngine::publish(const QString& query, QList<SearchResult> results)
{
    m_results = std::move(results);
    m_resultsQuery = query;
    emit resultsChanged();
}

void SearchEngine::setIndexing(bool before)
{
    const bool now = isIndexing();
    if (now == before)
        return;
    // The progress of a read is told only while a search waits for it.
    if (now) {
        m_reportedRead = filesReadSoFar();
        m_reportedToRead = filesToRead();
        m_progressTimer.start();
    } else {
        m_progressTimer.stop();
    }
    emit isIndexingChanged();
}

void SearchEngine::reportProgress()
{
    const int read = filesReadSoFar();
    const int toRead = filesToRead();
    if (read == m_reportedRead && toRead == m_reportedToRead)
        return;
    m_reportedRead = read;
    m_reportedToRead = toRead;
    emit progressChanged();
}
