#pragma once

#include <memory>
#include <optional>
#include <span>
#include <utility>

#include <QList>
#include <QString>

#include "Diarizer.h"
#include "Expected.h"

class DiarizationRingBuffer;

namespace diarization::detail
{

// The voice embeddings of a stream's audio: a windowed diarizer used only to find the voice heard longest in a
// stretch of samples. Both modes answer the merge engine's questions with it; the streaming mode also identifies
// its slots with it.
//
// Thread rule: a plain object; used by one thread at a time (the diarization manager's thread).
class EmbeddingExtractor
{
public:
    explicit EmbeddingExtractor(QString stream);

    /// Loads the extractor with the given models, or with models loaded here; a failure is logged and leaves
    /// none.
    void load(std::optional<diarizer::DiarizerModels> models);
    void release();
    bool isLoaded() const { return m_extractor != nullptr; }

    /// The embedding of the voice heard longest in `samples` (16 kHz), or an empty list when there is none.
    /// Only call it while loaded.
    Expected<QList<float>, diarizer::DiarizerError> dominantEmbedding(std::span<const float> samples);

    /// The embedding of the stream heard between `start` and `end` seconds (the span widened by embeddingSpan()),
    /// taken from `ring`; an empty list when there is no extractor, the span is not held or extraction fails.
    QList<float> embeddingOfSpan(const DiarizationRingBuffer& ring, double start, double end);

    /// The span embeddingOfSpan() uses: a short span is widened backwards to 10 s, not before 0.
    static std::pair<double, double> embeddingSpan(double start, double end);

private:
    const QString m_stream;
    std::unique_ptr<diarizer::WindowedDiarizer> m_extractor;
};

} // namespace diarization::detail
