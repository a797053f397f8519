#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include <QFuture>
#include <QObject>

#include "Diarizer.h"
#include "Expected.h"
#include "audio/AudioBuffer.h"
#include "audio/MeetingAudioConverter.h"
#include "diarization/DiarizationMode.h"
#include "speech/SpeechFeed.h"
#include "transcript/StreamType.h"

class DiarizationRegistration;
class MergeEngineInput;
class PipelineResources;
class RealtimeDiarizationManager;
class RealtimeTranscriptionManager;
class SpeechRecognizer;
class VoiceMatcher;

// One stream of a recording on its way into the two live analyses: it owns the stream's recogniser and
// diarization manager, gets both ready ahead of a recording, switches them on, and converts, times and hands
// over every captured buffer. Results never come back through it: both managers deliver to the merge engine.
// Speech recognition is optional; without it the pipeline feeds diarization only. A pipeline serves one
// recording.
//
// Thread rule: created, prewarmed, activated and stopped on the GUI thread. processBuffer() runs on the stream's
// capture thread (one thread per pipeline, only between activate() and stop()) and never blocks. stop() hands on
// what the resampler still holds, so capture must have ended (its last processBuffer() returned) before it.
class RealtimePipeline : public QObject
{
    Q_OBJECT

public:
    using PrewarmResult = Expected<void, diarizer::DiarizerError>;

    // The shared services a pipeline works with; all of them outlive it. `resources` is the model preloader, or
    // null when there is none (everything is then prepared from scratch).
    struct Services
    {
        const SpeechRecognizer& recognizer;
        MergeEngineInput& mergeEngine;
        DiarizationRegistration& registration;
        const VoiceMatcher& voices;
        PipelineResources* resources = nullptr;
    };

    RealtimePipeline(StreamType streamType, DiarizationMode mode, Services services, QObject* parent = nullptr);
    ~RealtimePipeline() override;

    static std::unique_ptr<RealtimePipeline> createMic(DiarizationMode mode, Services services);
    static std::unique_ptr<RealtimePipeline> createMeeting(DiarizationMode mode, Services services);

    StreamType streamType() const { return m_streamType; }
    DiarizationMode diarizationMode() const { return m_diarizationMode; }
    /// True once the diarization manager has been pre-warmed.
    bool isPrewarmed() const { return m_diarizationPrewarmed; }

    RealtimeTranscriptionManager& transcriptionManager() { return *m_transcriptionManager; }
    RealtimeDiarizationManager& diarizationManager() { return *m_diarizationManager; }

    /// Gets recognition and diarization ready at once, taking prepared ones from the preloader when it has them.
    /// Recognition failing is logged and leaves the pipeline with diarization only; diarization failing is the
    /// result. The future finishes on the GUI thread.
    QFuture<PrewarmResult> prewarm();

    /// Switches both managers on and registers the diarization manager with the merge engine; call it after
    /// prewarm() has finished. Never fails.
    void activate();

    /// prewarm() followed, when it succeeded, by activate().
    QFuture<PrewarmResult> prepare();

    /// Feeds one captured buffer of any format. `time` is the recording clock's reading on arrival, for the
    /// log only: the pipeline times its buffers by its own count of 16 kHz samples since activate(). A sample
    /// that is not a finite number is taken as 0 by the conversion, so both analyses get the same samples and
    /// the same time for it.
    void processBuffer(const AudioBuffer& buffer, double time);

    /// Hands the resampler's last samples to both analyses, then switches recognition off, then diarization; the
    /// future finishes on the GUI thread once both have handed over their last results.
    QFuture<void> stop();

    /// The recogniser's 16-bit samples: each limited to [-1, 1], times 32767, cut toward zero; NaN gives 0.
    static std::vector<std::int16_t> recognizerSamples(std::span<const float> samples);

private:
    // Times one converted buffer on the stream's sample count and hands it to both analyses.
    void deliver(const AudioBuffer& converted);

    const StreamType m_streamType;
    const DiarizationMode m_diarizationMode;
    Services m_services;
    std::unique_ptr<RealtimeTranscriptionManager> m_transcriptionManager;
    std::unique_ptr<RealtimeDiarizationManager> m_diarizationManager;
    MeetingAudioConverter m_converter;

    bool m_asrAvailable = false;
    bool m_diarizationPrewarmed = false;
    std::shared_ptr<FeedHandle> m_asrFeedHandle;
    std::int64_t m_sampleOffset = 0;
};
