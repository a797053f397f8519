#include "search/SearchIndex.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include <QDir>
#include <QFileInfo>

#include "FuzzyMatcher.h"
#include "search/SearchText.h"

namespace
{

constexpr QLatin1StringView kNoteExtension("blocknote");
constexpr QLatin1StringView kTranscriptFile("transcript.json");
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

SearchIndex SearchIndex::build(
    const QString& notesRoot, const QList<SavedMeeting>& meetings, SearchFileCache& cache, std::stop_token stop)
{
    SearchIndex index;
    if (!notesRoot.isEmpty())
        index.indexNotes(notesRoot, cache, stop);
    index.m_meetings.reserve(size_t(meetings.size()));
    for (const SavedMeeting& meeting : meetings) {
        if (stop.stop_requested())
            break;
        const QString path = QDir(meeting.folderPath()).filePath(kTranscriptFile);
        const auto stamp = FileStamp::of(path);
        if (!stamp)
            continue;
        auto transcript = cache.transcript(path, *stamp);
        if (transcript && !transcript->lines.empty())
            index.m_meetings.push_back({ meeting, std::move(transcript) });
    }
    return index;
}

void SearchIndex::indexNotes(const QString& folder, SearchFileCache& cache, const std::stop_token& stop)
{
    // Files and folders only, hidden ones left out: sockets, pipes and devices are never opened, so a pipe named
    // like a note cannot hold the search up.
    const QFileInfoList entries
        = QDir(folder).entryInfoList(QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QFileInfo& info : entries) {
        if (stop.stop_requested())
            return;
        if (info.isDir()) {
            // A link to a folder is not followed, so a link loop cannot recurse.
            if (!info.isSymLink())
                indexNotes(info.filePath(), cache, stop);
            continue;
        }
        if (info.suffix() != kNoteExtension)
            continue;
        const QString path = info.filePath();
        const auto stamp = FileStamp::of(path);
        if (!stamp)
            continue;
        auto content = cache.note(path, *stamp);
        if (!content)
            continue;
        const QString title = info.completeBaseName();
        m_notes.push_back({ path, title, title.toUtf8(), std::move(content), stamp->modified() });
    }
}

qsizetype SearchIndex::transcriptLineCount() const
{
    qsizetype count = 0;
    for (const MeetingEntry& entry : m_meetings)
        count += qsizetype(entry.transcript->lines.size());
    return count;
}

QList<SearchResult> SearchIndex::search(
    const QString& query, const fuzzymatch::FuzzyMatcher& matcher, std::stop_token stop) const
{
    const QString trimmed = query.trimmed();
    if (trimmed.isEmpty())
        return {};
    const QByteArray queryUtf8 = trimmed.toUtf8();
    const fuzzymatch::FuzzyQuery prepared = matcher.prepare(view(queryUtf8));
    fuzzymatch::ScoringBuffer buffer(64, 128);

    QList<SearchResult> results;
    for (const NoteEntry& note : m_notes) {
        if (stop.stop_requested())
            return {};
        double best = 0;
        const QByteArray* bestPiece = nullptr;
        if (const auto match = matcher.score(view(note.titleUtf8), prepared, buffer))
            best = match->score;
        for (const QByteArray& piece : note.content->pieces) {
            const auto match = matcher.score(view(piece), prepared, buffer);
            if (match && match->score > best) {
                best = match->score;
                bestPiece = &piece;
            }
        }
        if (!(best > 0))
            continue;
        const QString snippet = bestPiece
            ? SearchText::shortened(QString::fromUtf8(*bestPiece), SearchText::kNoteSnippetLength)
            : note.title;
        results.append({ QUuid::createUuid(), SearchResult::Kind::note(QUrl::fromLocalFile(note.path)), note.title,
            snippet, best, note.date });
    }
    for (const MeetingEntry& meeting : m_meetings) {
        if (stop.stop_requested())
            return {};
        for (const TranscriptLine& line : meeting.transcript->lines) {
            const auto match = matcher.score(view(line.searchText), prepared, buffer);
            if (!match)
                continue;
            results.append({ QUuid::createUuid(), SearchResult::Kind::transcript(meeting.meeting, line.id),
                meeting.meeting.displayName,
                line.speaker + QStringLiteral(": ")
                    + SearchText::shortened(line.text, SearchText::kTranscriptSnippetLength),
                match->score, meeting.meeting.date });
        }
    }
    order(results);
    if (results.size() > kMaxResults)
        results.resize(kMaxResults);
    return results;
}

void SearchIndex::order(QList<SearchResult>& results)
{
    // "Within 0.001 counts as equal" is no order by itself: 0.8000 ~ 0.8008 ~ 0.8016 but 0.8000 < 0.8016, and a
    // sort given such a comparison may answer anything. So: sort by score, cut the list into runs that lie within
    // the tolerance of their run's first (best) score, then sort by run and, within a run, by the later date.
    std::vector<qsizetype> byScore(size_t(results.size()));
    std::iota(byScore.begin(), byScore.end(), 0);
    std::stable_sort(byScore.begin(), byScore.end(),
        [&](qsizetype a, qsizetype b) { return scoresBefore(results[a].score, results[b].score); });

    std::vector<qsizetype> run(size_t(results.size()));
    qsizetype current = -1;
    double runBest = 0;
    for (const qsizetype i : byScore) {
        const double score = results[i].score;
        if (current < 0 || !(runBest - score <= kScoreTolerance)) {
            ++current;
            runBest = score;
        }
        run[size_t(i)] = current;
    }

    std::vector<qsizetype> order(size_t(results.size()));
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) {
        if (run[size_t(a)] != run[size_t(b)])
            return run[size_t(a)] < run[size_t(b)];
        return dateKey(results[a].date) > dateKey(results[b].date);
    });
    QList<SearchResult> sorted;
    sorted.reserve(results.size());
    for (const qsizetype i : order)
        sorted.append(std::move(results[i]));
    results = std::move(sorted);
}
