/*
 * Turns one stream's 16 kHz audio into speaker-labelled turns on a background thread and hands
 * them to the merge engine on the manager's thread. The manager's calls queue units for the
 * worker, which runs them in order: prewarm() supplies the diarizer, activate() clears the session
 * state, processBuffer() feeds samples, deactivate() finishes pending work and releases the
 * models. A later session therefore needs another prewarm(). When enrolled voices exist, a slot
 * with enough speech has a stretch of its audio run through a second diarizer, and the embedding
 * found is attached to that slot's later turns.
 */
#include "RealtimeDiarizationManager.h"

#include <algorithm>
#include <deque>
#include <set>

#include <QMetaObject>
#include <QPromise>

#include "DiarizationRingBuffer.h"
#include "Logging.h"
#include "MergeEngineInput.h"
#include "PipelineResources.h"
#include "VoiceMatcher.h"

namespace
{

QList<float> toQList(const std::vector<float>& values)
{
    return QList<float>(values.begin(), values.end());
}

// Used only when no prepared diarizer is handed over. Equal on and off thresholds give no
// hysteresis; sortformerSegments() applies its own 0.5 threshold and minimum length to the frame
// probabilities.
diarizer::StreamingPostProcessing sortformerSettings()
{
    diarizer::StreamingPostProcessing post;
    post.onsetThreshold = 0.5f;
    post.offsetThreshold = 0.5f;
    post.onsetPadFrames = 0;
    post.offsetPadFrames = 0;
    post.minFramesOn = 0;
    post.minFramesOff = 0;
    post.maxStoredFrames.reset();
    post.numSpeakers = diarizer::kStreamingSlots;
    post.frameDurationSeconds = 0.08f;
    return post;
}

// Configures the diarizer that serves only as embedding extractor. The 10 second chunk matches the
// shortest span that slotIdentificationSpan() and embeddingSpan() return, so such a span of 160000
// samples fills one chunk.
diarizer::WindowedDiarizerConfig windowedSettings()
{
    diarizer::WindowedDiarizerConfig config;
    config.clusteringThreshold = 0.7f;
    config.minSpeechDuration = 1.0f;
    config.minEmbeddingUpdateDuration = 2.0f;
    config.minSilenceGap = 0.5f;
    config.numClusters = -1;
    config.minActiveFrames = 10;
    config.debugMode = true;
    config.chunkDuration = 10.0f;
    config.chunkOverlap = 0.0f;
    return config;
}

QString errorText(const diarizer::DiarizerError& error)
{
    return QString::fromStdString(error.description());
}

// The embedding of the speaker heard longest in a diarized stretch; the extractor's speaker manager answers when
// the result carries no usable database entry.
QList<float> dominantSpeakerEmbedding(
    const diarizer::DiarizationResult& result, const diarizer::WindowedDiarizer& extractor)
{
    // Seconds are summed per speaker over all segments: A at 0-3 and 5-6 has 4 seconds and goes
    // before B at 3-5 with 2.
    std::map<std::string, double> talk;
    for (const diarizer::SpeakerSegment& segment : result.segments)
        talk[segment.speakerId] += double(segment.end) - double(segment.start);
    std::vector<std::pair<std::string, double>> order(talk.begin(), talk.end());
    // The map gave the entries in id order and the sort is stable, so speakers with equal talk
    // time stay in id order and the choice is repeatable.
    std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.second > b.second; });

    // A database in the result settles the answer: speakers without an embedding are passed over,
    // and if none of those heard has one the list is empty.
    if (result.speakerDatabase) {
        for (const auto& [id, seconds] : order) {
            const auto found = result.speakerDatabase->find(id);
            if (found != result.speakerDatabase->end() && !found->second.empty())
                return toQList(found->second);
        }
        return {};
    }
    const auto known = extractor.speakerManager().knownSpeakers();
    for (const auto& [id, seconds] : order) {
        const auto found = known.find(id);
        if (found != known.end() && !found->second.currentEmbedding.empty())
            return toQList(found->second.currentEmbedding);
    }
    // Last resort: the first known speaker with an embedding, even one that has no segment in this
    // result.
    for (const auto& [id, speaker] : known) {
        if (!speaker.currentEmbedding.empty())
            return toQList(speaker.currentEmbedding);
    }
    return {};
}

} // namespace

