/*
 * Joins recognised text with speaker turns and publishes the result as one list of rows. Each
 * input is stored and arms a short timer, whose merge pass gives each final text to the turn it
 * overlaps most, to a speaker with a similar voice, or after a timeout to the unresolved speaker.
 * Turns and attributed text share one list, which revisions relabel and from which the rows are
 * rebuilt at each publication. Voice embeddings are fetched asynchronously and picked up by a
 * later pass. flushUnattributed() settles what still waits, and reset() starts a new recording,
 * after which the diarization managers have to be registered again.
 */
#include "live/MergeEngine.h"

#include <algorithm>
#include <set>
#include <utility>

#include <QFutureWatcher>
#include <QUuid>

#include "base/Clock.h"
#include "base/Logging.h"
#include "diarization/DiarizationEmbeddingSource.h"
#include "voiceid/VoiceMatcher.h"

namespace
{

// Negative when the two are apart, with the gap as its size: 1 s to 3 s against 2.5 s to 4 s gives
// 0.5, while 1 s to 2 s against 4 s to 5 s gives -2.
double overlapOf(const ASRSegment& a, const TaggedSegment& d)
{
    return std::min(a.end, d.end) - std::max(a.start, d.start);
}

// Returns the bytes by value: the constData() taken from it in the log calls is valid only until
// the end of that statement and must not be kept.
QByteArray rawName(StreamType stream)
{
    return rawValue(stream).toUtf8();
}

} // namespace

MergeEngine::MergeEngine(Clock& clock, VoiceMatcher& voices, QObject* parent)
    : QObject(parent)
    , m_clock(clock)
    , m_voices(voices)
{
    // Single shot, so one input leads to one pass. The refinement timer is left repeating and runs
    // until it is stopped.
    m_mergeTimer.setSingleShot(true);
    connect(&m_mergeTimer, &QTimer::timeout, this, &MergeEngine::mergePass);
    connect(&m_refinementTimer, &QTimer::timeout, this, &MergeEngine::refinementPass);
}

MergeEngine::~MergeEngine() = default;

// ---- Inputs

void MergeEngine::add(const TaggedSegment& turn)
{
    storeTurn(turn);
    startMergeTimer();
}

// Stores all turns before the timer starts, so one pass sees the whole batch. An empty batch
// changes nothing and arms no pass.
void MergeEngine::addBatch(const QList<TaggedSegment>& turns)
{
    if (turns.isEmpty())
        return;
    for (const TaggedSegment& turn : turns)
        storeTurn(turn);
    startMergeTimer();
}

void MergeEngine::addASR(const ASRSegment& segment)
{
    if (segment.isFinal) {
        m_finalASRBuffer.append(segment);
        // The final text replaces the partial of its stream; if that stayed, the same words would
        // be shown twice. Each stream has one partial at most, the newest.
        m_livePartials.erase(segment.stream);
    } else {
        m_livePartials[segment.stream] = segment;
    }
    startMergeTimer();
}

void MergeEngine::registerDiarizationManager(DiarizationEmbeddingSource& manager, StreamType stream)
{
    // Only the address is kept, so the manager must outlive its entry, which lasts until reset()
    // or until another manager is registered for the stream.
    m_diarizationManagers[stream] = &manager;
}

void MergeEngine::storeTurn(const TaggedSegment& turn)
{
    TaggedSegment stored = turn;
    // The diarizer goes on using its own label after the engine has renamed a speaker, so each new
    // turn is moved to the current label before it is stored or counted.
    stored.speaker = m_registry.resolveRename(turn.speaker);
    m_diarizationSegments.append(stored);
    updateRegistry(stored.speaker, stored.stream, stored.embedding, stored.end - stored.start);
    // A turn with a voice can change who stands out as an enrolled voice's speaker; the merge pass the input arms
    // publishes it.
    if (!stored.embedding.isEmpty())
        nameEnrolledSpeakers();
}

