#pragma once

#include <functional>
#include <optional>
#include <vector>

#include <QList>
#include <QString>

#include "Diarizer.h"
#include "Expected.h"
#include "transcript/StreamType.h"
#include "transcript/TaggedSegment.h"
#include "voiceid/VoiceMatcher.h"

class PipelineResources;

namespace diarization::detail
{

// What a worker is given to reach beyond itself. Every function is called on the manager's thread only.
struct WorkerContext
{
    StreamType stream = StreamType::Mic;
    /// Hands turns to the merge engine one by one, on the GUI thread, after every turn handed before.
    std::function<void(QList<TaggedSegment>)> deliverTurns;
    /// Hands the segments of one window to the merge engine as one batch, in the same order as deliverTurns.
    std::function<void(QList<TaggedSegment>)> deliverBatch;
    /// Hands spans of earlier speech that now belong to another speaker to the merge engine, in the same order.
    std::function<void(QList<TaggedSegment>)> deliverRevisions;
    /// Queues a unit of work on the manager's thread behind everything already queued there (buffers included).
    std::function<void(std::function<void()>)> later;
};

// What activation reads on the GUI thread and hands to the worker.
struct WorkerActivation
{
    /// Cosine distance within which a voice is a speaker already met in this recording.
    float speakerThreshold = 1.0f - diarizer::kCalibratedSimilarityThreshold;
    /// Cosine distance within which a voice is named after an enrolled voice: 1 minus the match threshold.
    float enrolledSpeakerThreshold = 1.0f - kDefaultVoiceSimilarityThreshold;
    QList<EnrolledVoice> voices;
    std::optional<diarizer::DiarizerModels> extractorModels;
};

// The audio work of one diarization mode for one stream.
//
// Thread rule: prewarmWork() is called on the GUI thread; everything else, and the work it returns, runs on the
// manager's thread, one unit at a time, so a worker needs no lock.
class DiarizationWorker
{
public:
    using PrewarmResult = Expected<void, diarizer::DiarizerError>;

    virtual ~DiarizationWorker() = default;

    /// Takes from the preloader (or null) what pre-warming uses; the work returned gets the diarizer ready.
    virtual std::function<PrewarmResult()> prewarmWork(PipelineResources* resources) = 0;
    /// Starts a recording: the stream's state is cleared.
    virtual void activate(const WorkerActivation& activation) = 0;
    /// One buffer of the stream, in stream order.
    virtual void process(const std::vector<float>& samples, double startTime) = 0;
    /// Ends a recording: work already started is finished, then the diarizers are released.
    virtual void deactivate() = 0;
    /// The voice embedding of the stream heard between `start` and `end` seconds, or an empty list.
    virtual QList<float> extractEmbedding(double start, double end) = 0;
};

} // namespace diarization::detail