// Everything the audio work touches. It lives on the manager's thread and runs one queued unit at a time, so its
// fields need no lock. It reaches the GUI thread only by posting to the manager, never by waiting.
class RealtimeDiarizationManager::Worker : public QObject
{
public:
    // Runs inside the manager's constructor, after the manager's stream type is set and before the
    // worker moves to its thread.
    Worker(RealtimeDiarizationManager& manager, const VoiceMatcher& voices)
        : m_manager(manager)
        , m_voices(voices)
        , m_stream(rawValue(manager.streamType()))
    { }

    PrewarmResult prewarmSortformer(
        std::unique_ptr<diarizer::StreamingDiarizer> prepared, std::optional<diarizer::StreamingDiarizerModels> models);
    void activate();
    void process(const std::vector<float>& samples, double startTime);
    void deactivate();
    QList<float> extractEmbedding(double start, double end);

private:
    void processSortformer(const std::vector<float>& samples);
    void loadEmbeddingExtractor();
    void identifySortformerSlots(const TaggedSegment& segment);
    void extractSlotEmbedding(int slot, const std::vector<float>& samples, const QString& label);
    void runNextSlotTask();
    void post(QList<TaggedSegment> turns);

    RealtimeDiarizationManager& m_manager; // outlives the worker: its destructor stops this thread first
    // Held by reference, so the matcher must live at least as long as the worker.
    const VoiceMatcher& m_voices;
    const QString m_stream;

    std::unique_ptr<diarizer::StreamingDiarizer> m_sortformerDiarizer;
    float m_frameDurationSeconds = 0.08f;
    DiarizationRingBuffer m_audioRingBuffer;
    // Null unless activate() found enrolled voices and the models loaded; while null, turns are
    // still delivered but no slot is identified.
    std::unique_ptr<diarizer::WindowedDiarizer> m_embeddingExtractor;
    std::map<int, double> m_sortformerSpeakerDurations;
    // Slots whose extraction was started, whether or not it succeeded. Slot numbers here and in
    // the maps count from 0, those in the labels from 1.
    std::set<int> m_identifiedSortformerSlots;
    std::map<int, QList<float>> m_sortformerSlotEmbeddings;
    // Turns heard per slot until its identification starts; their outer limits give the span of
    // audio to examine.
    std::map<int, QList<TaggedSegment>> m_sortformerSlotSegments;

    // Carries its own copy of the audio, so the ring buffer may move on before the task runs.
    struct SlotTask
    {
        int slot = 0;
        std::vector<float> samples;
        QString label;
    };
    std::deque<SlotTask> m_slotTasks; // identifications started and not yet run, oldest first
};

// Takes the prepared diarizer if there is one, else builds one from the given models, else loads
// the models first. A failed load returns the error before the member is assigned.
RealtimeDiarizationManager::PrewarmResult RealtimeDiarizationManager::Worker::prewarmSortformer(
    std::unique_ptr<diarizer::StreamingDiarizer> prepared, std::optional<diarizer::StreamingDiarizerModels> models)
{
    const diarizer::StreamingModelConfig config;
    // Seconds per output frame. A subsampling of 8 and a hop of 160 samples at 16000 Hz would give
    // 1280 / 16000 = 0.08. The casts keep the division from being an integer one. A prepared
    // diarizer must use this same default configuration, or its turn times would be wrong.
    m_frameDurationSeconds = float(config.subsamplingFactor * config.featureHopSamples) / float(config.sampleRate);
    if (prepared) {
        m_sortformerDiarizer = std::move(prepared);
        qCInfo(lcDiarization).noquote()
            << QStringLiteral("Using prepared Sortformer for %1 stream (instant)").arg(m_stream);
        qCInfo(lcDiarization).noquote() << QStringLiteral("Sortformer pre-warmed for %1 stream").arg(m_stream);
        return {};
    }
    qCInfo(lcDiarization).noquote() << QStringLiteral("No pre-initialized Sortformer available; creating from scratch");
    auto created = std::make_unique<diarizer::StreamingDiarizer>(config, sortformerSettings());
    if (models) {
        qCInfo(lcDiarization).noquote() << QStringLiteral("Using pre-loaded Sortformer models for %1").arg(m_stream);
    } else {
        // The models ship with the engine; nothing is downloaded.
        qCInfo(lcDiarization).noquote() << QStringLiteral("No pre-loaded Sortformer models; loading them (slow path)");
        // Blocks the worker's thread; buffers and other units queued meanwhile wait behind it.
        auto loaded = diarizer::loadStreamingDiarizerModels();
        if (!loaded)
            return makeUnexpected(loaded.error());
        models = std::move(loaded.value());
    }
    created->initialize(std::move(*models));
    m_sortformerDiarizer = std::move(created);
    qCInfo(lcDiarization).noquote() << QStringLiteral("Sortformer pre-warmed for %1 stream").arg(m_stream);
    return {};
}

