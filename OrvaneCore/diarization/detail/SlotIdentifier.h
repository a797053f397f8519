#pragma once

#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include <QList>
#include <QString>

#include "diarization/detail/SlotTurn.h"
#include "transcript/StreamType.h"
#include "transcript/TaggedSegment.h"

class DiarizationRingBuffer;
class VoiceMatcher;

namespace diarization::detail
{

class EmbeddingExtractor;

// The voice identification of the streaming mode's slots. Once a slot has been heard for 3 s and the ring buffer
// still holds the span around its turns, its voice is extracted in a unit of its own, after the buffers already
// queued, and matched against the enrolled voices. Each slot is identified once per recording; its embedding then
// goes with its later turns, and a voice sample (a turn of no length carrying the embedding) lets the merge
// engine recognise the voice behind the label. The label itself never changes.
//
// Thread rule: a plain object; used by one thread at a time (the diarization manager's thread).
class SlotIdentifier
{
public:
    static constexpr double minDurationForExtraction = 3.0;

    /// Queues a unit on the identifier's thread behind those already queued.
    using Later = std::function<void(std::function<void()>)>;
    /// Hands a voice sample on to the merge engine.
    using Deliver = std::function<void(QList<TaggedSegment>)>;

    SlotIdentifier(
        StreamType stream, const VoiceMatcher& voices, EmbeddingExtractor& extractor, Later later, Deliver deliver);

    /// Counts one turn towards its slot's speech and, when the slot is due and `ring` holds its span, queues its
    /// identification. Answers the span queued, or nothing.
    std::optional<std::pair<double, double>> hear(const SlotTurn& turn, const DiarizationRingBuffer& ring);

    /// Runs every identification already queued, now.
    void finishPending();
    /// Forgets every slot and every identification not yet run.
    void clear();

    /// The embedding of each slot identified so far.
    const std::map<int, QList<float>>& slotEmbeddings() const { return m_slotEmbeddings; }

    /// The span of audio whose voice identifies a slot heard from `start` to `end`: widened to 10 s around its
    /// middle, not before 0.
    static std::pair<double, double> identificationSpan(double start, double end);

private:
    struct Task
    {
        int slot = 0;
        std::vector<float> samples;
        QString label;
    };

    void runNext();
    void identify(const Task& task);

    const StreamType m_stream;
    const VoiceMatcher& m_voices;
    EmbeddingExtractor& m_extractor;
    const Later m_later;
    const Deliver m_deliver;

    std::map<int, double> m_speechSeconds;
    std::set<int> m_identified;
    std::map<int, QList<float>> m_slotEmbeddings;
    std::map<int, QList<TaggedSegment>> m_heard;
    std::deque<Task> m_tasks; // identifications queued and not yet run, oldest first
};

} // namespace diarization::detail
