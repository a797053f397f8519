/*
 * Runs one stream's live diarization on a thread of its own and passes the results to the merge
 * engine on the manager's thread. Work for the worker is queued to m_context, which lives on that
 * thread, and runs there in the order posted; results return as units queued to the manager. A
 * recording goes through activate(), processBuffer() for its audio and deactivate(), with
 * prewarm() as preparation. m_accepting gates the audio, and the queue counters are atomics
 * because both sides touch them.
 */
#include "diarization/RealtimeDiarizationManager.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include <QMetaObject>
#include <QPromise>

#include "base/Logging.h"
#include "diarization/detail/EmbeddingExtractor.h"
#include "diarization/detail/SlotIdentifier.h"
#include "diarization/detail/StreamingWorker.h"
#include "diarization/detail/WindowedWorker.h"
#include "pipeline/PipelineResources.h"
#include "transcript/MergeEngineInput.h"
#include "voiceid/VoiceMatcher.h"

using diarization::detail::DiarizationWorker;
using diarization::detail::EmbeddingExtractor;
using diarization::detail::SlotIdentifier;
using diarization::detail::SlotTurn;
using diarization::detail::StreamingWorker;
using diarization::detail::WindowedWorker;
using diarization::detail::WorkerActivation;
using diarization::detail::WorkerContext;

void RealtimeDiarizationManager::ThreadStopper::operator()(QThread* thread) const
{
    // quit() does not interrupt a unit that is running, so wait() can block until that unit has
    // returned.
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
    // Made without a parent, because Qt refuses to move an object that has one to another thread;
    // the destructor therefore deletes it by hand.
    m_context = new QObject;
    m_context->moveToThread(m_thread.get());

    // The worker reaches the GUI thread only by posting to the manager, never by waiting; the manager outlives it
    // (its destructor stops the thread first).
    WorkerContext context;
    context.stream = streamType;
    // Turns are queued with the manager as receiver, so Qt discards those still pending when the
    // manager is destroyed instead of calling into a dead object.
    context.deliverTurns = [this](QList<TaggedSegment> turns) {
        QMetaObject::invokeMethod(
            this, [this, turns = std::move(turns)] { deliver(turns); }, Qt::QueuedConnection);
    };
    context.deliverBatch = [this](QList<TaggedSegment> segments) {
        QMetaObject::invokeMethod(
            this, [this, segments = std::move(segments)] { deliverBatch(segments); }, Qt::QueuedConnection);
    };
    context.deliverRevisions = [this](QList<TaggedSegment> revisions) {
        QMetaObject::invokeMethod(
            this, [this, revisions = std::move(revisions)] { m_mergeEngine.relabel(revisions); }, Qt::QueuedConnection);
    };
    // A unit given to `later` goes to the back of the worker's own queue, so buffers already
    // waiting there run before it.
    QObject* queue = m_context;
    context.later = [queue](std::function<void()> unit) {
        QMetaObject::invokeMethod(queue, std::move(unit), Qt::QueuedConnection);
    };
    if (mode == DiarizationMode::Windowed)
        m_worker = std::make_unique<WindowedWorker>(std::move(context));
    else
        m_worker = std::make_unique<StreamingWorker>(std::move(context), voices);
    // Started once m_worker is set, as the queued units use it without a check.
    m_thread->start();
}

RealtimeDiarizationManager::~RealtimeDiarizationManager()
{
    // The order matters: first no new audio is accepted, then the thread ends, and only then does
    // m_context go, since deleting an object while another thread may be delivering events to it
    // is not allowed. m_worker is a member and outlives this body, so a unit finishing during the
    // wait can still use it.
    m_accepting.store(false);
    m_thread.reset();
    delete m_context; // its thread has finished; units still queued for it go with it
}