// Applies a diarizer's second thoughts to what is already stored, turns and text rows alike.
// Revisions are taken in order, so where two cover the same segment the later one decides.
void MergeEngine::relabel(const QList<TaggedSegment>& revisions)
{
    int changed = 0;
    std::set<QString> revised; // the labels that lost or gained turns
    for (const TaggedSegment& revision : revisions) {
        const QString speaker = m_registry.resolveRename(revision.speaker);
        for (TaggedSegment& segment : m_diarizationSegments) {
            if (segment.stream != revision.stream || segment.speaker == speaker)
                continue;
            const double inside = std::min(segment.end, revision.end) - std::max(segment.start, revision.start);
            // More than half of the segment must lie inside the revision. For a segment from 10 s
            // to 12 s, a revision from 10.8 s has 1.2 s of it and relabels it; one from 11 s has
            // exactly half and does not. An empty segment never qualifies.
            if (!(2 * inside > segment.end - segment.start))
                continue;
            // The old label has to be noted before it is overwritten, as its profile loses this
            // segment's speech and voice.
            revised.insert(segment.speaker);
            revised.insert(speaker);
            segment.speaker = speaker;
            ++changed;
        }
    }
    // With nothing moved, the profiles and the published rows still hold, so no pass is armed.
    if (changed == 0)
        return;
    qCInfo(lcMergeEngine, "[MERGE] %d segment(s) given to other speakers after the diarizer's revision", changed);
    // The speech and voices of a revised label are those of the turns it holds now, so naming and merging compare
    // the speakers as revised; a label left without turns has no profile.
    for (const QString& label : revised)
        rebuildProfile(label);
    nameEnrolledSpeakers();
    startMergeTimer();
}

void MergeEngine::rebuildProfile(const QString& label)
{
    // The old profile goes first; otherwise the segments would be counted on top of what it
    // already held.
    m_registry.removeProfile(label);
    for (const TaggedSegment& segment : std::as_const(m_diarizationSegments)) {
        if (segment.speaker == label)
            updateRegistry(label, segment.stream, segment.embedding, segment.end - segment.start);
    }
}

void MergeEngine::startMergeTimer()
{
    // Restarting moves the single pending pass to 0.25 s after this input.
    m_mergeTimer.start(m_clock.timerInterval(kMergeInterval));
}

// ---- Speaker registry and voice check

float MergeEngine::effectiveThreshold(float given)
{
    // Zero or a negative value means no choice was made and selects the default.
    return given > 0 ? given : kDefaultEmbeddingMatchThreshold;
}

void MergeEngine::updateRegistry(
    const QString& speaker, StreamType stream, const QList<float>& embedding, double duration)
{
    m_registry.update(speaker, stream, embedding, duration);
}

std::optional<RegistryMatch> MergeEngine::matchRegistry(const QList<float>& embedding, StreamType stream) const
{
    return m_registry.match(embedding, stream, m_embeddingMatchThreshold);
}

// ---- Live merge pass

std::optional<MergeEngine::OverlapMatch> MergeEngine::bestOverlappingSegment(const ASRSegment& segment) const
{
    // Looks only at the same stream. An overlap equal to the minimum is enough, and the strict
    // comparison leaves the earlier entry in the list in place when two overlap equally.
    std::optional<qsizetype> best;
    double bestOverlap = 0;
    for (qsizetype i = 0; i < m_diarizationSegments.size(); ++i) {
        const TaggedSegment& candidate = m_diarizationSegments[i];
        if (candidate.stream != segment.stream)
            continue;
        const double overlap = overlapOf(segment, candidate);
        if (overlap >= kMinOverlapThreshold && (!best || overlap > bestOverlap)) {
            best = i;
            bestOverlap = overlap;
        }
    }
    if (!best)
        return std::nullopt;
    // Gives the position, for changing the stored segment, and a copy, for reading it. The
    // position holds while segments are only appended.
    return OverlapMatch { *best, m_diarizationSegments[*best] };
}

// The first text goes into the turn itself, which keeps the turn's own times. Any further text
// gets a segment of its own with the text's times and the same speaker.
void MergeEngine::attributeByOverlap(const ASRSegment& a, const OverlapMatch& match)
{
    // Refers to the copy in `match`, not to the list, so it stays valid when appendSegment() below
    // makes the list reallocate. `target` does not, and must not be used after that call.
    const TaggedSegment& d = match.segment;
    qCInfo(lcMergeEngine, "[MERGE] %s [%.1fs-%.1fs] → %s [%.1fs-%.1fs] overlap=%.2fs: \"%s\"",
        rawName(a.stream).constData(), a.start, a.end, qUtf8Printable(d.speaker), d.start, d.end,
        std::max(0.0, overlapOf(a, d)), qUtf8Printable(a.text));
    TaggedSegment& target = m_diarizationSegments[match.position];
    if (target.text.isEmpty()) {
        target.text = a.text;
        target.isFinal = true;
        target.wordTimings = a.wordTimings;
    } else {
        appendSegment(a, d.speaker, d.embedding);
    }
    // The text's duration is what gets counted here, together with the turn's embedding.
    updateRegistry(d.speaker, a.stream, d.embedding, a.end - a.start);
}