void RealtimeDiarizationManager::Worker::activate()
{
    if (m_manager.mode() == DiarizationMode::Sortformer) {
        if (m_voices.hasEnrolledVoices()) {
            // Loaded before any buffer of this activation, so every slot's speech counts from the start; the
            // buffers fed meanwhile wait in the queue, and activate() itself never waits for it.
            loadEmbeddingExtractor();
        } else {
            qCInfo(lcDiarization).noquote()
                << QStringLiteral("No enrolled voices — skipping embedding extractor setup for Sortformer");
        }
    }
    // State of an earlier session must not leak into this one: old durations, identified slots or
    // embeddings would be credited to whoever gets the same slot number now. The streaming
    // diarizer is left alone, as it comes from the prewarm.
    m_audioRingBuffer.clear();
    m_sortformerSpeakerDurations.clear();
    m_identifiedSortformerSlots.clear();
    m_sortformerSlotEmbeddings.clear();
    m_sortformerSlotSegments.clear();
    m_slotTasks.clear();
    qCInfo(lcDiarization).noquote() << QStringLiteral("Diarizer activated for %1 stream").arg(m_stream);
}

// A failure is logged and not passed on, because diarization works without voice identification.
void RealtimeDiarizationManager::Worker::loadEmbeddingExtractor()
{
    auto models = diarizer::loadDiarizerModels();
    if (!models) {
        qCCritical(lcDiarization).noquote()
            << QStringLiteral("Failed to load embedding extractor for Sortformer Voice ID: %1. Voice ID will be "
                              "unavailable in Sortformer mode.")
                   .arg(errorText(models.error()));
        return;
    }
    auto extractor = std::make_unique<diarizer::WindowedDiarizer>(windowedSettings());
    extractor->initialize(std::move(models.value()));
    m_embeddingExtractor = std::move(extractor);
    qCInfo(lcDiarization).noquote()
        << QStringLiteral("Embedding extractor ready for Sortformer Voice ID on %1").arg(m_stream);
}

void RealtimeDiarizationManager::Worker::process(const std::vector<float>& samples, double startTime)
{
    Q_UNUSED(startTime); // the windowed path times its windows by it; the streaming diarizer counts samples itself
    if (m_manager.mode() == DiarizationMode::Sortformer)
        processSortformer(samples);
}

void RealtimeDiarizationManager::Worker::processSortformer(const std::vector<float>& samples)
{
    // No diarizer exists before a successful prewarm or after deactivate(); the samples are then
    // dropped without entering the ring buffer.
    if (!m_sortformerDiarizer)
        return;
    // Appended before the diarizer runs, so a turn it reports from these very samples can already
    // find its audio. It also happens when the diarizer then fails, which keeps the buffer free of
    // gaps.
    m_audioRingBuffer.append(samples);
    auto chunk = m_sortformerDiarizer->process(samples);
    if (!chunk) {
        qCCritical(lcDiarization).noquote()
            << QStringLiteral("Sortformer error (%1): %2").arg(m_stream, errorText(chunk.error()));
        return;
    }
    // Success without a chunk means there are no new frames to turn into segments from this call.
    if (!chunk.value())
        return;
    QList<TaggedSegment> turns = sortformerSegments(
        *chunk.value(), m_manager.streamType(), m_frameDurationSeconds, m_sortformerSlotEmbeddings);
    // Identification only queues its work, so this chunk's turns are posted first, and a slot
    // identified now carries its embedding from a later chunk on.
    if (m_embeddingExtractor) {
        for (const TaggedSegment& turn : turns)
            identifySortformerSlots(turn);
    }
    if (!turns.isEmpty())
        post(std::move(turns));
}

