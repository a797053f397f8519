#include "diarization/RealtimeDiarizationManager.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <functional>
#include <set>

#include <QMetaObject>
#include <QPromise>
#include <QSettings>

#include "base/Logging.h"
#include "diarization/DiarizationRingBuffer.h"
#include "diarization/DiarizationWindows.h"
#include "diarization/LiveDiarizerSettings.h"
#include "live/MergeEngineInput.h"
#include "live/PipelineResources.h"
#include "voiceid/VoiceMatcher.h"

namespace
{

QList<float> toQList(const std::vector<float>& values)
{
    return QList<float>(values.begin(), values.end());
}

// Models handed over without their parameters would leave a diarizer that never reports anything.
diarizer::DiarizerError modelsNotLoaded()
{
    return { diarizer::DiarizerError::Kind::ModelsNotLoaded, "The diarization models are not loaded." };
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
    std::map<std::string, double> talk;
    for (const diarizer::SpeakerSegment& segment : result.segments)
        talk[segment.speakerId] += double(segment.end) - double(segment.start);
    std::vector<std::pair<std::string, double>> order(talk.begin(), talk.end());
    std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.second > b.second; });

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
    Worker(RealtimeDiarizationManager& manager, const VoiceMatcher& voices)
        : m_manager(manager)
        , m_voices(voices)
        , m_stream(rawValue(manager.streamType()))
    { }

    // What activation reads on the GUI thread and hands to the worker.
    struct Activation
    {
        float speakerThreshold = 0.35f;
        QList<EnrolledVoice> voices;
        std::optional<diarizer::DiarizerModels> extractorModels;
    };

    PrewarmResult prewarmSortformer(
        std::unique_ptr<diarizer::StreamingDiarizer> prepared, std::optional<diarizer::StreamingDiarizerModels> models);
    PrewarmResult prewarmPyannote(
        std::unique_ptr<diarizer::WindowedDiarizer> prepared, std::optional<diarizer::DiarizerModels> models);
    void activate(const Activation& activation);
    void process(const std::vector<float>& samples, double startTime);
    void deactivate();
    QList<float> extractEmbedding(double start, double end);

private:
    void processSortformer(const std::vector<float>& samples);
    void processPyannote(const std::vector<float>& samples, double startTime);
    void loadEnrolledVoices(diarizer::WindowedDiarizer& diarizer, const QList<EnrolledVoice>& voices);
    void loadEmbeddingExtractor(std::optional<diarizer::DiarizerModels> models);
    void identifySortformerSlots(const TaggedSegment& segment);
    void extractSlotEmbedding(int slot, const std::vector<float>& samples, const QString& label);
    void runNextSlotTask();
    void post(QList<TaggedSegment> turns);
    void postBatch(QList<TaggedSegment> segments);

    RealtimeDiarizationManager& m_manager; // outlives the worker: its destructor stops this thread first
    const VoiceMatcher& m_voices;
    const QString m_stream;

    std::unique_ptr<diarizer::StreamingDiarizer> m_sortformerDiarizer;
    float m_frameDurationSeconds = 0.08f;
    DiarizationRingBuffer m_audioRingBuffer;
    std::unique_ptr<diarizer::WindowedDiarizer> m_embeddingExtractor;
    std::map<int, double> m_sortformerSpeakerDurations;
    std::set<int> m_identifiedSortformerSlots;
    std::map<int, QList<float>> m_sortformerSlotEmbeddings;
    std::map<int, QList<TaggedSegment>> m_sortformerSlotSegments;

    std::unique_ptr<diarizer::WindowedDiarizer> m_pyannoteManager;
    DiarizationWindows m_windows;
    QStringList m_enrolledUserIDs; // of this activation, newest enrolment first

    struct SlotTask
    {
        int slot = 0;
        std::vector<float> samples;
        QString label;
    };
    std::deque<SlotTask> m_slotTasks; // identifications started and not yet run, oldest first
};