void MergeEngine::appendSegment(const ASRSegment& a, const QString& speaker, const QList<float>& embedding)
{
    // The new row joins the speaker turns, so later text can overlap it and a revision can relabel
    // it.
    m_diarizationSegments.append(TaggedSegment {
        QUuid::createUuid(), a.stream, speaker, a.start, a.end, a.text, embedding, true, a.wordTimings });
}

// Finds the segment that reaches furthest in time, which need not be the one added last. Returns a
// copy, or nothing for a stream without segments.
std::optional<TaggedSegment> MergeEngine::latestEndingSegment(StreamType stream) const
{
    const TaggedSegment* latest = nullptr;
    for (const TaggedSegment& segment : m_diarizationSegments) {
        if (segment.stream == stream && (!latest || segment.end > latest->end))
            latest = &segment;
    }
    return latest ? std::optional(*latest) : std::nullopt;
}

// Uses up the stored embedding whether or not it matches a speaker. After a miss, the text can ask
// for another extraction as long as it has attempts left.
std::optional<std::pair<RegistryMatch, QList<float>>> MergeEngine::takeEmbeddingMatch(const ASRSegment& a)
{
    const auto stored = m_completedEmbeddings.find(keyOf(a));
    if (stored == m_completedEmbeddings.end())
        return std::nullopt;
    // Moved out before the erase, which destroys the map entry that `stored` points to.
    const QList<float> embedding = std::move(stored->second);
    m_completedEmbeddings.erase(stored);
    const auto match = matchRegistry(embedding, a.stream);
    if (!match)
        return std::nullopt; // an embedding like nobody's is dropped
    return std::pair(*match, embedding);
}