// Adds a turn to its slot's total and, once the total reaches minDurationForExtraction, cuts out
// the audio and queues one extraction.
void RealtimeDiarizationManager::Worker::identifySortformerSlots(const TaggedSegment& segment)
{
    const qsizetype at = segment.speaker.indexOf(QLatin1String("Speaker"));
    if (at < 0)
        return;
    bool ok = false;
    // Skips the 7 letters of "Speaker" and turns the number back into a slot: a label ending in
    // "Speaker3" gives 2. This must match the label built in sortformerSegments().
    const int slot = segment.speaker.mid(at + 7).toInt(&ok) - 1;
    if (!ok || m_identifiedSortformerSlots.count(slot))
        return;
    m_sortformerSpeakerDurations[slot] += segment.end - segment.start;
    QList<TaggedSegment>& heard = m_sortformerSlotSegments[slot];
    heard.append(segment);
    if (m_sortformerSpeakerDurations[slot] < minDurationForExtraction)
        return;

    // The span reaches from the earliest start to the latest end, with the pauses and other voices
    // in between: turns at 4-6 and 9-11 give 4-11, which is widened to 2.5-12.5. This is why the
    // extraction looks for the dominant speaker.
    double first = heard.first().start;
    double last = heard.first().end;
    for (const TaggedSegment& turn : heard) {
        first = std::min(first, turn.start);
        last = std::max(last, turn.end);
    }
    const auto [start, end] = slotIdentificationSpan(first, last);
    auto samples = m_audioRingBuffer.samples(start, end);
    // The slot is not marked yet, so its next turn tries again with the limits updated by that
    // turn.
    if (!samples) {
        qCInfo(lcDiarization).noquote() << QStringLiteral(
            "Sortformer VoiceID: ring buffer doesn't cover [%1s-%2s] for slot %3")
                                               .arg(start, 0, 'f', 6)
                                               .arg(end, 0, 'f', 6)
                                               .arg(slot);
        return;
    }
    // Marked before the outcome is known: later turns start no second extraction, and a failed one
    // is not repeated in this session.
    m_identifiedSortformerSlots.insert(slot);
    m_slotTasks.push_back({ slot, std::move(*samples), segment.speaker });
    QMetaObject::invokeMethod(
        this, [this] { runNextSlotTask(); }, Qt::QueuedConnection);
}

void RealtimeDiarizationManager::Worker::runNextSlotTask()
{
    // Empty when deactivate() has already run the tasks directly or activate() has cleared them;
    // the calls queued for those tasks still arrive.
    if (m_slotTasks.empty())
        return;
    SlotTask task = std::move(m_slotTasks.front());
    m_slotTasks.pop_front();
    extractSlotEmbedding(task.slot, task.samples, task.label);
}

// Gets the slot's embedding, stores it for later turns and posts it once as a voice sample.
void RealtimeDiarizationManager::Worker::extractSlotEmbedding(
    int slot, const std::vector<float>& samples, const QString& label)
{
    if (!m_embeddingExtractor)
        return;
    // The offset is 0 because only the embedding is used, so the segment times need not fit the
    // stream's clock.
    auto result = m_embeddingExtractor->diarize(samples, 16000, 0.0);
    if (!result) {
        qCCritical(lcDiarization).noquote()
            << QStringLiteral("Sortformer VoiceID: embedding extraction failed for slot %1: %2")
                   .arg(slot)
                   .arg(errorText(result.error()));
        return;
    }
    const QList<float> embedding = dominantSpeakerEmbedding(result.value(), *m_embeddingExtractor);
    if (embedding.isEmpty()) {
        qCInfo(lcDiarization).noquote()
            << QStringLiteral("Sortformer VoiceID: no embedding extracted for slot %1").arg(slot);
        return;
    }
    m_sortformerSlotEmbeddings[slot] = embedding;
    // The voice sample lets the merge engine recognise the voice behind the label; the label itself never changes.
    TaggedSegment sample;
    sample.id = QUuid::createUuid();
    sample.stream = m_manager.streamType();
    sample.speaker = label;
    sample.embedding = embedding;
    sample.isFinal = true;
    // The sample has no start or end set; its content is the link between label and embedding.
    post({ sample });

    // The match is only logged. It changes neither the label nor what was posted.
    const VoiceMatch match = m_voices.bestMatch(embedding);
    const QString similarity = QString::asprintf("%.3f", double(match.similarity));
    if (match.userID) {
        qCInfo(lcDiarization).noquote() << QStringLiteral("Sortformer VoiceID: slot %1 → '%2' (similarity %3)")
                                               .arg(slot)
                                               .arg(*match.userID, similarity);
    } else {
        qCInfo(lcDiarization).noquote() << QStringLiteral(
            "Sortformer VoiceID: slot %1 unrecognised (best similarity %2)")
                                               .arg(slot)
                                               .arg(similarity);
    }
}