QFuture<RealtimeDiarizationManager::PrewarmResult> RealtimeDiarizationManager::prewarm()
{
    qCInfo(lcDiarization).noquote() << QStringLiteral("Pre-warming diarizer for %1 stream (mode: %2)")
                                           .arg(rawValue(m_streamType), modeName(m_mode));
    // The preloader is read here, on the GUI thread; what it gives moves to the worker.
    std::function<PrewarmResult()> work = m_worker->prewarmWork(m_resources);
    // QPromise can only be moved, and two units need it in turn, so they share it. If they are
    // dropped unrun, the last reference goes and QPromise cancels the future, so nobody waits on
    // it for ever.
    auto promise = std::make_shared<QPromise<PrewarmResult>>();
    promise->start();
    QMetaObject::invokeMethod(
        m_context,
        [this, promise, work = std::move(work)] {
            PrewarmResult result = work();
            // The result travels back through the manager's queue, so the future finishes on the
            // manager's thread, not the worker's.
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
    // Starts from the present depth rather than zero, because buffers of an earlier activation may
    // still be queued.
    m_queueHighWater.store(m_queued.load());
    m_acceptedSamples.store(0);
    WorkerActivation activation;
    // The threshold and the models are read on the calling thread and travel inside the unit. The
    // list of voices is filled for the windowed mode alone; StreamingWorker was given the
    // VoiceMatcher itself when it was made.
    activation.enrolledSpeakerThreshold = enrolledSpeakerThreshold(m_voices.similarityThreshold());
    if (m_mode == DiarizationMode::Windowed)
        activation.voices = m_voices.allVoices();
    if (m_resources)
        activation.extractorModels = m_resources->diarizerModels();
    QMetaObject::invokeMethod(
        m_context,
        [this, activation = std::move(activation)] {
            const QString stream = rawValue(m_streamType);
            qCInfo(lcDiarization).noquote()
                << QStringLiteral("Activating diarizer for %1 stream (mode: %2)").arg(stream, modeName(m_mode));
            m_worker->activate(activation);
            qCInfo(lcDiarization).noquote() << QStringLiteral("Diarizer activated for %1 stream").arg(stream);
        },
        Qt::QueuedConnection);
    // Set after the activation unit is queued, so every accepted buffer is processed after it.
    m_accepting.store(true);
}

void RealtimeDiarizationManager::processBuffer(std::span<const float> samples, double startTime)
{
    // Audio that arrives before activate() or after deactivate() is dropped silently, and so is an
    // empty buffer; neither is counted.
    if (!m_accepting.load() || samples.empty())
        return;
    m_acceptedSamples.fetch_add(std::int64_t(samples.size()), std::memory_order_relaxed);
    // fetch_add() returns the depth before this buffer, so with three waiting the new depth is 4.
    const std::int64_t depth = m_queued.fetch_add(1) + 1;
    std::int64_t high = m_queueHighWater.load(std::memory_order_relaxed);
    // Only ever raises the mark. A failed exchange reloads `high`, so the loop ends once this
    // depth is stored or another thread has stored one at least as high.
    while (depth > high && !m_queueHighWater.compare_exchange_weak(high, depth, std::memory_order_relaxed)) { }
    // The samples are copied because the span is the caller's and may be gone when the unit runs.
    QMetaObject::invokeMethod(
        m_context,
        [this, copy = std::vector<float>(samples.begin(), samples.end()), startTime] {
            // Counted down before the work starts, so the depth covers waiting buffers and not the
            // one being processed.
            m_queued.fetch_sub(1);
            m_worker->process(copy, startTime);
        },
        Qt::QueuedConnection);
}

QFuture<void> RealtimeDiarizationManager::deactivate()
{
    // Closed before the unit is queued, so buffers already in the queue are processed ahead of the
    // worker's deactivation.
    m_accepting.store(false);
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    QFuture<void> future = promise->future();
    QMetaObject::invokeMethod(
        m_context,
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
    // Takes its turn behind the buffers queued so far, so their audio has reached the worker
    // before the span is looked up. Unlike in prewarm(), the future finishes on the worker thread:
    // a continuation that needs the GUI thread must name a context object.
    QMetaObject::invokeMethod(
        m_context,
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

// Passes the list on in one call, where deliver() adds its turns one at a time.
void RealtimeDiarizationManager::deliverBatch(const QList<TaggedSegment>& segments)
{
    m_mergeEngine.addBatch(segments);
}

float RealtimeDiarizationManager::enrolledSpeakerThreshold(double storedSimilarity)
{
    // Turns a similarity into a distance limit: 0.90 gives about 0.10, and 1.5 is clamped to 0.99
    // and gives about 0.01. A stored 0 or NaN takes the default first, while a negative value is
    // clamped to 0.01 and gives about 0.99.
    float similarity = float(storedSimilarity);
    if (similarity == 0.0f || std::isnan(similarity))
        similarity = kDefaultVoiceSimilarityThreshold;
    // A similarity of 1 or more would match no voice to any speaker, and one of 0 or less every voice to the
    // first speaker: keep it inside (0, 1).
    similarity = std::clamp(similarity, 0.01f, 0.99f);
    return 1.0f - similarity;
}

QList<TaggedSegment> RealtimeDiarizationManager::taggedSegments(const diarizer::DiarizationResult& result,
    StreamType streamType, const std::map<std::string, diarizer::KnownSpeaker>& knownSpeakers,
    const QStringList& enrolledUserIDs, double timeOffset)
{
    // This function and those below use no state of the manager; they hand their arguments to the
    // worker-side classes, so a change to the rules belongs there.
    return WindowedWorker::taggedSegments(result, streamType, knownSpeakers, enrolledUserIDs, timeOffset);
}

QList<TaggedSegment> RealtimeDiarizationManager::streamingSegments(const diarizer::ChunkResult& chunk,
    StreamType streamType, float frameDurationSeconds, const std::map<int, QList<float>>& embeddings)
{
    QList<TaggedSegment> turns;
    // Keeps just the `turn` of each SlotTurn, in the order slotTurns() gives them.
    for (const SlotTurn& found : StreamingWorker::slotTurns(chunk, streamType, frameDurationSeconds, embeddings))
        turns.append(found.turn);
    return turns;
}

std::pair<double, double> RealtimeDiarizationManager::slotIdentificationSpan(double start, double end)
{
    return SlotIdentifier::identificationSpan(start, end);
}

std::pair<double, double> RealtimeDiarizationManager::embeddingSpan(double start, double end)
{
    return EmbeddingExtractor::embeddingSpan(start, end);
}
