/*
 * Turns a live audio stream into speaker segments by diarizing overlapping windows of it and
 * handing over each window's segments as one batch. A prewarm closure provides the diarizer,
 * activate() gives it the thresholds and enrolled voices of the run, process() feeds it and
 * deactivate() asks for a last revision before releasing it. The enrolled user identifiers
 * collected in activate() decide how segments and revisions are labelled, so both name a speaker
 * alike. Revisions found while a window is diarized wait in a member until its batch is out.
 */
#include "diarization/detail/WindowedWorker.h"

#include <span>
#include <utility>
#include <vector>

#include <QUuid>

#include "SampleRate.h"
#include "base/Logging.h"
#include "diarization/detail/EngineValues.h"
#include "pipeline/LiveDiarizerSettings.h"
#include "pipeline/PipelineResources.h"

namespace diarization::detail
{

WindowedWorker::WindowedWorker(WorkerContext context)
    : m_context(std::move(context))
    , m_stream(rawValue(m_context.stream))
    , m_embeddingExtractor(m_stream)
{ }

// Takes what `resources` has at the time of the call, so the returned closure does not need that
// pointer, which may be null. The closure does need this worker to exist still when it runs.
std::function<DiarizationWorker::PrewarmResult()> WindowedWorker::prewarmWork(PipelineResources* resources)
{
    // The shared holder makes the closure copyable, as std::function demands, although the
    // unique_ptr inside is not. The first run empties it.
    auto given = std::make_shared<std::unique_ptr<diarizer::WindowedDiarizer>>(
        resources ? resources->takePreparedWindowedDiarizer() : nullptr);
    std::optional<diarizer::DiarizerModels> models;
    if (!*given && resources)
        models = resources->diarizerModels();
    return [this, given, models] { return prewarm(std::move(*given), models); };
}

// Prefers the prepared diarizer, then the given models, then models loaded on the spot. Errors
// return before m_diarizer is assigned, so process() never sees a half-initialised diarizer.
DiarizationWorker::PrewarmResult WindowedWorker::prewarm(
    std::unique_ptr<diarizer::WindowedDiarizer> prepared, std::optional<diarizer::DiarizerModels> models)
{
    if (prepared) {
        m_diarizer = std::move(prepared);
        qCInfo(lcDiarization).noquote()
            << QStringLiteral("Using prepared windowed diarizer for %1 stream (instant)").arg(m_stream);
        qCInfo(lcDiarization).noquote() << QStringLiteral("Windowed diarizer pre-warmed for %1 stream").arg(m_stream);
        return {};
    }
    qCInfo(lcDiarization).noquote() << QStringLiteral(
        "No pre-initialized windowed diarizer available; creating from scratch");
    // Given models that are not loaded are reported as an error and not replaced by loading
    // others.
    if (models && !models->isLoaded())
        return makeUnexpected(modelsNotLoaded());
    if (models) {
        qCInfo(lcDiarization).noquote()
            << QStringLiteral("Using pre-loaded windowed diarizer models for %1").arg(m_stream);
    } else {
        // The models ship with the engine; nothing is downloaded.
        qCInfo(lcDiarization).noquote() << QStringLiteral(
            "No pre-loaded windowed diarizer models; loading them (slow path)");
        auto loaded = diarizer::loadDiarizerModels();
        if (!loaded)
            return makeUnexpected(loaded.error());
        models = std::move(loaded.value());
    }
    auto created = std::make_unique<diarizer::WindowedDiarizer>(liveWindowedDiarizerConfig());
    created->initialize(std::move(*models));
    m_diarizer = std::move(created);
    qCInfo(lcDiarization).noquote() << QStringLiteral("Windowed diarizer pre-warmed for %1 stream").arg(m_stream);
    return {};
}

// Puts the worker into the state for one run. It needs the diarizer from a prewarm for its
// settings: without one the thresholds and voices are passed over, and process() ignores the audio
// as well.
void WindowedWorker::activate(const WorkerActivation& activation)
{
    // Rebuilt for each activation, because liveLabel() treats an identifier in this list as a
    // user's own label; one left from an earlier run would keep its speaker from getting the
    // stream prefix.
    m_enrolledUserIDs.clear();
    for (const EnrolledVoice& voice : activation.voices)
        m_enrolledUserIDs.append(voice.userID);
    if (m_diarizer) {
        m_diarizer->setReviseEverySeconds(diarizer::kLiveWindowedReviseSeconds);
        m_diarizer->speakerManager().setSpeakerThreshold(activation.speakerThreshold);
        m_diarizer->speakerManager().setPermanentSpeakerThreshold(activation.enrolledSpeakerThreshold);
        loadEnrolledVoices(activation.voices);
    }
    m_windows.reset();
    m_revisions.clear();
    // Before any buffer of this activation, so an embedding can be asked for from the first segment on; the
    // buffers fed meanwhile wait in the queue, and activate() itself never waits for it.
    m_embeddingExtractor.load(activation.extractorModels);
    m_audioRingBuffer.clear();
}

// Makes the enrolled voices known to the speaker manager before any audio arrives. The caller must
// have checked m_diarizer, which is used here unchecked.
void WindowedWorker::loadEnrolledVoices(const QList<EnrolledVoice>& voices)
{
    if (voices.isEmpty()) {
        qCInfo(lcDiarization).noquote() << QStringLiteral("No VoiceID enrolled voices to load");
        return;
    }
    std::vector<diarizer::KnownSpeaker> speakers;
    QStringList names;
    for (const EnrolledVoice& voice : voices) {
        diarizer::KnownSpeaker speaker;
        // The user identifier becomes the speaker's identifier, so it comes back in the segments
        // and liveLabel() can find it among m_enrolledUserIDs.
        speaker.id = voice.userID.toStdString();
        speaker.name = speaker.id;
        speaker.currentEmbedding.assign(voice.vector.begin(), voice.vector.end());
        speaker.isPermanent = true;
        speakers.push_back(std::move(speaker));
        names.append(voice.userID);
    }
    m_diarizer->speakerManager().initializeKnownSpeakers(
        std::move(speakers), diarizer::SpeakerManager::InitMode::Skip, true);
    qCInfo(lcDiarization).noquote() << QStringLiteral("Loaded %1 enrolled voice(s) into the %2 speaker manager: %3")
                                           .arg(voices.size())
                                           .arg(m_stream, names.join(QStringLiteral(", ")));
}

void WindowedWorker::process(const std::vector<float>& samples, double startTime)
{
    if (!m_diarizer)
        return;
    // Kept before the windows run and whatever diarize() returns, so audio of a window that fails
    // can still be read by extractEmbedding().
    m_audioRingBuffer.append(samples);
    m_windows.append(
        samples, startTime,
        [this](std::span<const float> window, double start) -> std::optional<QList<TaggedSegment>> {
            // The diarizer is given the window's start in the stream, which is why
            // taggedSegments() below adds an offset of 0.0.
            auto result = m_diarizer->diarize(window, kStreamSampleRate, start);
            if (!result) {
                qCCritical(lcDiarization).noquote()
                    << QStringLiteral("Windowed diarizer error (%1): %2").arg(m_stream, errorText(result.error()));
                // An empty optional marks the window as failed, which differs from an empty list,
                // a window in which nobody spoke.
                return std::nullopt;
            }
            // Only collected here, as this window's batch has not been delivered yet; the second
            // callback sends them on and empties the list.
            m_revisions.append(revisionSpans(result.value(), m_context.stream, m_enrolledUserIDs));
            return taggedSegments(
                result.value(), m_context.stream, m_diarizer->speakerManager().knownSpeakers(), m_enrolledUserIDs, 0.0);
        },
        [this](QList<TaggedSegment> segments) {
            m_context.deliverBatch(std::move(segments));
            // After the window's own segments: a revision may take them in too.
            if (!m_revisions.isEmpty() && m_context.deliverRevisions)
                m_context.deliverRevisions(std::exchange(m_revisions, {}));
        });
}

void WindowedWorker::deactivate()
{
    // Must come before release(), since the last revision needs the diarizer. Without a receiver
    // for revisions the work is skipped.
    if (m_diarizer && m_context.deliverRevisions) {
        // The last re-clustering at stop, so the turns since the one before are revised as well.
        diarizer::DiarizationResult last;
        // Wrapped in an otherwise empty result so that revisionSpans() labels these like the
        // revisions of a window.
        last.revisions = m_diarizer->reviseAtEnd();
        if (!last.revisions.empty())
            m_context.deliverRevisions(revisionSpans(last, m_context.stream, m_enrolledUserIDs));
    }
    if (m_diarizer) {
        m_diarizer->release();
        m_diarizer.reset();
    }
    m_windows.clear();
    m_revisions.clear();
    m_embeddingExtractor.release();
    m_audioRingBuffer.clear();
}

QList<float> WindowedWorker::extractEmbedding(double start, double end)
{
    return m_embeddingExtractor.embeddingOfSpan(m_audioRingBuffer, start, end);
}

// Speaker "3" becomes "<stream>-3", so equal identifiers from two streams stay apart. An enrolled
// voice has no prefix and so has the same label in each stream.
QString WindowedWorker::liveLabel(
    const std::string& speakerId, StreamType streamType, const QStringList& enrolledUserIDs)
{
    const QString id = QString::fromStdString(speakerId);
    return enrolledUserIDs.contains(id) ? id : rawValue(streamType) + QLatin1Char('-') + id;
}

QList<TaggedSegment> WindowedWorker::revisionSpans(
    const diarizer::DiarizationResult& result, StreamType streamType, const QStringList& enrolledUserIDs)
{
    QList<TaggedSegment> spans;
    for (const diarizer::SpeakerRevision& revision : result.revisions) {
        TaggedSegment span;
        span.stream = streamType;
        span.speaker = liveLabel(revision.speakerId, streamType, enrolledUserIDs);
        span.start = revision.start;
        span.end = revision.end;
        spans.append(span);
    }
    return spans;
}

QList<TaggedSegment> WindowedWorker::taggedSegments(const diarizer::DiarizationResult& result, StreamType streamType,
    const std::map<std::string, diarizer::KnownSpeaker>& knownSpeakers, const QStringList& enrolledUserIDs,
    double timeOffset)
{
    // The manager's known speakers stand in only when the result has no embeddings at all. If it
    // has some, a speaker absent from it gets no embedding, even if the manager knows one.
    diarizer::SpeakerDatabase database = result.speakerDatabase.value_or(diarizer::SpeakerDatabase {});
    if (database.empty()) {
        for (const auto& [id, speaker] : knownSpeakers) {
            if (!speaker.currentEmbedding.empty())
                database[id] = speaker.currentEmbedding;
        }
    }
    QList<TaggedSegment> segments;
    for (const diarizer::SpeakerSegment& found : result.segments) {
        // With an offset of 5, a segment found at 0.5 s to 2 s ends up at 5.5 s to 7 s.
        const double start = double(found.start) + timeOffset;
        const double end = double(found.end) + timeOffset;
        // Written as a negation so that a time that is not a number drops the segment too, along
        // with empty and reversed spans.
        if (!(start < end))
            continue;
        TaggedSegment segment;
        segment.id = QUuid::createUuid();
        segment.stream = streamType;
        segment.speaker = liveLabel(found.speakerId, streamType, enrolledUserIDs);
        segment.start = start;
        segment.end = end;
        // Looked up by the diarizer's own identifier, not by the label, which may carry the stream
        // prefix.
        const auto embedding = database.find(found.speakerId);
        if (embedding != database.end())
            segment.embedding = toQList(embedding->second);
        segment.isFinal = true;
        segments.append(segment);
    }
    return segments;
}

} // namespace diarization::detail
