/*
 * Turns a live audio stream into speaker turns by feeding each buffer to a diarizer that reports
 * activity per slot and frame. A prewarm closure sets the diarizer up, activate() clears what an
 * earlier run left, process() does the work and deactivate() releases everything, so process()
 * does nothing before a prewarm has succeeded or after a deactivation. The diarizer and the ring
 * buffer share one sample count, which lets a turn's times lead back to its audio.
 */
#include "diarization/detail/StreamingWorker.h"

#include <algorithm>

#include <QUuid>

#include "base/Logging.h"
#include "diarization/detail/EngineValues.h"
#include "pipeline/LiveDiarizerSettings.h"
#include "pipeline/PipelineResources.h"
#include "voiceid/VoiceMatcher.h"

namespace diarization::detail
{

// Members initialise in the order of their declaration, not of this list. m_context must come
// first, because m_stream and m_slots read it once the argument has been moved from, and
// m_embeddingExtractor must come before m_slots, which is handed it.
StreamingWorker::StreamingWorker(WorkerContext context, const VoiceMatcher& voices)
    : m_context(std::move(context))
    , m_voices(voices)
    , m_stream(rawValue(m_context.stream))
    , m_embeddingExtractor(m_stream)
    , m_slots(m_context.stream, voices, m_embeddingExtractor, m_context.later, m_context.deliverTurns)
{ }

// Whatever `resources` can give is taken now, when the work is made, so the closure no longer
// needs that pointer, which may be null. The closure captures `this`, so the worker must still
// exist when it runs.
std::function<DiarizationWorker::PrewarmResult()> StreamingWorker::prewarmWork(PipelineResources* resources)
{
    // A std::function must be copyable and a unique_ptr is not, so the diarizer travels in a
    // shared holder. Running the closure moves it out; a second run would find the holder empty.
    auto given = std::make_shared<std::unique_ptr<diarizer::StreamingDiarizer>>(
        resources ? resources->takePreparedStreamingDiarizer() : nullptr);
    // Models are asked for only without a prepared diarizer, since prewarm() returns before
    // looking at them when it has one.
    std::optional<diarizer::StreamingDiarizerModels> models;
    if (!*given && resources)
        models = resources->streamingDiarizerModels();
    return [this, given, models] { return prewarm(std::move(*given), models); };
}

// Takes the prepared diarizer if there is one, else builds one from the given models, else from
// models it loads itself. m_diarizer is set only after initialisation, so a failure returns its
// error and leaves the member as it was.
DiarizationWorker::PrewarmResult StreamingWorker::prewarm(
    std::unique_ptr<diarizer::StreamingDiarizer> prepared, std::optional<diarizer::StreamingDiarizerModels> models)
{
    const diarizer::StreamingModelConfig config;
    // Seconds covered by one output frame. A factor of 8, a hop of 160 samples and 16000 Hz, for
    // example, would give 1280 / 16000 = 0.08 s. It is set before the early return because the
    // turns of a prepared diarizer are timed with it too.
    m_frameDurationSeconds = float(config.subsamplingFactor * config.featureHopSamples) / float(config.sampleRate);
    if (prepared) {
        m_diarizer = std::move(prepared);
        qCInfo(lcDiarization).noquote()
            << QStringLiteral("Using prepared streaming diarizer for %1 stream (instant)").arg(m_stream);
        qCInfo(lcDiarization).noquote() << QStringLiteral("Streaming diarizer pre-warmed for %1 stream").arg(m_stream);
        return {};
    }
    qCInfo(lcDiarization).noquote() << QStringLiteral(
        "No pre-initialized streaming diarizer available; creating from scratch");
    auto created = std::make_unique<diarizer::StreamingDiarizer>(config, liveStreamingPostProcessing());
    // Models that were given but are not loaded end the prewarm with an error; the slow path below
    // is only for no models at all.
    if (models && !models->isLoaded())
        return makeUnexpected(modelsNotLoaded());
    if (models) {
        qCInfo(lcDiarization).noquote()
            << QStringLiteral("Using pre-loaded streaming diarizer models for %1").arg(m_stream);
    } else {
        // The models ship with the engine; nothing is downloaded.
        qCInfo(lcDiarization).noquote() << QStringLiteral(
            "No pre-loaded streaming diarizer models; loading them (slow path)");
        auto loaded = diarizer::loadStreamingDiarizerModels();
        if (!loaded)
            return makeUnexpected(loaded.error());
        models = std::move(loaded.value());
    }
    created->initialize(std::move(*models));
    m_diarizer = std::move(created);
    qCInfo(lcDiarization).noquote() << QStringLiteral("Streaming diarizer pre-warmed for %1 stream").arg(m_stream);
    return {};
}

void StreamingWorker::activate(const WorkerActivation& activation)
{
    if (m_voices.hasEnrolledVoices()) {
        // Loaded before any buffer of this activation, so every slot's speech counts from the start.
        m_embeddingExtractor.load(activation.extractorModels);
    } else {
        qCInfo(lcDiarization).noquote() << QStringLiteral(
            "No enrolled voices — skipping embedding extractor setup for the streaming diarizer");
    }
    m_audioRingBuffer.clear();
    m_slots.clear();
}

void StreamingWorker::process(const std::vector<float>& samples, double /*startTime: the diarizer counts samples*/)
{
    if (!m_diarizer)
        return;
    // The diarizer counts the samples it takes as the stream's time, and the ring buffer is addressed by the same
    // count: a buffer it refuses must not reach the ring buffer either.
    auto chunk = m_diarizer->process(samples);
    if (!chunk) {
        qCCritical(lcDiarization).noquote()
            << QStringLiteral("Streaming diarizer error (%1): %2").arg(m_stream, errorText(chunk.error()));
        return;
    }
    m_audioRingBuffer.append(samples);
    // No chunk is not an error: the diarizer took the samples but has no result for them yet. They
    // are already in the ring buffer, so a later turn can reach back to them.
    if (!chunk.value())
        return;
    // The embeddings are read before hear() gets this chunk's turns, so a turn carries what was
    // known of its slot before the chunk.
    const QList<SlotTurn> found
        = slotTurns(*chunk.value(), m_context.stream, m_frameDurationSeconds, m_slots.slotEmbeddings());
    if (m_embeddingExtractor.isLoaded()) {
        for (const SlotTurn& turn : found)
            m_slots.hear(turn, m_audioRingBuffer);
    }
    if (!found.isEmpty()) {
        QList<TaggedSegment> turns;
        turns.reserve(found.size());
        for (const SlotTurn& turn : found)
            turns.append(turn.turn);
        m_context.deliverTurns(std::move(turns));
    }
    // After the chunk's own turns: a revision may take them in too.
    if (!chunk.value()->revisions.empty() && m_context.deliverRevisions)
        m_context.deliverRevisions(revisionSpans(*chunk.value(), m_context.stream, m_frameDurationSeconds));
}

void StreamingWorker::deactivate()
{
    // An identification already started still ends with its voice sample, before the stop completes.
    m_slots.finishPending();
    if (m_diarizer) {
        m_diarizer->release();
        m_diarizer.reset();
    }
    m_embeddingExtractor.release();
    m_slots.clear();
    m_audioRingBuffer.clear();
}

QList<float> StreamingWorker::extractEmbedding(double start, double end)
{
    return m_embeddingExtractor.embeddingOfSpan(m_audioRingBuffer, start, end);
}

QList<TaggedSegment> StreamingWorker::revisionSpans(
    const diarizer::ChunkResult& chunk, StreamType streamType, float frameDurationSeconds)
{
    QList<TaggedSegment> spans;
    const double frame = double(frameDurationSeconds);
    for (const diarizer::SlotRevision& revision : chunk.revisions) {
        TaggedSegment span;
        span.stream = streamType;
        span.speaker = rawValue(streamType) + QStringLiteral("-Speaker") + QString::number(revision.slot + 1);
        span.start = double(revision.startFrame) * frame;
        // The end is exclusive. At 0.08 s a frame, a revision of slot 1 from frame 50 over 25
        // frames becomes 4.0 s to 6.0 s for "<stream>-Speaker2".
        span.end = double(revision.startFrame + revision.frameCount) * frame;
        spans.append(span);
    }
    return spans;
}

QList<SlotTurn> StreamingWorker::slotTurns(const diarizer::ChunkResult& chunk, StreamType streamType,
    float frameDurationSeconds, const std::map<int, QList<float>>& embeddings)
{
    QList<SlotTurn> turns;
    const int frames = chunk.frameCount;
    if (frames <= 0)
        return turns;
    const double frame = double(frameDurationSeconds);
    for (int slot = 0; slot < diarizer::kStreamingSlots; ++slot) {
        const auto embedding = embeddings.find(slot);
        int runStart = -1;
        // Runs one step past the last frame, where `active` is false without reading a
        // probability, so a run that reaches the chunk's end is closed as well.
        for (int f = 0; f <= frames; ++f) {
            const bool active = f < frames && chunk.probability(f, slot) > 0.5f;
            if (active && runStart < 0)
                runStart = f;
            if (active || runStart < 0)
                continue;
            const double start = double(chunk.startFrame + runStart) * frame;
            // `f` is the first inactive frame, so the end is exclusive. With startFrame 100,
            // frames 2 to 5 active and 0.08 s a frame, the turn is 8.16 s to 8.48 s; its 0.32 s
            // pass the check below, while three frames (0.24 s) would not.
            const double end = double(chunk.startFrame + f) * frame;
            // Reset before the length check, or a run that is too short would stay open and
            // swallow the next one.
            runStart = -1;
            if (end - start < 0.3)
                continue;
            SlotTurn found;
            found.slot = slot;
            TaggedSegment& turn = found.turn;
            turn.id = QUuid::createUuid();
            turn.stream = streamType;
            turn.speaker = rawValue(streamType) + QStringLiteral("-Speaker") + QString::number(slot + 1);
            turn.start = start;
            turn.end = end;
            if (embedding != embeddings.end())
                turn.embedding = embedding->second;
            turn.isFinal = true;
            turns.append(found);
        }
    }
    // The turns were found slot by slot, so they need sorting by time; the stable sort keeps the
    // lower slot first among equal starts.
    std::stable_sort(
        turns.begin(), turns.end(), [](const SlotTurn& a, const SlotTurn& b) { return a.turn.start < b.turn.start; });
    return turns;
}

} // namespace diarization::detail