// Handles the text left waiting by earlier passes first, then the final text that arrived since,
// and publishes in any case. It runs without yielding to the event loop, so no input can change
// the lists halfway.
void MergeEngine::mergePass()
{
    const QDateTime now = m_clock.now();

    QList<UnattributedEntry> stillWaiting;
    const QList<UnattributedEntry> waiting = m_unattributedASR;
    for (const UnattributedEntry& entry : waiting) {
        const ASRSegment& a = entry.asr;
        const double age = static_cast<double>(entry.addedAt.msecsTo(now)) / 1000.0;
        // A matching voice is tried before overlap. Both are tried on each pass, since turns and
        // embeddings may have arrived since the last one.
        if (const auto found = takeEmbeddingMatch(a)) {
            const auto& [match, embedding] = *found;
            qCInfo(lcMergeEngine, "[MERGE] %s [%.1fs-%.1fs] → '%s' (embedding similarity %.3f): \"%s\"",
                rawName(a.stream).constData(), a.start, a.end, qUtf8Printable(match.name), match.similarity,
                qUtf8Printable(a.text));
            appendSegment(a, match.name, embedding);
            updateRegistry(match.name, a.stream, embedding, a.end - a.start);
            continue;
        }
        if (const auto overlap = bestOverlappingSegment(a)) {
            attributeByOverlap(a, *overlap);
            continue;
        }
        // Short texts are not sent for extraction and can only be settled by overlap or the
        // timeout. The pending check keeps a text from being asked for twice at once.
        if (a.end - a.start >= kMinDurationForExtraction && !m_pendingExtractions.count(keyOf(a)))
            requestEmbedding(a);
        // The age is looked at only when a pass runs, so the timeout takes effect at the first
        // pass after the delay, not at the moment it ends.
        if (age < kPermanentTimeoutDelay) {
            stillWaiting.append(entry);
            continue;
        }
        qCCritical(lcMergeEngine, "[MERGE] %s [%.1fs-%.1fs] → 'Speaker-?' (timeout %.0fs): \"%s\"",
            rawName(a.stream).constData(), a.start, a.end, age, qUtf8Printable(a.text));
        appendSegment(a, unresolvedSpeaker(), {});
    }
    // Has to be assigned before the loop below, which appends newly unattributed text to this same
    // list.
    m_unattributedASR = stillWaiting;

    QList<ASRSegment> deferred;
    const QList<ASRSegment> arrived = std::exchange(m_finalASRBuffer, {});
    for (const ASRSegment& a : arrived) {
        // Counted afresh for each text, because text attributed earlier in this loop adds segments
        // as well.
        const auto sameStream = std::count_if(m_diarizationSegments.cbegin(), m_diarizationSegments.cend(),
            [&](const TaggedSegment& d) { return d.stream == a.stream; });
        if (sameStream == 0) {
            qCInfo(lcMergeEngine, "[MERGE] %s [%.1fs-%.1fs] DEFERRED (no diar segs yet): \"%s\"",
                rawName(a.stream).constData(), a.start, a.end, qUtf8Printable(a.text));
            // With no turn in the stream there is nothing to compare with. The text goes back into
            // the buffer instead of the waiting list, so its timeout has not started.
            deferred.append(a);
        } else if (const auto overlap = bestOverlappingSegment(a)) {
            attributeByOverlap(a, *overlap);
        } else if (m_mode == DiarizationMode::Streaming) {
            // Always has a value here, since the stream was just found to have at least one
            // segment. In streaming mode such text gets a speaker at once and does not wait for a
            // voice match.
            const QString speaker = latestEndingSegment(a.stream)->speaker;
            // Passes no embedding and leaves the registry alone: the speaker is only assumed from
            // the nearest turn, and a wrong guess would distort the profile.
            appendSegment(a, speaker, {});
            qCInfo(lcMergeEngine, "[MERGE] %s [%.1fs-%.1fs] → '%s' (streaming nearest): \"%s\"",
                rawName(a.stream).constData(), a.start, a.end, qUtf8Printable(speaker), qUtf8Printable(a.text));
        } else {
            m_unattributedASR.append(UnattributedEntry { a, now });
            if (a.end - a.start >= kMinDurationForExtraction)
                requestEmbedding(a);
            qCInfo(lcMergeEngine, "[MERGE] %s [%.1fs-%.1fs] UNATTRIBUTED (%lld diar segs): \"%s\"",
                rawName(a.stream).constData(), a.start, a.end, static_cast<long long>(sameStream),
                qUtf8Printable(a.text));
        }
    }
    // Inputs that arrived during the pass (none can: it never yields) would follow the deferred ones.
    m_finalASRBuffer = deferred + m_finalASRBuffer;

    publishMergedSegments();
}

// Starts one extraction for a text unless extraction is stopped, one is under way or the attempts
// are used up. The result arrives later in applyExtraction().
void MergeEngine::requestEmbedding(const ASRSegment& a)
{
    const ExtractionKey key = keyOf(a);
    if (m_extractionsStopped || m_pendingExtractions.count(key))
        return;
    int& attempts = m_extractionAttempts[key];
    if (attempts >= kMaxExtractionRetries)
        return;
    // Counted before the manager is looked up, so a stream without a manager uses up its attempts
    // too and the passes stop trying.
    attempts += 1;
    const auto managerEntry = m_diarizationManagers.find(a.stream);
    if (managerEntry == m_diarizationManagers.end() || !managerEntry->second)
        return;
    m_pendingExtractions.insert(key);

    // The watcher is the engine's child: if the engine goes first, the result is never applied.
    auto* watcher = new QFutureWatcher<QList<float>>(this);
    // Captured by value so that the result can be matched with the recording it was asked for;
    // reset() raises the member.
    const quint64 generation = m_generation;
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, a, generation] {
        const QFuture<QList<float>> future = watcher->future();
        // A cancelled or empty future is turned into an empty embedding, so it still clears the
        // pending mark and can be retried.
        const bool delivered = !future.isCanceled() && future.resultCount() > 0;
        applyExtraction(a, generation, delivered ? future.result() : QList<float>());
        watcher->deleteLater();
    });
    // Set after the connection is made, so a future that has already finished is still reported.
    watcher->setFuture(managerEntry->second->extractEmbedding(a.start, a.end));
}

