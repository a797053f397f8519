#include "search/SearchIndex.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <numeric>
#include <thread>

#include "FuzzyMatcher.h"
#include "search/SearchText.h"

namespace
{

// How many threads score a search, or read the files a check finds: the machine's, up to four.
const size_t kThreads = std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 4);
// A thread more reads files only for this many more to read: a few files are read at once on the job's own.
constexpr size_t kFilesPerReader = 16;
// Scores closer than this count as equal, and the later date decides.
constexpr double kScoreTolerance = 0.001;

// Higher first; a NaN (never made by the matcher) sorts after every number, so this stays a strict weak order.
bool scoresBefore(double a, double b)
{
    if (std::isnan(a))
        return false;
    if (std::isnan(b))
        return true;
    return a > b;
}

qint64 dateKey(const QDateTime& date)
{
    return date.isValid() ? date.toMSecsSinceEpoch() : std::numeric_limits<qint64>::min();
}

std::string_view view(const QByteArray& bytes)
{
    return std::string_view(bytes.constData(), size_t(bytes.size()));
}

} // namespace

SearchIndex SearchIndex::build(const std::vector<SearchNoteFile>& notes,
    const std::vector<SearchTranscriptFile>& transcripts, SearchFileCache& cache, std::stop_token stop,
    SearchReadProgress* progress)
{
    if (progress) {
        progress->toRead = 0;
        progress->read = 0;
    }
    // The files the cache does not hold are read on several threads (reading and folding a large library is most
    // of a first search's time); then the cache and the index take them in the files' order, on this thread.
    std::vector<std::shared_ptr<const NoteContent>> noteReads(notes.size());
    std::vector<std::shared_ptr<const TranscriptContent>> transcriptReads(transcripts.size());
    std::vector<size_t> toRead; // notes first, then transcripts after notes.size()
    for (size_t i = 0; i < notes.size(); ++i) {
        if (!cache.holds(notes[i].path, notes[i].stamp))
            toRead.push_back(i);
    }
    for (size_t i = 0; i < transcripts.size(); ++i) {
        if (!cache.holds(transcripts[i].path, transcripts[i].stamp))
            toRead.push_back(notes.size() + i);
    }
    if (progress)
        progress->toRead = int(toRead.size());
    std::atomic<size_t> next { 0 };
    const auto readFiles = [&] {
        for (size_t k = next++; k < toRead.size() && !stop.stop_requested(); k = next++) {
            const size_t i = toRead[k];
            if (i < notes.size())
                noteReads[i] = SearchFileCache::readNote(notes[i].path);
            else
                transcriptReads[i - notes.size()] = SearchFileCache::readTranscript(transcripts[i - notes.size()].path);
            if (progress) {
                const int read = ++progress->read;
                if (progress->afterRead)
                    progress->afterRead(read);
            }
        }
    };
    {
        std::vector<std::jthread> helpers;
        const size_t threads = std::min<size_t>(kThreads, toRead.size() / kFilesPerReader + 1);
        for (size_t t = 1; t < threads; ++t)
            helpers.emplace_back(readFiles);
        readFiles();
    }
    if (stop.stop_requested())
        return {};

    SearchIndex index;
    index.m_notes.reserve(notes.size());
    for (size_t i = 0; i < notes.size(); ++i) {
        const SearchNoteFile& file = notes[i];
        auto content = cache.note(file.path, file.stamp, std::move(noteReads[i]));
        if (!content)
            continue;
        index.m_notes.push_back(
            { file.path, file.title, file.title.toUtf8(), std::move(content), file.stamp.modified() });
    }
    index.m_meetings.reserve(transcripts.size());
    for (size_t i = 0; i < transcripts.size(); ++i) {
        const SearchTranscriptFile& file = transcripts[i];
        auto transcript = cache.transcript(file.path, file.stamp, std::move(transcriptReads[i]));
        if (transcript && !transcript->lines.empty())
            index.m_meetings.push_back({ file.meeting, std::move(transcript) });
    }
    return index;
}

