#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include <QList>
#include <QString>
#include <QStringList>

#include "Diarizer.h"
#include "diarization/DiarizationRingBuffer.h"
#include "diarization/DiarizationWindows.h"
#include "diarization/detail/DiarizationWorker.h"
#include "diarization/detail/EmbeddingExtractor.h"

namespace diarization::detail
{

// The windowed mode: the stream is diarized 10 s at a time, every 5 s (DiarizationWindows, which also hands each
// stretch over once), by a diarizer whose speaker manager knows the enrolled voices; each window's segments
// ("<stream>-<speaker>", or the user identifier of an enrolled voice) reach the merge engine as one batch. At the
// diarizer's live cadence it clusters what it heard again, and its revisions follow the window's batch.
//
// Thread rule: as DiarizationWorker.
class WindowedWorker final : public DiarizationWorker
{
public:
    explicit WindowedWorker(WorkerContext context);

    std::function<PrewarmResult()> prewarmWork(PipelineResources* resources) override;
    void activate(const WorkerActivation& activation) override;
    void process(const std::vector<float>& samples, double startTime) override;
    void deactivate() override;
    QList<float> extractEmbedding(double start, double end) override;

    /// The segments of one diarized window: times plus `timeOffset`, empty spans dropped; a speaker whose
    /// identifier is an enrolled user identifier keeps it as the label, any other is "<stream>-<identifier>".
    /// The embedding comes from the result's speaker database, or from `knownSpeakers` when it has none.
    static QList<TaggedSegment> taggedSegments(const diarizer::DiarizationResult& result, StreamType streamType,
        const std::map<std::string, diarizer::KnownSpeaker>& knownSpeakers, const QStringList& enrolledUserIDs,
        double timeOffset);
    /// The result's revisions as the merge engine takes them: each span with its speaker labelled as taggedSegments
    /// labels a segment's.
    static QList<TaggedSegment> revisionSpans(
        const diarizer::DiarizationResult& result, StreamType streamType, const QStringList& enrolledUserIDs);
    /// The merge engine's label of a diarizer speaker: the user identifier of an enrolled voice as it is, any other
    /// "<stream>-<identifier>".
    static QString liveLabel(const std::string& speakerId, StreamType streamType, const QStringList& enrolledUserIDs);

private:
    PrewarmResult prewarm(
        std::unique_ptr<diarizer::WindowedDiarizer> prepared, std::optional<diarizer::DiarizerModels> models);
    void loadEnrolledVoices(const QList<EnrolledVoice>& voices);

    const WorkerContext m_context;
    const QString m_stream;

    std::unique_ptr<diarizer::WindowedDiarizer> m_diarizer;
    DiarizationWindows m_windows;
    QStringList m_enrolledUserIDs; // of this activation, newest enrolment first
    QList<TaggedSegment> m_revisions; // of the window being diarized, handed over after its batch
    DiarizationRingBuffer m_audioRingBuffer;
    EmbeddingExtractor m_embeddingExtractor;
};

} // namespace diarization::detail