void MergeEngine::applyExtraction(const ASRSegment& a, quint64 generation, const QList<float>& embedding)
{
    // Checked before the pending mark is cleared: after a reset the same key may belong to an
    // extraction of the new recording.
    if (generation != m_generation)
        return; // the recording it was asked for has been reset away
    const ExtractionKey key = keyOf(a);
    m_pendingExtractions.erase(key);
    if (!embedding.isEmpty()) {
        m_completedEmbeddings[key] = embedding;
    } else {
        const auto found = m_extractionAttempts.find(key);
        const int attempts = found == m_extractionAttempts.end() ? 0 : found->second;
        if (attempts >= kMaxExtractionRetries) {
            qCInfo(lcMergeEngine, "[MERGE] Embedding extraction failed after %d attempts for %s [%.1fs-%.1fs]",
                attempts, rawName(a.stream).constData(), a.start, a.end);
        } else {
            qCInfo(lcMergeEngine, "[MERGE] Embedding extraction empty for %s [%.1fs-%.1fs], will retry (%d/%d)",
                rawName(a.stream).constData(), a.start, a.end, attempts, kMaxExtractionRetries);
        }
    }
    // Needed after a failure too, as the pass is what asks for the next attempt.
    startMergeTimer();
}

// Joins neighbouring rows of one speaker. Only the last result is compared, so a row of another
// speaker or stream in between keeps two rows apart, and unresolved rows are never joined, as they
// may come from different people.
QList<TaggedSegment> MergeEngine::collapseAdjacentSegments(QList<TaggedSegment> segments)
{
    std::stable_sort(segments.begin(), segments.end(),
        [](const TaggedSegment& a, const TaggedSegment& b) { return a.start < b.start; });
    QList<TaggedSegment> result;
    result.reserve(segments.size());
    for (TaggedSegment& s : segments) {
        if (!result.isEmpty()) {
            TaggedSegment& r = result.last();
            if (r.speaker == s.speaker && r.stream == s.stream && r.speaker != unresolvedSpeaker()
                && s.start - r.end < kCollapseGap) {
                // Sorted by start, a row may still end inside the one before: 0 s to 5 s followed
                // by 1 s to 3 s must keep the end at 5 s. The gap is negative then and counts as
                // adjacent.
                r.end = std::max(r.end, s.end);
                if (!s.text.isEmpty())
                    r.text = r.text.isEmpty() ? s.text : r.text + u' ' + s.text;
                r.wordTimings.append(s.wordTimings);
                r.isFinal = s.isFinal;
                continue;
            }
        }
        result.append(std::move(s));
    }
    return result;
}

void MergeEngine::publishMergedSegments()
{
    // A copy, so that the shown names and the joining affect only the published rows. The stored
    // segments keep their labels, which the registry and later revisions go by.
    QList<TaggedSegment> named = m_diarizationSegments;
    if (!m_voiceNames.empty()) {
        for (TaggedSegment& segment : named)
            segment.speaker = shownSpeaker(segment.speaker);
    }
    // Runs after the naming, so two labels shown under one name can become one row.
    QList<TaggedSegment> rows = collapseAdjacentSegments(std::move(named));
    // These rows get a new identifier at each publication, as do the partials below, so their ids
    // cannot be used to follow a row from one list to the next.
    const auto unresolvedRow = [&](const ASRSegment& a) {
        rows.append(TaggedSegment {
            QUuid::createUuid(), a.stream, unresolvedSpeaker(), a.start, a.end, a.text, {}, true, a.wordTimings });
    };
    for (const UnattributedEntry& entry : m_unattributedASR)
        unresolvedRow(entry.asr);
    // Final text of a stream that has no speaker segment yet waits in the buffer; it is shown meanwhile too.
    for (const ASRSegment& a : m_finalASRBuffer)
        unresolvedRow(a);
    for (const auto& [stream, partial] : m_livePartials) {
        const auto latest = latestEndingSegment(stream);
        // A partial borrows the speaker of the stream's latest-ending segment as a guess; before
        // the first segment it shows "<stream>-..." instead.
        const QString speaker = latest ? shownSpeaker(latest->speaker) : rawValue(stream) + QStringLiteral("-...");
        rows.append(TaggedSegment {
            QUuid::createUuid(), stream, speaker, partial.start, partial.end, partial.text, {}, false, {} });
    }

    QList<TaggedSegment> finals;
    QList<TaggedSegment> volatiles;
    for (TaggedSegment& row : rows) {
        if (row.hasSubstantialContent())
            (row.isFinal ? finals : volatiles).append(std::move(row));
    }
    std::stable_sort(
        finals.begin(), finals.end(), [](const TaggedSegment& a, const TaggedSegment& b) { return a.start < b.start; });
    // Partials go by their end and stay behind all final rows, even where one started earlier than
    // the last final text.
    std::stable_sort(volatiles.begin(), volatiles.end(),
        [](const TaggedSegment& a, const TaggedSegment& b) { return a.end < b.end; });
    m_mergedSegments = finals + volatiles;
    emit mergedSegmentsChanged(m_mergedSegments);
}