RealtimeDiarizationManager::PrewarmResult RealtimeDiarizationManager::Worker::prewarmSortformer(
    std::unique_ptr<diarizer::StreamingDiarizer> prepared, std::optional<diarizer::StreamingDiarizerModels> models)
{
    const diarizer::StreamingModelConfig config;
    m_frameDurationSeconds = float(config.subsamplingFactor * config.featureHopSamples) / float(config.sampleRate);
    if (prepared) {
        m_sortformerDiarizer = std::move(prepared);
        qCInfo(lcDiarization).noquote()
            << QStringLiteral("Using prepared Sortformer for %1 stream (instant)").arg(m_stream);
        qCInfo(lcDiarization).noquote() << QStringLiteral("Sortformer pre-warmed for %1 stream").arg(m_stream);
        return {};
    }
    qCInfo(lcDiarization).noquote() << QStringLiteral("No pre-initialized Sortformer available; creating from scratch");
    auto created = std::make_unique<diarizer::StreamingDiarizer>(config, liveSortformerPostProcessing());
    if (models && !models->isLoaded())
        return makeUnexpected(modelsNotLoaded());
    if (models) {
        qCInfo(lcDiarization).noquote() << QStringLiteral("Using pre-loaded Sortformer models for %1").arg(m_stream);
    } else {
        // The models ship with the engine; nothing is downloaded.
        qCInfo(lcDiarization).noquote() << QStringLiteral("No pre-loaded Sortformer models; loading them (slow path)");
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

RealtimeDiarizationManager::PrewarmResult RealtimeDiarizationManager::Worker::prewarmPyannote(
    std::unique_ptr<diarizer::WindowedDiarizer> prepared, std::optional<diarizer::DiarizerModels> models)
{
    if (prepared) {
        m_pyannoteManager = std::move(prepared);
        qCInfo(lcDiarization).noquote()
            << QStringLiteral("Using prepared Pyannote diarizer for %1 stream (instant)").arg(m_stream);
        qCInfo(lcDiarization).noquote() << QStringLiteral("Pyannote diarizer pre-warmed for %1 stream").arg(m_stream);
        return {};
    }
    qCInfo(lcDiarization).noquote() << QStringLiteral(
        "No pre-initialized Pyannote diarizer available; creating from scratch");
    if (models && !models->isLoaded())
        return makeUnexpected(modelsNotLoaded());
    if (models) {
        qCInfo(lcDiarization).noquote()
            << QStringLiteral("Using pre-loaded Pyannote diarizer models for %1").arg(m_stream);
    } else {
        // The models ship with the engine; nothing is downloaded.
        qCInfo(lcDiarization).noquote() << QStringLiteral("No pre-loaded Pyannote models; loading them (slow path)");
        auto loaded = diarizer::loadDiarizerModels();
        if (!loaded)
            return makeUnexpected(loaded.error());
        models = std::move(loaded.value());
    }
    auto created = std::make_unique<diarizer::WindowedDiarizer>(liveWindowedDiarizerConfig());
    created->initialize(std::move(*models));
    m_pyannoteManager = std::move(created);
    qCInfo(lcDiarization).noquote() << QStringLiteral("Pyannote diarizer pre-warmed for %1 stream").arg(m_stream);
    return {};
}

void RealtimeDiarizationManager::Worker::activate(const Activation& activation)
{
    qCInfo(lcDiarization).noquote()
        << QStringLiteral("Activating diarizer for %1 stream (mode: %2)").arg(m_stream, rawValue(m_manager.mode()));
    if (m_manager.mode() == DiarizationMode::PyannoteStreaming) {
        m_enrolledUserIDs.clear();
        for (const EnrolledVoice& voice : activation.voices)
            m_enrolledUserIDs.append(voice.userID);
        if (m_pyannoteManager) {
            m_pyannoteManager->speakerManager().setSpeakerThreshold(activation.speakerThreshold);
            loadEnrolledVoices(*m_pyannoteManager, activation.voices);
        }
        m_windows.reset();
        // Before any buffer of this activation, so an embedding can be asked for from the first segment on; the
        // buffers fed meanwhile wait in the queue, and activate() itself never waits for it.
        loadEmbeddingExtractor(activation.extractorModels);
    } else if (m_voices.hasEnrolledVoices()) {
        // Loaded before any buffer of this activation, so every slot's speech counts from the start.
        loadEmbeddingExtractor(activation.extractorModels);
    } else {
        qCInfo(lcDiarization).noquote() << QStringLiteral(
            "No enrolled voices — skipping embedding extractor setup for Sortformer");
    }
    m_audioRingBuffer.clear();
    m_sortformerSpeakerDurations.clear();
    m_identifiedSortformerSlots.clear();
    m_sortformerSlotEmbeddings.clear();
    m_sortformerSlotSegments.clear();
    m_slotTasks.clear();
    qCInfo(lcDiarization).noquote() << QStringLiteral("Diarizer activated for %1 stream").arg(m_stream);
}

void RealtimeDiarizationManager::Worker::loadEnrolledVoices(
    diarizer::WindowedDiarizer& diarizer, const QList<EnrolledVoice>& voices)
{
    if (voices.isEmpty()) {
        qCInfo(lcDiarization).noquote() << QStringLiteral("No VoiceID enrolled voices to load");
        return;
    }
    std::vector<diarizer::KnownSpeaker> speakers;
    QStringList names;
    for (const EnrolledVoice& voice : voices) {
        diarizer::KnownSpeaker speaker;
        speaker.id = voice.userID.toStdString();
        speaker.name = speaker.id;
        speaker.currentEmbedding.assign(voice.vector.begin(), voice.vector.end());
        speaker.isPermanent = true;
        speakers.push_back(std::move(speaker));
        names.append(voice.userID);
    }
    diarizer.speakerManager().initializeKnownSpeakers(
        std::move(speakers), diarizer::SpeakerManager::InitMode::Skip, true);
    qCInfo(lcDiarization).noquote() << QStringLiteral("Loaded %1 enrolled voice(s) into the %2 speaker manager: %3")
                                           .arg(voices.size())
                                           .arg(m_stream, names.join(QStringLiteral(", ")));
}

void RealtimeDiarizationManager::Worker::loadEmbeddingExtractor(std::optional<diarizer::DiarizerModels> models)
{
    if (!models) {
        auto loaded = diarizer::loadDiarizerModels();
        if (!loaded) {
            qCCritical(lcDiarization).noquote()
                << QStringLiteral("Failed to load embedding extractor for Sortformer Voice ID: %1. Voice ID will be "
                                  "unavailable in Sortformer mode.")
                       .arg(errorText(loaded.error()));
            return;
        }
        models = std::move(loaded.value());
    }
    auto extractor = std::make_unique<diarizer::WindowedDiarizer>(liveWindowedDiarizerConfig());
    extractor->initialize(std::move(*models));
    m_embeddingExtractor = std::move(extractor);
    qCInfo(lcDiarization).noquote()
        << QStringLiteral("Embedding extractor ready for Sortformer Voice ID on %1").arg(m_stream);
}

void RealtimeDiarizationManager::Worker::process(const std::vector<float>& samples, double startTime)
{
    if (m_manager.mode() == DiarizationMode::Sortformer)
        processSortformer(samples); // the streaming diarizer counts samples itself
    else
        processPyannote(samples, startTime);
}

void RealtimeDiarizationManager::Worker::processPyannote(const std::vector<float>& samples, double startTime)
{
    if (!m_pyannoteManager)
        return;
    m_audioRingBuffer.append(samples);
    m_windows.append(
        samples, startTime,
        [this](std::span<const float> window, double start) -> std::optional<QList<TaggedSegment>> {
            auto result = m_pyannoteManager->diarize(window, int(DiarizationWindows::sampleRate), start);
            if (!result) {
                qCCritical(lcDiarization).noquote()
                    << QStringLiteral("Pyannote error (%1): %2").arg(m_stream, errorText(result.error()));
                return std::nullopt;
            }
            return taggedSegments(result.value(), m_manager.streamType(),
                m_pyannoteManager->speakerManager().knownSpeakers(), m_enrolledUserIDs, 0.0);
        },
        [this](QList<TaggedSegment> segments) { postBatch(std::move(segments)); });
}

void RealtimeDiarizationManager::Worker::processSortformer(const std::vector<float>& samples)
{
    if (!m_sortformerDiarizer)
        return;
    // The diarizer counts the samples it takes as the stream's time, and the ring buffer is addressed by the same
    // count: a buffer it refuses must not reach the ring buffer either.
    auto chunk = m_sortformerDiarizer->process(samples);
    if (!chunk) {
        qCCritical(lcDiarization).noquote()
            << QStringLiteral("Sortformer error (%1): %2").arg(m_stream, errorText(chunk.error()));
        return;
    }
    m_audioRingBuffer.append(samples);
    if (!chunk.value())
        return;
    QList<TaggedSegment> turns = sortformerSegments(
        *chunk.value(), m_manager.streamType(), m_frameDurationSeconds, m_sortformerSlotEmbeddings);
    if (m_embeddingExtractor) {
        for (const TaggedSegment& turn : turns)
            identifySortformerSlots(turn);
    }
    if (!turns.isEmpty())
        post(std::move(turns));
}

void RealtimeDiarizationManager::Worker::identifySortformerSlots(const TaggedSegment& segment)
{
    const qsizetype at = segment.speaker.indexOf(QLatin1String("Speaker"));
    if (at < 0)
        return;
    bool ok = false;
    const int slot = segment.speaker.mid(at + 7).toInt(&ok) - 1;
    if (!ok || m_identifiedSortformerSlots.count(slot))
        return;
    m_sortformerSpeakerDurations[slot] += segment.end - segment.start;
    QList<TaggedSegment>& heard = m_sortformerSlotSegments[slot];
    heard.append(segment);
    if (m_sortformerSpeakerDurations[slot] < minDurationForExtraction)
        return;

    double first = heard.first().start;
    double last = heard.first().end;
    for (const TaggedSegment& turn : heard) {
        first = std::min(first, turn.start);
        last = std::max(last, turn.end);
    }
    const auto [start, end] = slotIdentificationSpan(first, last);
    auto samples = m_audioRingBuffer.samples(start, end);
    if (!samples) {
        qCInfo(lcDiarization).noquote() << QStringLiteral(
            "Sortformer VoiceID: ring buffer doesn't cover [%1s-%2s] for slot %3")
                                               .arg(start, 0, 'f', 6)
                                               .arg(end, 0, 'f', 6)
                                               .arg(slot);
        return;
    }
    m_identifiedSortformerSlots.insert(slot);
    m_slotTasks.push_back({ slot, std::move(*samples), segment.speaker });
    QMetaObject::invokeMethod(
        this, [this] { runNextSlotTask(); }, Qt::QueuedConnection);
}

void RealtimeDiarizationManager::Worker::runNextSlotTask()
{
    if (m_slotTasks.empty())
        return;
    SlotTask task = std::move(m_slotTasks.front());
    m_slotTasks.pop_front();
    extractSlotEmbedding(task.slot, task.samples, task.label);
}

void RealtimeDiarizationManager::Worker::extractSlotEmbedding(
    int slot, const std::vector<float>& samples, const QString& label)
{
    if (!m_embeddingExtractor)
        return;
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
    post({ sample });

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
    if (m_sortformerDiarizer) {
        m_sortformerDiarizer->release();
        m_sortformerDiarizer.reset();
    }
    if (m_pyannoteManager) {
        m_pyannoteManager->release();
        m_pyannoteManager.reset();
    }
    m_windows.clear();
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
    RealtimeDiarizationManager* manager = &m_manager;
    QMetaObject::invokeMethod(
        manager, [manager, turns = std::move(turns)] { manager->deliver(turns); }, Qt::QueuedConnection);
}

void RealtimeDiarizationManager::Worker::postBatch(QList<TaggedSegment> segments)
{
    RealtimeDiarizationManager* manager = &m_manager;
    QMetaObject::invokeMethod(
        manager, [manager, segments = std::move(segments)] { manager->deliverBatch(segments); }, Qt::QueuedConnection);
}

void RealtimeDiarizationManager::ThreadStopper::operator()(QThread* thread) const
{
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
    , m_voices(voices)
    , m_resources(resources)
    , m_thread(new QThread)
{
    m_thread->setObjectName(QStringLiteral("app.orvane.Orvane.diarization.") + rawValue(streamType));
    m_worker = new Worker(*this, voices);
    m_worker->moveToThread(m_thread.get());
    m_thread->start();
}

RealtimeDiarizationManager::~RealtimeDiarizationManager()
{
    m_accepting.store(false);
    m_thread.reset();
    delete m_worker; // its thread has finished; units still queued for it go with it
}

QFuture<RealtimeDiarizationManager::PrewarmResult> RealtimeDiarizationManager::prewarm()
{
    qCInfo(lcDiarization).noquote() << QStringLiteral("Pre-warming diarizer for %1 stream (mode: %2)")
                                           .arg(rawValue(m_streamType), rawValue(m_mode));
    // The preloader is read here, on the GUI thread; what it gives moves to the worker.
    std::function<PrewarmResult()> work;
    if (m_mode == DiarizationMode::PyannoteStreaming) {
        auto given = std::make_shared<std::unique_ptr<diarizer::WindowedDiarizer>>(
            m_resources ? m_resources->takePreparedDiarizer() : nullptr);
        std::optional<diarizer::DiarizerModels> models;
        if (!*given && m_resources)
            models = m_resources->diarizerModels();
        work = [this, given, models] { return m_worker->prewarmPyannote(std::move(*given), models); };
    } else {
        auto given = std::make_shared<std::unique_ptr<diarizer::StreamingDiarizer>>(
            m_resources ? m_resources->takePreparedSortformer() : nullptr);
        std::optional<diarizer::StreamingDiarizerModels> models;
        if (!*given && m_resources)
            models = m_resources->sortformerModels();
        work = [this, given, models] { return m_worker->prewarmSortformer(std::move(*given), models); };
    }
    auto promise = std::make_shared<QPromise<PrewarmResult>>();
    promise->start();
    QMetaObject::invokeMethod(
        m_worker,
        [this, promise, work = std::move(work)] {
            PrewarmResult result = work();
            QMetaObject::invokeMethod(
                this,
                [promise, result] {
                    promise->addResult(result);
                    promise->finish();
                },
                Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
    return promise->future();
}

void RealtimeDiarizationManager::activate()
{
    m_queueHighWater.store(m_queued.load());
    m_acceptedSamples.store(0);
    Worker::Activation activation;
    activation.speakerThreshold
        = speakerThreshold(QSettings().value(QStringLiteral("voiceID_similarityThreshold"), 0.0).toDouble());
    if (m_mode == DiarizationMode::PyannoteStreaming)
        activation.voices = m_voices.allVoices();
    if (m_resources)
        activation.extractorModels = m_resources->diarizerModels();
    QMetaObject::invokeMethod(
        m_worker, [this, activation = std::move(activation)] { m_worker->activate(activation); }, Qt::QueuedConnection);
    // Set after the activation unit is queued, so every accepted buffer is processed after it.
    m_accepting.store(true);
}

void RealtimeDiarizationManager::processBuffer(std::span<const float> samples, double startTime)
{
    if (!m_accepting.load() || samples.empty())
        return;
    m_acceptedSamples.fetch_add(std::int64_t(samples.size()), std::memory_order_relaxed);
    const std::int64_t depth = m_queued.fetch_add(1) + 1;
    std::int64_t high = m_queueHighWater.load(std::memory_order_relaxed);
    while (depth > high && !m_queueHighWater.compare_exchange_weak(high, depth, std::memory_order_relaxed)) { }
    QMetaObject::invokeMethod(
        m_worker,
        [this, copy = std::vector<float>(samples.begin(), samples.end()), startTime] {
            m_queued.fetch_sub(1);
            m_worker->process(copy, startTime);
        },
        Qt::QueuedConnection);
}

QFuture<void> RealtimeDiarizationManager::deactivate()
{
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

void RealtimeDiarizationManager::deliverBatch(const QList<TaggedSegment>& segments)
{
    m_mergeEngine.addBatch(segments);
}

float RealtimeDiarizationManager::speakerThreshold(double storedSimilarity)
{
    float similarity = float(storedSimilarity);
    if (similarity == 0.0f || std::isnan(similarity))
        similarity = 0.65f;
    // A similarity of 1 or more would match no voice to any speaker, and one of 0 or less every voice to the
    // first speaker: keep it inside (0, 1).
    similarity = std::clamp(similarity, 0.01f, 0.99f);
    return 1.0f - similarity;
}

QList<TaggedSegment> RealtimeDiarizationManager::taggedSegments(const diarizer::DiarizationResult& result,
    StreamType streamType, const std::map<std::string, diarizer::KnownSpeaker>& knownSpeakers,
    const QStringList& enrolledUserIDs, double timeOffset)
{
    diarizer::SpeakerDatabase database = result.speakerDatabase.value_or(diarizer::SpeakerDatabase {});
    if (database.empty()) {
        for (const auto& [id, speaker] : knownSpeakers) {
            if (!speaker.currentEmbedding.empty())
                database[id] = speaker.currentEmbedding;
        }
    }
    QList<TaggedSegment> segments;
    for (const diarizer::SpeakerSegment& found : result.segments) {
        const double start = double(found.start) + timeOffset;
        const double end = double(found.end) + timeOffset;
        if (!(start < end))
            continue;
        const QString id = QString::fromStdString(found.speakerId);
        TaggedSegment segment;
        segment.id = QUuid::createUuid();
        segment.stream = streamType;
        segment.speaker = enrolledUserIDs.contains(id) ? id : rawValue(streamType) + QLatin1Char('-') + id;
        segment.start = start;
        segment.end = end;
        const auto embedding = database.find(found.speakerId);
        if (embedding != database.end())
            segment.embedding = toQList(embedding->second);
        segment.isFinal = true;
        segments.append(segment);
    }
    return segments;
}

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
        for (int f = 0; f <= frames; ++f) {
            const bool active = f < frames && chunk.probability(f, slot) > 0.5f;
            if (active && runStart < 0)
                runStart = f;
            if (active || runStart < 0)
                continue;
            const double start = double(chunk.startFrame + runStart) * frame;
            const double end = double(chunk.startFrame + f) * frame;
            runStart = -1;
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
    std::stable_sort(
        turns.begin(), turns.end(), [](const TaggedSegment& a, const TaggedSegment& b) { return a.start < b.start; });
    return turns;
}

std::pair<double, double> RealtimeDiarizationManager::slotIdentificationSpan(double start, double end)
{
    const double length = end - start;
    if (length >= 10.0)
        return { start, end };
    const double from = std::max(0.0, start - (10.0 - length) / 2.0);
    return { from, from + 10.0 };
}

std::pair<double, double> RealtimeDiarizationManager::embeddingSpan(double start, double end)
{
    if (end - start >= 10.0)
        return { start, end };
    const double from = std::max(0.0, start - (10.0 - (end - start)));
    return { from, std::max(from + 10.0, end) };
}