// Every failure, be it a missing extractor, audio no longer held or a diarizer error, gives an
// empty list.
QList<float> RealtimeDiarizationManager::Worker::extractEmbedding(double start, double end)
{
    if (!m_embeddingExtractor) {
        qCInfo(lcDiarization).noquote()
            << QStringLiteral("extractEmbedding: no extractor available for %1").arg(m_stream);
        return {};
    }
    const auto [from, to] = embeddingSpan(start, end);
    auto samples = m_audioRingBuffer.samples(from, to);
    if (!samples) {
        qCInfo(lcDiarization).noquote() << QStringLiteral(
            "extractEmbedding: ring buffer doesn't cover [%1s-%2s] for %3")
                                               .arg(from, 0, 'f', 1)
                                               .arg(to, 0, 'f', 1)
                                               .arg(m_stream);
        return {};
    }
    auto result = m_embeddingExtractor->diarize(*samples, 16000, 0.0);
    if (!result) {
        qCCritical(lcDiarization).noquote()
            << QStringLiteral("extractEmbedding failed for %1: %2").arg(m_stream, errorText(result.error()));
        return {};
    }
    return dominantSpeakerEmbedding(result.value(), *m_embeddingExtractor);
}

void RealtimeDiarizationManager::Worker::deactivate()
{
    // An identification already started still ends with its voice sample, before the stop completes.
    while (!m_slotTasks.empty())
        runNextSlotTask();
    // Must follow the loop above: without the extractor the remaining tasks would return early and
    // their voice samples would be lost.
    if (m_sortformerDiarizer) {
        m_sortformerDiarizer->release();
        m_sortformerDiarizer.reset();
    }
    if (m_embeddingExtractor) {
        m_embeddingExtractor->release();
        m_embeddingExtractor.reset();
    }
    m_sortformerSpeakerDurations.clear();
    m_identifiedSortformerSlots.clear();
    m_sortformerSlotEmbeddings.clear();
    m_sortformerSlotSegments.clear();
    m_audioRingBuffer.clear();
}

void RealtimeDiarizationManager::Worker::post(QList<TaggedSegment> turns)
{
    // The lambda holds the manager, not the worker, and the manager is also the receiver, so Qt
    // drops the call if the manager is destroyed first.
    RealtimeDiarizationManager* manager = &m_manager;
    QMetaObject::invokeMethod(
        manager, [manager, turns = std::move(turns)] { manager->deliver(turns); }, Qt::QueuedConnection);
}

void RealtimeDiarizationManager::ThreadStopper::operator()(QThread* thread) const
{
    // Ends the event loop after the unit now running. The wait is needed because destroying a
    // running QThread aborts the program.
    thread->quit();
    thread->wait(); // the worker never waits on the GUI thread, so this ends
    delete thread;
}

RealtimeDiarizationManager::RealtimeDiarizationManager(StreamType streamType, DiarizationMode mode,
    MergeEngineInput& mergeEngine, const VoiceMatcher& voices, PipelineResources* resources, QObject* parent)
    : DiarizationEmbeddingSource(parent)
    , m_streamType(streamType)
    , m_mode(mode)
    , m_mergeEngine(mergeEngine)
    , m_resources(resources)
    , m_thread(new QThread)
{
    m_thread->setObjectName(QStringLiteral("app.orvane.Orvane.diarization.") + rawValue(streamType));
    // Created without a parent, since Qt refuses to move an object that has one to another thread;
    // the destructor deletes it by hand.
    m_worker = new Worker(*this, voices);
    m_worker->moveToThread(m_thread.get());
    m_thread->start();
}

