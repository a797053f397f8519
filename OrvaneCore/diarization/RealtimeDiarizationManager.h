#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include <QFuture>
#include <QList>
#include <QStringList>
#include <QThread>

#include "Diarizer.h"
#include "diarization/DiarizationEmbeddingSource.h"
#include "diarization/DiarizationMode.h"
#include "transcript/StreamType.h"
#include "transcript/TaggedSegment.h"

class MergeEngineInput;
class PipelineResources;
class VoiceMatcher;

namespace diarization::detail
{
class DiarizationWorker;
}

// Live speaker diarization of one stream of a recording. In the streaming mode every buffer goes to the engine's
// streaming diarizer; its slot activities become speaker turns labelled "<stream>-Speaker<slot + 1>", which reach
// the merge engine one by one, and each slot's voice is identified once enough of it has been heard. In the
// windowed mode the stream is diarized 10 s at a time, every 5 s, by a diarizer whose speaker manager knows the
// enrolled voices; each window's segments ("<stream>-<speaker>", or the user identifier of an enrolled voice)
// reach the merge engine as one batch. In both modes the merge engine may ask for the voice of any span of the
// last 60 s. The manager owns the thread and the queue; the audio work of each mode is a worker of its own
// (detail/StreamingWorker, detail/WindowedWorker).
//
// Thread rule: the manager lives on the GUI thread; call prewarm(), activate(), deactivate() and
// extractEmbedding() there. processBuffer() may be called from any thread (one feeder per stream, in stream
// order); it only queues a copy and never blocks. The audio work runs one unit at a time, in feeding order, on a
// worker on the manager's own thread ("app.orvane.Orvane.diarization.<stream>"). The worker never waits on the
// GUI thread: turns are posted to it, in order, and the merge engine is called there. Futures finish on the GUI
// thread, except extractEmbedding()'s, which finishes on the worker.
class RealtimeDiarizationManager : public DiarizationEmbeddingSource
{
    Q_OBJECT

public:
    using PrewarmResult = Expected<void, diarizer::DiarizerError>;

    /// `resources` is the model preloader whose pools and models pre-warming and voice identification use, or
    /// null when there is none (everything is then loaded here).
    RealtimeDiarizationManager(StreamType streamType, DiarizationMode mode, MergeEngineInput& mergeEngine,
        const VoiceMatcher& voices, PipelineResources* resources = nullptr, QObject* parent = nullptr);
    ~RealtimeDiarizationManager() override;

    StreamType streamType() const { return m_streamType; }
    DiarizationMode mode() const { return m_mode; }

    /// Gets the mode's diarizer ready: the preloader's first prepared one when it has one, else a new one made
    /// with the preloader's models, or with models loaded here. A failure leaves the manager without a diarizer.
    QFuture<PrewarmResult> prewarm();

    /// Starts a recording: clears the stream's state and, when voices are enrolled, loads the embedding
    /// extractor; the windowed diarizer takes the voices' similarity threshold as it stands now. Buffers fed from
    /// now on are processed.
    void activate();

    /// Queues one buffer of 16 kHz mono samples that starts at `startTime` seconds of the stream. Ignored
    /// unless the manager is active. Never blocks and never drops a buffer it accepts.
    void processBuffer(std::span<const float> samples, double startTime);

    /// Ends the recording: every buffer already fed is processed first and its turns handed to the merge
    /// engine; then the diarizers are released. The future finishes on the GUI thread after the last turn.
    QFuture<void> deactivate();

    /// The voice embedding of the stream heard between `start` and `end` seconds (widened to 10 s), or an
    /// empty list; computed on the worker between buffers.
    QFuture<QList<float>> extractEmbedding(double start, double end) override;

    /// The most buffers that have waited for the worker at once since the last activate().
    std::int64_t queueHighWaterMark() const { return m_queueHighWater.load(std::memory_order_relaxed); }
    /// The samples of the buffers accepted since the last activate().
    std::int64_t acceptedSamples() const { return m_acceptedSamples.load(std::memory_order_relaxed); }

    /// The turns of one streaming chunk: per slot, each run of frames with probability above 0.5 that lasts at
    /// least 0.3 s, sorted by start (slot order among equal starts). `embeddings` gives each slot's embedding.
    static QList<TaggedSegment> streamingSegments(const diarizer::ChunkResult& chunk, StreamType streamType,
        float frameDurationSeconds, const std::map<int, QList<float>>& embeddings);

    /// The segments of one diarized window: times plus `timeOffset`, empty spans dropped; a speaker whose
    /// identifier is an enrolled user identifier keeps it as the label, any other is "<stream>-<identifier>".
    /// The embedding comes from the result's speaker database, or from `knownSpeakers` when it has none.
    static QList<TaggedSegment> taggedSegments(const diarizer::DiarizationResult& result, StreamType streamType,
        const std::map<std::string, diarizer::KnownSpeaker>& knownSpeakers, const QStringList& enrolledUserIDs,
        double timeOffset);

    /// The windowed diarizer's threshold for enrolled voices (a cosine distance) for the voice match similarity
    /// ("voiceID_similarityThreshold"): 1 - similarity, with kDefaultVoiceSimilarityThreshold for 0 (unset), and the
    /// similarity kept inside (0, 1). Telling the voices of a recording apart keeps the embedding's calibrated
    /// distance (WorkerActivation::speakerThreshold) whatever the setting: a stricter naming threshold must not
    /// split one person into several speakers.
    static float enrolledSpeakerThreshold(double storedSimilarity);

    /// The span of audio whose voice identifies a slot heard from `start` to `end`: widened to 10 s around its
    /// middle, not before 0.
    static std::pair<double, double> slotIdentificationSpan(double start, double end);

    /// The span extractEmbedding() uses: a short span is widened backwards to 10 s, not before 0.
    static std::pair<double, double> embeddingSpan(double start, double end);

private:
    void deliver(const QList<TaggedSegment>& turns);
    void deliverBatch(const QList<TaggedSegment>& segments);

    const StreamType m_streamType;
    const DiarizationMode m_mode;
    MergeEngineInput& m_mergeEngine;
    const VoiceMatcher& m_voices;
    PipelineResources* const m_resources;

    std::atomic<bool> m_accepting { false };
    std::atomic<std::int64_t> m_queued { 0 };
    std::atomic<std::int64_t> m_queueHighWater { 0 };
    std::atomic<std::int64_t> m_acceptedSamples { 0 };

    struct ThreadStopper
    {
        void operator()(QThread* thread) const;
    };
    std::unique_ptr<QThread, ThreadStopper> m_thread;
    QObject* m_context = nullptr; // lives on m_thread and receives its units; deleted when it finishes
    std::unique_ptr<diarization::detail::DiarizationWorker> m_worker; // used on m_thread only
};
