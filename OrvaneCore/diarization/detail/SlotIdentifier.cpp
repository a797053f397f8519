/*
 * Collects each slot's turns until there is enough speech to identify its voice, then queues the
 * audio as a task. hear() takes the samples from the ring at once and asks for a later unit, which
 * ends in runNext() and identify(). The resulting embedding is kept for the slot and delivered as
 * a voice sample. finishPending() runs the waiting tasks immediately, whereas clear() drops them
 * with all slot state.
 */
#include "diarization/detail/SlotIdentifier.h"

#include <algorithm>

#include <QUuid>

#include "base/Logging.h"
#include "diarization/DiarizationRingBuffer.h"
#include "diarization/detail/EmbeddingExtractor.h"
#include "diarization/detail/EngineValues.h"
#include "voiceid/VoiceMatcher.h"

namespace diarization::detail
{

SlotIdentifier::SlotIdentifier(
    StreamType stream, const VoiceMatcher& voices, EmbeddingExtractor& extractor, Later later, Deliver deliver)
    : m_stream(stream)
    , m_voices(voices)
    , m_extractor(extractor)
    , m_later(std::move(later))
    , m_deliver(std::move(deliver))
{ }

std::optional<std::pair<double, double>> SlotIdentifier::hear(const SlotTurn& turn, const DiarizationRingBuffer& ring)
{
    const int slot = turn.slot;
    if (m_identified.count(slot))
        return std::nullopt;
    m_speechSeconds[slot] += turn.turn.end - turn.turn.start;
    QList<TaggedSegment>& heard = m_heard[slot];
    heard.append(turn.turn);
    if (m_speechSeconds[slot] < minDurationForExtraction)
        return std::nullopt;

    // The span runs from the earliest start to the latest end, gaps included: turns at 5-6 s and
    // 8-10.5 s give 3.5 s of speech and a span of 5-10.5 s, widened to 2.75-12.75 s.
    double first = heard.first().start;
    double last = heard.first().end;
    for (const TaggedSegment& earlier : heard) {
        first = std::min(first, earlier.start);
        last = std::max(last, earlier.end);
    }
    const auto [start, end] = identificationSpan(first, last);
    auto samples = ring.samples(start, end);
    if (!samples) {
        qCInfo(lcDiarization).noquote() << QStringLiteral(
            "Streaming VoiceID: ring buffer doesn't cover [%1s-%2s] for slot %3")
                                               .arg(start, 0, 'f', 6)
                                               .arg(end, 0, 'f', 6)
                                               .arg(slot);
        // The slot is not marked yet, so its next turn tries again with the span recomputed.
        return std::nullopt;
    }
    // Marked when queued, not when identified, so turns arriving meanwhile queue no second task. A
    // failed or empty extraction is therefore not retried until clear().
    m_identified.insert(slot);
    m_tasks.push_back({ slot, std::move(*samples), turn.turn.speaker });
    // The unit captures this object, which must still exist when the unit runs.
    m_later([this] { runNext(); });
    return std::pair { start, end };
}

void SlotIdentifier::finishPending()
{
    while (!m_tasks.empty())
        runNext();
}

void SlotIdentifier::clear()
{
    m_speechSeconds.clear();
    m_identified.clear();
    m_slotEmbeddings.clear();
    m_heard.clear();
    m_tasks.clear();
}

void SlotIdentifier::runNext()
{
    // Units are not tied to particular tasks; each takes the oldest one. After finishPending() or
    // clear() a unit still queued may find nothing left.
    if (m_tasks.empty())
        return;
    Task task = std::move(m_tasks.front());
    m_tasks.pop_front();
    identify(task);
}

void SlotIdentifier::identify(const Task& task)
{
    if (!m_extractor.isLoaded())
        return;
    auto extracted = m_extractor.dominantEmbedding(task.samples);
    if (!extracted) {
        qCCritical(lcDiarization).noquote()
            << QStringLiteral("Streaming VoiceID: embedding extraction failed for slot %1: %2")
                   .arg(task.slot)
                   .arg(errorText(extracted.error()));
        return;
    }
    const QList<float>& embedding = extracted.value();
    if (embedding.isEmpty()) {
        qCInfo(lcDiarization).noquote()
            << QStringLiteral("Streaming VoiceID: no embedding extracted for slot %1").arg(task.slot);
        return;
    }
    m_slotEmbeddings[task.slot] = embedding;
    TaggedSegment sample;
    sample.id = QUuid::createUuid();
    sample.stream = m_stream;
    sample.speaker = task.label;
    sample.embedding = embedding;
    sample.isFinal = true;
    m_deliver({ sample });

    // The match is only logged here; the delivered sample keeps the slot's own label.
    const VoiceMatch match = m_voices.bestMatch(embedding);
    const QString similarity = QString::asprintf("%.3f", double(match.similarity));
    if (match.userID) {
        qCInfo(lcDiarization).noquote() << QStringLiteral("Streaming VoiceID: slot %1 → '%2' (similarity %3)")
                                               .arg(task.slot)
                                               .arg(*match.userID, similarity);
    } else {
        qCInfo(lcDiarization).noquote() << QStringLiteral(
            "Streaming VoiceID: slot %1 unrecognised (best similarity %2)")
                                               .arg(task.slot)
                                               .arg(similarity);
    }
}

std::pair<double, double> SlotIdentifier::identificationSpan(double start, double end)
{
    const double length = end - start;
    if (length >= 10.0)
        return { start, end };
    // Half of the missing length goes before the start: 20-24 s becomes 17-27 s. Near the
    // beginning, 1-4 s becomes 0-10 s, no longer centred but still 10 s long.
    const double from = std::max(0.0, start - (10.0 - length) / 2.0);
    return { from, from + 10.0 };
}

} // namespace diarization::detail