RealtimeDiarizationManager::~RealtimeDiarizationManager()
{
    m_accepting.store(false);
    // Joins the thread before the worker is deleted, as a running unit still uses the worker and
    // this manager. A promise held by a unit that never runs is destroyed with it, which cancels
    // its future.
    m_thread.reset();
    delete m_worker; // its thread has finished; units still queued for it go with it
}

QFuture<RealtimeDiarizationManager::PrewarmResult> RealtimeDiarizationManager::prewarm()
{
    qCInfo(lcDiarization).noquote() << QStringLiteral("Pre-warming diarizer for %1 stream (mode: %2)")
                                           .arg(rawValue(m_streamType), rawValue(m_mode));
    auto promise = std::make_shared<QPromise<PrewarmResult>>();
    promise->start();
    QFuture<PrewarmResult> future = promise->future();
    // Other modes have nothing to load, so the future is already finished, with an error, when it
    // is returned.
    if (m_mode != DiarizationMode::Sortformer) {
        promise->addResult(PrewarmResult(makeUnexpected(diarizer::DiarizerError {
            diarizer::DiarizerError::Kind::ModelsNotLoaded, "The windowed live diarization path is not available." })));
        promise->finish();
        return future;
    }
    // The preloader is read here, on the GUI thread; what it gives moves to the worker.
    auto given = std::make_shared<std::unique_ptr<diarizer::StreamingDiarizer>>(
        m_resources ? m_resources->takePreparedSortformer() : nullptr);
    // Asked for only when no prepared diarizer was given. If this stays empty too, the worker
    // loads the models itself.
    std::optional<diarizer::StreamingDiarizerModels> models;
    if (!*given && m_resources)
        models = m_resources->sortformerModels();
    QMetaObject::invokeMethod(
        m_worker,
        [this, promise, given, models = std::move(models)]() mutable {
            PrewarmResult result = m_worker->prewarmSortformer(std::move(*given), std::move(models));
            // The result goes back to the manager's thread, so the future finishes there and not
            // on the worker's thread.
            QMetaObject::invokeMethod(
                this,
                [promise, result] {
                    promise->addResult(result);
                    promise->finish();
                },
                Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
    return future;
}

void RealtimeDiarizationManager::activate()
{
    // Starts from the buffers still waiting, not from zero: with 3 left in the queue the mark
    // begins at 3.
    m_queueHighWater.store(m_queued.load());
    QMetaObject::invokeMethod(
        m_worker, [this] { m_worker->activate(); }, Qt::QueuedConnection);
    // Set after the activation unit is queued, so every accepted buffer is processed after it.
    m_accepting.store(true);
}

// Copies the samples, so the span need only be valid during the call. Nothing is discarded when
// the worker falls behind; the queue grows, and the high-water mark records how far.
void RealtimeDiarizationManager::processBuffer(std::span<const float> samples, double startTime)
{
    if (!m_accepting.load() || samples.empty())
        return;
    // fetch_add returns the old count, so the 1 added makes the depth include this buffer.
    const std::int64_t depth = m_queued.fetch_add(1) + 1;
    std::int64_t high = m_queueHighWater.load(std::memory_order_relaxed);
    // Raises the mark without a lock. A failed exchange reloads it: with depth 5 and mark 4,
    // another caller may store 6 first, and the loop then ends without lowering it.
    while (depth > high && !m_queueHighWater.compare_exchange_weak(high, depth, std::memory_order_relaxed)) { }
    QMetaObject::invokeMethod(
        m_worker,
        [this, copy = std::vector<float>(samples.begin(), samples.end()), startTime] {
            // Counted down before processing, so the depth covers waiting buffers and not the one
            // in work.
            m_queued.fetch_sub(1);
            m_worker->process(copy, startTime);
        },
        Qt::QueuedConnection);
}

QFuture<void> RealtimeDiarizationManager::deactivate()
{
    // Closed before the stop is queued. A buffer that passed the check at the same moment may land
    // behind the stop, where it finds no diarizer and is ignored.
    m_accepting.store(false);
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    QFuture<void> future = promise->future();
    QMetaObject::invokeMethod(
        m_worker,
        [this, promise] {
            m_worker->deactivate();
            qCInfo(lcDiarization).noquote()
                << QStringLiteral("Diarization queue high-water mark for %1 stream: %2 buffers")
                       .arg(rawValue(m_streamType))
                       .arg(m_queueHighWater.load());
            // Behind every turn posted before it, so the future finishes after the last one was handed over.
            QMetaObject::invokeMethod(
                this, [promise] { promise->finish(); }, Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
    return future;
}

// Runs behind the buffers already queued, so it sees their audio. Its future is finished on the
// worker's thread, unlike that of prewarm().
QFuture<QList<float>> RealtimeDiarizationManager::extractEmbedding(double start, double end)
{
    auto promise = std::make_shared<QPromise<QList<float>>>();
    promise->start();
    QFuture<QList<float>> future = promise->future();
    QMetaObject::invokeMethod(
        m_worker,
        [this, promise, start, end] {
            promise->addResult(m_worker->extractEmbedding(start, end));
            promise->finish();
        },
        Qt::QueuedConnection);
    return future;
}

void RealtimeDiarizationManager::deliver(const QList<TaggedSegment>& turns)
{
    for (const TaggedSegment& turn : turns)
        m_mergeEngine.add(turn);
}

// Turns each slot's run of frames above 0.5 into one turn. Slots are scanned separately, so
// overlapping speech gives overlapping turns, and speech that crosses a chunk's end is split
// there.
QList<TaggedSegment> RealtimeDiarizationManager::sortformerSegments(const diarizer::ChunkResult& chunk,
    StreamType streamType, float frameDurationSeconds, const std::map<int, QList<float>>& embeddings)
{
    QList<TaggedSegment> turns;
    const int frames = chunk.frameCount;
    if (frames <= 0)
        return turns;
    const double frame = double(frameDurationSeconds);
    for (int slot = 0; slot < diarizer::kStreamingSlots; ++slot) {
        const auto embedding = embeddings.find(slot);
        int runStart = -1;
        // Goes one step past the last frame; that step counts as inactive without reading a
        // probability and closes a run still open at the end.
        for (int f = 0; f <= frames; ++f) {
            const bool active = f < frames && chunk.probability(f, slot) > 0.5f;
            if (active && runStart < 0)
                runStart = f;
            if (active || runStart < 0)
                continue;
            // The end is the first inactive frame. With chunk start 100, frames 5 to 9 active and
            // 0.08 seconds each, the turn is 8.4-8.8.
            const double start = double(chunk.startFrame + runStart) * frame;
            const double end = double(chunk.startFrame + f) * frame;
            runStart = -1;
            // At 0.08 seconds a frame, three frames (0.24) are dropped and four (0.32) are kept.
            if (end - start < 0.3)
                continue;
            TaggedSegment turn;
            turn.id = QUuid::createUuid();
            turn.stream = streamType;
            turn.speaker = rawValue(streamType) + QStringLiteral("-Speaker") + QString::number(slot + 1);
            turn.start = start;
            turn.end = end;
            if (embedding != embeddings.end())
                turn.embedding = embedding->second;
            turn.isFinal = true;
            turns.append(turn);
        }
    }
    // Turns were collected slot by slot; this puts them in time order, the lower slot first when
    // starts are equal.
    std::stable_sort(
        turns.begin(), turns.end(), [](const TaggedSegment& a, const TaggedSegment& b) { return a.start < b.start; });
    return turns;
}

// Widens a short span to 10 seconds evenly on both sides: 12-16 becomes 9-19. Near the beginning
// it is shifted instead: 1-3 becomes 0-10.
std::pair<double, double> RealtimeDiarizationManager::slotIdentificationSpan(double start, double end)
{
    const double length = end - start;
    if (length >= 10.0)
        return { start, end };
    const double from = std::max(0.0, start - (10.0 - length) / 2.0);
    return { from, from + 10.0 };
}

// Widens a short span backwards only, so 20-24 becomes 14-24 and no later audio is needed. Near
// the beginning it must run past the end: 2-5 becomes 0-10.
std::pair<double, double> RealtimeDiarizationManager::embeddingSpan(double start, double end)
{
    if (end - start >= 10.0)
        return { start, end };
    const double from = std::max(0.0, start - (10.0 - (end - start)));
    // The maximum keeps rounding in the subtraction and addition from cutting off the requested
    // end.
    return { from, std::max(from + 10.0, end) };
}