qsizetype SearchIndex::transcriptLineCount() const
{
    qsizetype count = 0;
    for (const MeetingEntry& entry : m_meetings)
        count += qsizetype(entry.transcript->lines.size());
    return count;
}

namespace
{

// The result order of `count` items by their scores and dates, as positions into them.
template <typename Score, typename Date> std::vector<qsizetype> orderOf(qsizetype count, Score score, Date date)
{
    // "Within 0.001 counts as equal" is no order by itself: 0.8000 ~ 0.8008 ~ 0.8016 but 0.8000 < 0.8016, and a
    // sort given such a comparison may answer anything. So: sort by score, cut the list into runs that lie within
    // the tolerance of their run's first (best) score, then sort by run and, within a run, by the later date.
    std::vector<qsizetype> byScore(static_cast<size_t>(count));
    std::iota(byScore.begin(), byScore.end(), 0);
    std::stable_sort(
        byScore.begin(), byScore.end(), [&](qsizetype a, qsizetype b) { return scoresBefore(score(a), score(b)); });

    std::vector<qsizetype> run(static_cast<size_t>(count));
    qsizetype current = -1;
    double runBest = 0;
    for (const qsizetype i : byScore) {
        const double s = score(i);
        if (current < 0 || !(runBest - s <= kScoreTolerance)) {
            ++current;
            runBest = s;
        }
        run[size_t(i)] = current;
    }

    std::vector<qsizetype> order(static_cast<size_t>(count));
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) {
        if (run[size_t(a)] != run[size_t(b)])
            return run[size_t(a)] < run[size_t(b)];
        return date(a) > date(b);
    });
    return order;
}

} // namespace

// One scored note or line, before it becomes a result: only the best ones are ever made into results.
struct SearchIndex::Hit
{
    double score = 0;
    qint64 date = 0;
    qsizetype note = -1; // index into the notes, or -1 for a transcript line
    qsizetype piece = -1; // note: the best piece, or -1 when the title scored best
    qsizetype meeting = -1;
    size_t line = 0; // of the meeting's transcript
};

// The lowest score that can still reach the result list. Every result outside the list is worse than the list's
// last score by more than the tolerance, so anything scoring below "the kMaxResults-th best so far, less twice
// the tolerance" can be left unscored: it would be cut anyway, and it changes nothing in the order of those
// above it (a run depends only on the scores above it).
class SearchIndex::Floor
{
public:
    double value() const
    {
        if (qsizetype(m_best.size()) < kMaxResults)
            return -std::numeric_limits<double>::infinity();
        return m_best.front() - 2 * kScoreTolerance;
    }
    void offer(double score)
    {
        if (qsizetype(m_best.size()) < kMaxResults) {
            m_best.push_back(score);
            std::push_heap(m_best.begin(), m_best.end(), std::greater<>());
        } else if (score > m_best.front()) {
            std::pop_heap(m_best.begin(), m_best.end(), std::greater<>());
            m_best.back() = score;
            std::push_heap(m_best.begin(), m_best.end(), std::greater<>());
        }
    }

private:
    std::vector<double> m_best; // a min-heap of the best scores so far
};

// The notes or the meetings of one part of a search, scored on one thread.
struct SearchIndex::ScoringRun
{
    bool notes = true;
    qsizetype begin = 0;
    qsizetype end = 0;
};

// What one of a search's threads scores with: its ranker, and its own floor, shared with the other threads as the
// highest floor of them all.
class SearchIndex::RunScorer
{
public:
    RunScorer(const SearchIndex& index, const fuzzymatch::FuzzyQuery& query, std::atomic<double>& sharedFloor)
        : m_index(index)
        , m_ranker(query, m_buffer)
        , m_sharedFloor(sharedFloor)
    { }

