/*
 * Turns a stretch of stream audio into one voice embedding by diarizing it and choosing the
 * speaker with the most talk time. embeddingOfSpan() checks that an extractor is loaded, widens
 * the span, gets its samples from the ring and goes through dominantEmbedding(), answering every
 * failure with a log line and an empty list. dominantEmbedding() uses the extractor unchecked and
 * passes errors on, so its callers must look at isLoaded() first.
 */
#include "diarization/detail/EmbeddingExtractor.h"

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "SampleRate.h"
#include "base/Logging.h"
#include "diarization/DiarizationRingBuffer.h"
#include "diarization/detail/EngineValues.h"
#include "pipeline/LiveDiarizerSettings.h"

namespace diarization::detail
{

namespace
{

// The embedding of the speaker heard longest in a diarized stretch; the extractor's speaker manager answers when
// the result carries no usable database entry.
QList<float> dominantSpeakerEmbedding(
    const diarizer::DiarizationResult& result, const diarizer::WindowedDiarizer& extractor)
{
    std::map<std::string, double> talk;
    for (const diarizer::SpeakerSegment& segment : result.segments)
        talk[segment.speakerId] += double(segment.end) - double(segment.start);
    // The map yields speakers by identifier and the stable sort keeps that order among equals, so
    // ties resolve the same way each time: A 2 s, B 5 s, C 2 s becomes B, A, C.
    std::vector<std::pair<std::string, double>> order(talk.begin(), talk.end());
    std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.second > b.second; });

    if (result.speakerDatabase) {
        for (const auto& [id, seconds] : order) {
            const auto found = result.speakerDatabase->find(id);
            if (found != result.speakerDatabase->end() && !found->second.empty())
                return toQList(found->second);
        }
        // A result that has a database is answered from it alone; the speaker manager below is
        // consulted only when there is no database at all.
        return {};
    }
    const auto known = extractor.speakerManager().knownSpeakers();
    for (const auto& [id, seconds] : order) {
        const auto found = known.find(id);
        if (found != known.end() && !found->second.currentEmbedding.empty())
            return toQList(found->second.currentEmbedding);
    }
    // Reached when no speaker of the segments has an embedding, or there are no segments: the
    // first known speaker with one is taken, whatever its talk time.
    for (const auto& [id, speaker] : known) {
        if (!speaker.currentEmbedding.empty())
            return toQList(speaker.currentEmbedding);
    }
    return {};
}

} // namespace

EmbeddingExtractor::EmbeddingExtractor(QString stream)
    : m_stream(std::move(stream))
{ }

void EmbeddingExtractor::load(std::optional<diarizer::DiarizerModels> models)
{
    if (!models) {
        auto loaded = diarizer::loadDiarizerModels();
        if (!loaded) {
            qCCritical(lcDiarization).noquote()
                << QStringLiteral("Failed to load embedding extractor for streaming Voice ID: %1. Voice ID will be "
                                  "unavailable in the streaming mode.")
                       .arg(errorText(loaded.error()));
            // Returning here leaves m_extractor as it was, so isLoaded() stays false if nothing
            // had been loaded before.
            return;
        }
        models = std::move(loaded.value());
    }
    auto extractor = std::make_unique<diarizer::WindowedDiarizer>(liveWindowedDiarizerConfig());
    extractor->initialize(std::move(*models));
    // Stored only after initialize(), so isLoaded() never reports a diarizer that has not been
    // given its models.
    m_extractor = std::move(extractor);
    qCInfo(lcDiarization).noquote()
        << QStringLiteral("Embedding extractor ready for streaming Voice ID on %1").arg(m_stream);
}

void EmbeddingExtractor::release()
{
    if (m_extractor) {
        m_extractor->release();
        m_extractor.reset();
    }
}

Expected<QList<float>, diarizer::DiarizerError> EmbeddingExtractor::dominantEmbedding(std::span<const float> samples)
{
    // The offset can be 0 because only segment durations are used afterwards, not their position
    // in the stream.
    auto result = m_extractor->diarize(samples, kStreamSampleRate, 0.0);
    if (!result)
        return makeUnexpected(result.error());
    return dominantSpeakerEmbedding(result.value(), *m_extractor);
}

QList<float> EmbeddingExtractor::embeddingOfSpan(const DiarizationRingBuffer& ring, double start, double end)
{
    if (!m_extractor) {
        qCInfo(lcDiarization).noquote()
            << QStringLiteral("extractEmbedding: no extractor available for %1").arg(m_stream);
        return {};
    }
    const auto [from, to] = embeddingSpan(start, end);
    auto samples = ring.samples(from, to);
    if (!samples) {
        qCInfo(lcDiarization).noquote() << QStringLiteral(
            "extractEmbedding: ring buffer doesn't cover [%1s-%2s] for %3")
                                               .arg(from, 0, 'f', 1)
                                               .arg(to, 0, 'f', 1)
                                               .arg(m_stream);
        return {};
    }
    auto embedding = dominantEmbedding(*samples);
    if (!embedding) {
        qCCritical(lcDiarization).noquote()
            << QStringLiteral("extractEmbedding failed for %1: %2").arg(m_stream, errorText(embedding.error()));
        return {};
    }
    return embedding.value();
}

std::pair<double, double> EmbeddingExtractor::embeddingSpan(double start, double end)
{
    if (end - start >= 10.0)
        return { start, end };
    // A span of 20-23 s becomes 13-23 s. For 2-4 s the start is held at 0 and the end moves to 10
    // s, past the requested end, so the ring must cover that later audio too.
    const double from = std::max(0.0, start - (10.0 - (end - start)));
    return { from, std::max(from + 10.0, end) };
}

} // namespace diarization::detail