// ---- Timers, flush and reset

void MergeEngine::startRefinementTimer()
{
    m_refinementTimer.start(m_clock.timerInterval(kRefinementInterval));
}

// Stops the passes but drops nothing: text still in the buffers waits for flushUnattributed() or
// reset().
void MergeEngine::stopTimers()
{
    m_mergeTimer.stop();
    m_refinementTimer.stop();
}

// Settles all text at the end of a recording, when no more turns or embeddings are to be waited
// for. Whatever neither a voice nor an overlap can place goes to the unresolved speaker without
// regard to its age.
void MergeEngine::flushUnattributed()
{
    // Set first, so that nothing run from here on can start an extraction; reset() lifts it.
    m_extractionsStopped = true;
    m_refinementTimer.stop();

    // Includes text deferred because its stream had no turn. Without an overlap it joins the
    // waiting list and is settled with the rest below.
    const QList<ASRSegment> buffered = std::exchange(m_finalASRBuffer, {});
    for (const ASRSegment& a : buffered) {
        if (const auto overlap = bestOverlappingSegment(a))
            attributeByOverlap(a, *overlap);
        else
            m_unattributedASR.append(UnattributedEntry { a, m_clock.now() });
    }

    // Runs before the last attempts, so they compare the text with the speakers as refined.
    refinementPass();

    const QList<UnattributedEntry> waiting = std::exchange(m_unattributedASR, {});
    for (const UnattributedEntry& entry : waiting) {
        const ASRSegment& a = entry.asr;
        if (const auto found = takeEmbeddingMatch(a)) {
            const auto& [match, embedding] = *found;
            qCInfo(lcMergeEngine, "[MERGE] %s [%.1fs-%.1fs] → '%s' (flush embedding %.3f): \"%s\"",
                rawName(a.stream).constData(), a.start, a.end, qUtf8Printable(match.name), match.similarity,
                qUtf8Printable(a.text));
            appendSegment(a, match.name, embedding); // the registry is not updated here
            continue;
        }
        if (const auto overlap = bestOverlappingSegment(a)) {
            attributeByOverlap(a, *overlap);
            continue;
        }
        qCInfo(lcMergeEngine, "[MERGE] %s [%.1fs-%.1fs] → 'Speaker-?' (flush): \"%s\"", rawName(a.stream).constData(),
            a.start, a.end, qUtf8Printable(a.text));
        appendSegment(a, unresolvedSpeaker(), {});
    }

    m_pendingExtractions.clear();
    m_extractionAttempts.clear();
    m_completedEmbeddings.clear();
    publishMergedSegments();
}

// Forgets the whole recording and takes over the choices for the next one. Listeners get an empty
// list at once, so no rows of the old recording stay on show.
void MergeEngine::reset(const Choices& choices)
{
    m_mergeTimer.stop();
    m_refinementTimer.stop();
    m_diarizationSegments.clear();
    m_finalASRBuffer.clear();
    m_unattributedASR.clear();
    m_pendingExtractions.clear();
    m_extractionAttempts.clear();
    m_extractionsStopped = false;
    m_completedEmbeddings.clear();
    m_livePartials.clear();
    m_mergedSegments.clear();
    emit mergedSegmentsChanged(m_mergedSegments);
    m_registry.clear();
    m_voiceNames.clear();
    m_diarizationManagers.clear();
    // Extractions still running cannot be recalled; the new number makes applyExtraction() ignore
    // their results.
    m_generation += 1;
    // The mode and the threshold hold for the whole recording: a choice changed meanwhile applies to the next one.
    m_mode = choices.mode;
    m_embeddingMatchThreshold = effectiveThreshold(choices.embeddingMatchThreshold);
}
