#pragma once

#include <map>
#include <memory>
#include <optional>

#include <QList>
#include <QString>

#include "Diarizer.h"
#include "diarization/DiarizationRingBuffer.h"
#include "diarization/detail/DiarizationWorker.h"
#include "diarization/detail/EmbeddingExtractor.h"
#include "diarization/detail/SlotIdentifier.h"
#include "diarization/detail/SlotTurn.h"

class VoiceMatcher;

namespace diarization::detail
{

// The streaming mode: every buffer goes to the engine's streaming diarizer, whose slot activities become turns
// labelled "<stream>-Speaker<slot + 1>" that reach the merge engine one by one. When voices are enrolled, each
// slot's voice is identified once enough of it has been heard (SlotIdentifier).
//
// Thread rule: as DiarizationWorker.
class StreamingWorker final : public DiarizationWorker
{
public:
    StreamingWorker(WorkerContext context, const VoiceMatcher& voices);

    std::function<PrewarmResult()> prewarmWork(PipelineResources* resources) override;
    void activate(const WorkerActivation& activation) override;
    void process(const std::vector<float>& samples, double startTime) override;
    void deactivate() override;
    QList<float> extractEmbedding(double start, double end) override;

    /// The turns of one streaming chunk: per slot, each run of frames with probability above 0.5 that lasts at
    /// least 0.3 s, sorted by start (slot order among equal starts). `embeddings` gives each slot's embedding.
    static QList<SlotTurn> slotTurns(const diarizer::ChunkResult& chunk, StreamType streamType,
        float frameDurationSeconds, const std::map<int, QList<float>>& embeddings);
    /// The chunk's revisions as the merge engine takes them: per revision, its span with the slot's label.
    static QList<TaggedSegment> revisionSpans(
        const diarizer::ChunkResult& chunk, StreamType streamType, float frameDurationSeconds);

private:
    PrewarmResult prewarm(
        std::unique_ptr<diarizer::StreamingDiarizer> prepared, std::optional<diarizer::StreamingDiarizerModels> models);

    const WorkerContext m_context;
    const VoiceMatcher& m_voices;
    const QString m_stream;

    std::unique_ptr<diarizer::StreamingDiarizer> m_diarizer;
    float m_frameDurationSeconds = 0.08f;
    DiarizationRingBuffer m_audioRingBuffer;
    EmbeddingExtractor m_embeddingExtractor;
    SlotIdentifier m_slots;
};

} // namespace diarization::detail