    // The note's best score, from its title or its best piece, when it has any.
    void scoreNote(qsizetype i, std::vector<Hit>& hits)
    {
        const NoteEntry& note = m_index.m_notes[size_t(i)];
        // Only a piece that beats the best so far replaces it (the first of equal scores stays).
        double best = 0;
        qsizetype bestPiece = -1;
        if (const auto match = m_ranker.scoreAbove(view(note.titleUtf8), floor()))
            best = match->score;
        const PreparedTexts& pieces = note.content->pieces;
        for (size_t p = 0; p < pieces.size(); ++p) {
            const auto match = m_ranker.scoreAbove(pieces.candidate(p), std::max(best, floor()));
            if (match && match->score > best) {
                best = match->score;
                bestPiece = qsizetype(p);
            }
        }
        if (!(best > 0))
            return;
        hits.push_back({ best, dateKey(note.date), i, bestPiece, -1, 0 });
        offer(best);
    }

    // Each line of the meeting's transcript that scores above the floor.
    void scoreMeeting(qsizetype i, std::vector<Hit>& hits)
    {
        const MeetingEntry& meeting = m_index.m_meetings[size_t(i)];
        const qint64 date = dateKey(meeting.meeting.date);
        const PreparedTexts& texts = meeting.transcript->searchTexts;
        for (size_t l = 0; l < texts.size(); ++l) {
            const auto match = m_ranker.scoreAbove(texts.candidate(l), floor());
            if (!match)
                continue;
            hits.push_back({ match->score, date, -1, -1, i, l });
            offer(match->score);
        }
    }

private:
    double floor() const { return std::max(m_floor.value(), m_sharedFloor.load(std::memory_order_relaxed)); }

    void offer(double score)
    {
        m_floor.offer(score);
        const double value = m_floor.value();
        double shared = m_sharedFloor.load(std::memory_order_relaxed);
        while (value > shared && !m_sharedFloor.compare_exchange_weak(shared, value, std::memory_order_relaxed)) { }
    }

    const SearchIndex& m_index;
    fuzzymatch::ScoringBuffer m_buffer { 64, 128 };
    // Scores exactly as FuzzyMatcher::score does, but may skip a candidate that cannot beat a given score.
    fuzzymatch::detail::Ranker m_ranker;
    Floor m_floor;
    std::atomic<double>& m_sharedFloor;
};

QList<SearchResult> SearchIndex::search(
    const QString& query, const fuzzymatch::FuzzyMatcher& matcher, std::stop_token stop) const
{
    const QString trimmed = query.trimmed();
    if (trimmed.isEmpty())
        return {};
    const QByteArray queryUtf8 = trimmed.toUtf8();
    const std::optional<std::vector<Hit>> hits = scoreAll(matcher.prepare(view(queryUtf8)), stop);
    if (!hits)
        return {};
    return resultsOf(*hits);
}

std::vector<SearchIndex::ScoringRun> SearchIndex::scoringRuns() const
{
    size_t total = 0;
    for (const NoteEntry& note : m_notes)
        total += note.content->pieces.size() + 1;
    for (const MeetingEntry& meeting : m_meetings)
        total += meeting.transcript->searchTexts.size();
    const size_t perRun = std::max<size_t>(total / (kThreads * 8), 256);
    std::vector<ScoringRun> runs;
    const auto cut = [&](bool notes, qsizetype count, auto textsOf) {
        qsizetype begin = 0;
        size_t texts = 0;
        for (qsizetype i = 0; i < count; ++i) {
            texts += textsOf(i);
            if (texts >= perRun || i + 1 == count) {
                runs.push_back({ notes, begin, i + 1 });
                begin = i + 1;
                texts = 0;
            }
        }
    };
    cut(true, qsizetype(m_notes.size()), [&](qsizetype i) { return m_notes[size_t(i)].content->pieces.size() + 1; });
    cut(false, qsizetype(m_meetings.size()),
        [&](qsizetype i) { return m_meetings[size_t(i)].transcript->searchTexts.size(); });
    return runs;
}

