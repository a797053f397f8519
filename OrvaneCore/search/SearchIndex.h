#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include "meetings/SavedMeeting.h"
#include "search/SearchFileCache.h"
#include "search/SearchLibraryFiles.h"
#include "search/SearchResult.h"

namespace fuzzymatch
{
class FuzzyMatcher;
class FuzzyQuery;
} // namespace fuzzymatch

/// How far a build of the index has read: the files it reads (known once it has found them all) and those read so
/// far. Written by the build's threads, read by any thread.
struct SearchReadProgress
{
    std::atomic<int> toRead { 0 };
    std::atomic<int> read { 0 };
    /// For tests: called on a reading thread after each file, with the number read so far (a test holds the read
    /// there). Set before the build starts.
    std::function<void(int read)> afterRead;
};

// What one search scores: every note file under the notes folder and every non-blank line of every meeting's
// transcript, read from disk (through the file cache) when the index is built from the files SearchLibraryFiles
// found. A value: built on one thread, then searched as often as its owner likes (the search engine keeps the last
// one until the library's files change).
//
// Thread rule: no Qt objects, no shared state beyond the cache it is built with; any one thread.
class SearchIndex
{
public:
    /// Searches return at most this many results.
    static constexpr qsizetype kMaxResults = 50;

    /// Reads the notes `notes` and the transcripts `transcripts` (through the cache), in their order. Files that
    /// cannot be read or are no valid note or transcript are skipped silently. Stops early, with the part read so
    /// far, when `stop` is requested. Counts what it reads in `progress` when given.
    static SearchIndex build(const std::vector<SearchNoteFile>& notes,
        const std::vector<SearchTranscriptFile>& transcripts, SearchFileCache& cache, std::stop_token stop,
        SearchReadProgress* progress = nullptr);

    /// The best results for `query` (trimmed first; empty gives none), at most kMaxResults, in result order.
    /// Gives an empty list when `stop` is requested before it is done.
    QList<SearchResult> search(
        const QString& query, const fuzzymatch::FuzzyMatcher& matcher, std::stop_token stop = {}) const;

    /// Result order: highest score first, where scores within 0.001 of the best of their run count as one and the
    /// later date comes first among them; full ties keep their order. A total order, so the outcome never depends
    /// on the order the sort compares in.
    static void order(QList<SearchResult>& results);

    qsizetype noteCount() const { return qsizetype(m_notes.size()); }
    qsizetype transcriptLineCount() const;

private:
    struct NoteEntry
    {
        QString path;
        QString title; // the file name without its extension
        QByteArray titleUtf8;
        std::shared_ptr<const NoteContent> content;
        QDateTime date;
    };
    struct MeetingEntry
    {
        SavedMeeting meeting;
        std::shared_ptr<const TranscriptContent> transcript;
    };
    struct Hit;
    class Floor;
    struct ScoringRun;
    class RunScorer;

    /// The notes, then the meetings, cut into runs of about the same number of texts to score.
    std::vector<ScoringRun> scoringRuns() const;
    /// Every note and line that may reach the results, in the order of the runs; none when `stop` was requested.
    std::optional<std::vector<Hit>> scoreAll(const fuzzymatch::FuzzyQuery& query, std::stop_token stop) const;
    /// The best of `hits`, at most kMaxResults, in result order.
    QList<SearchResult> resultsOf(const std::vector<Hit>& hits) const;
    SearchResult resultOf(const Hit& hit) const;

    std::vector<NoteEntry> m_notes;
    std::vector<MeetingEntry> m_meetings;
};