std::optional<std::vector<SearchIndex::Hit>> SearchIndex::scoreAll(
    const fuzzymatch::FuzzyQuery& query, std::stop_token stop) const
{
    // The notes, then the meetings, cut into runs of about the same number of texts, scored on a few threads.
    // Each run keeps its own hits and floor. The floor of any run, and so the highest of them (shared between
    // the runs), lies at or below the floor a single pass over everything ends with, so a run leaves unscored
    // only what a single pass would have cut as well; its hits, put back in their runs' order, are ordered and
    // cut exactly as a single pass's would be.
    const std::vector<ScoringRun> runs = scoringRuns();
    std::vector<std::vector<Hit>> found(runs.size());
    std::atomic<size_t> nextRun { 0 };
    std::atomic<double> sharedFloor { -std::numeric_limits<double>::infinity() };
    std::atomic<bool> stopped { false };
    const auto scoreRuns = [&] {
        RunScorer scorer(*this, query, sharedFloor);
        for (size_t r = nextRun++; r < runs.size(); r = nextRun++) {
            const ScoringRun& run = runs[r];
            for (qsizetype i = run.begin; i < run.end; ++i) {
                if (stop.stop_requested()) {
                    stopped = true;
                    return;
                }
                if (run.notes)
                    scorer.scoreNote(i, found[r]);
                else
                    scorer.scoreMeeting(i, found[r]);
            }
        }
    };
    {
        std::vector<std::jthread> helpers;
        const size_t threads = std::min<size_t>(kThreads, runs.size());
        for (size_t t = 1; t < threads; ++t)
            helpers.emplace_back(scoreRuns);
        scoreRuns();
    }
    if (stopped)
        return std::nullopt;
    std::vector<Hit> hits;
    for (std::vector<Hit>& part : found)
        hits.insert(hits.end(), part.begin(), part.end());
    return hits;
}

QList<SearchResult> SearchIndex::resultsOf(const std::vector<Hit>& hits) const
{
    const std::vector<qsizetype> order = orderOf(
        qsizetype(hits.size()), [&](qsizetype i) { return hits[size_t(i)].score; },
        [&](qsizetype i) { return hits[size_t(i)].date; });
    QList<SearchResult> results;
    results.reserve(std::min(kMaxResults, qsizetype(order.size())));
    for (const qsizetype i : order) {
        if (results.size() == kMaxResults)
            break;
        results.append(resultOf(hits[size_t(i)]));
    }
    return results;
}

SearchResult SearchIndex::resultOf(const Hit& hit) const
{
    if (hit.note >= 0) {
        const NoteEntry& note = m_notes[size_t(hit.note)];
        const QString snippet = hit.piece >= 0
            ? SearchText::shortened(
                QString::fromUtf8(note.content->pieces.text(size_t(hit.piece))), SearchText::kNoteSnippetLength)
            : note.title;
        return { QUuid::createUuid(), SearchResult::Kind::note(QUrl::fromLocalFile(note.path)), note.title, snippet,
            hit.score, note.date };
    }
    const MeetingEntry& entry = m_meetings[size_t(hit.meeting)];
    const SavedMeeting& meeting = entry.meeting;
    const TranscriptContent& transcript = *entry.transcript;
    return { QUuid::createUuid(), SearchResult::Kind::transcript(meeting, transcript.lines[hit.line].id),
        meeting.displayName,
        transcript.speaker(hit.line) + QStringLiteral(": ")
            + SearchText::shortened(transcript.text(hit.line), SearchText::kTranscriptSnippetLength),
        hit.score, meeting.date };
}

void SearchIndex::order(QList<SearchResult>& results)
{
    const std::vector<qsizetype> order = orderOf(
        results.size(), [&](qsizetype i) { return results[i].score; },
        [&](qsizetype i) { return dateKey(results[i].date); });
    QList<SearchResult> sorted;
    sorted.reserve(results.size());
    for (const qsizetype i : order)
        sorted.append(std::move(results[i]));
    results = std::move(sorted);
}
