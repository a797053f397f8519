/*
 * Carries one audio stream through speech recognition and diarization side by side. The order is
 * prewarm, activate (prepare chains the two), then buffers, then stop. Incoming audio is converted
 * to one channel at a common rate, stamped with a time counted from the samples already delivered,
 * and handed to both managers. Recognition may drop out at prewarm or activation and the stream
 * goes on with diarization alone; a diarization failure is what the caller gets back as the
 * result.
 */
#include "live/RealtimePipeline.h"

#include <QElapsedTimer>
#include <QPromise>

#include "SampleRate.h"
#include "base/Logging.h"
#include "diarization/DiarizationRegistration.h"
#include "diarization/RealtimeDiarizationManager.h"
#include "pipeline/PipelineResources.h"
#include "speech/RealtimeTranscriptionManager.h"
#include "transcript/MergeEngineInput.h"

namespace
{

QString flag(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// The elapsed time of one activation step as the "[TIMING]" lines show it.
QString seconds(const QElapsedTimer& timer)
{
    // Nanoseconds become seconds with three decimals, so 12,345,678 ns shows as "0.012s".
    return QString::number(double(timer.nsecsElapsed()) / 1e9, 'f', 3) + QStringLiteral("s");
}

} // namespace

// The mode is fixed for the pipeline's life: it goes into the diarization manager here and is not
// read again from the user's selection.
RealtimePipeline::RealtimePipeline(StreamType streamType, DiarizationMode mode, Services services, QObject* parent)
    : QObject(parent)
    , m_streamType(streamType)
    , m_diarizationMode(mode)
    , m_services(services)
    , m_transcriptionManager(
          std::make_unique<RealtimeTranscriptionManager>(streamType, services.recognizer, services.mergeEngine))
    , m_diarizationManager(std::make_unique<RealtimeDiarizationManager>(
          streamType, mode, services.mergeEngine, services.voices, services.resources))
{ }

// Defaulted here because deleting the managers through unique_ptr needs their complete types,
// which this file includes.
RealtimePipeline::~RealtimePipeline() = default;

std::unique_ptr<RealtimePipeline> RealtimePipeline::createMic(DiarizationMode mode, Services services)
{
    return std::make_unique<RealtimePipeline>(StreamType::Mic, mode, services);
}

std::unique_ptr<RealtimePipeline> RealtimePipeline::createMeeting(DiarizationMode mode, Services services)
{
    return std::make_unique<RealtimePipeline>(StreamType::Meeting, mode, services);
}

// Starts both preparations and returns at once. The future carries the diarization result, but
// finishes only after recognition has reported too, so m_asrAvailable is settled by the time a
// caller sees it.
QFuture<RealtimePipeline::PrewarmResult> RealtimePipeline::prewarm()
{
    const QString stream = rawValue(m_streamType);
    std::unique_ptr<SpeechRecognitionSession> pair;
    bool assetsInstalled = false;
    std::optional<QString> locale;
    // Without resources the pair stays null, the assets count as not installed and there is no
    // locale, so the transcription manager is left to prepare without a head start.
    if (PipelineResources* resources = m_services.resources) {
        pair = resources->takePreparedASRPair();
        assetsInstalled = resources->asrAssetsInstalled();
        locale = resources->asrLocale();
    }
    // Must be read before the pair is moved into prepare() below, which leaves the pointer null.
    const bool usedPair = pair != nullptr;
    qCInfo(lcPipeline).noquote() << QStringLiteral("Pre-warming %1 pipeline (mode: %2, pre-prepared ASR: %3)")
                                        .arg(stream, modeName(m_diarizationMode), flag(usedPair));

    // QPromise can't be copied, so the nested continuations share one through a shared_ptr, which
    // keeps it alive after this method returns.
    auto promise = std::make_shared<QPromise<PrewarmResult>>();
    promise->start();
    // Both start now and run side by side; recognition is looked at first, as it decides nothing but a flag.
    const QFuture<PrewarmResult> diarization = m_diarizationManager->prewarm();
    // Passing this as context runs the continuation on the pipeline's thread and drops it if the
    // pipeline is destroyed first, so the members it touches are still there.
    m_transcriptionManager->prepare(std::move(pair), assetsInstalled, std::move(locale))
        .then(this, [this, promise, diarization, usedPair, stream](const Expected<void, TranscriptionError>& asr) {
            if (asr) {
                m_asrAvailable = true;
                qCInfo(lcPipeline).noquote()
                    << QStringLiteral("%1 ASR pre-warmed%2")
                           .arg(stream, usedPair ? QStringLiteral(" (pre-prepared, instant)") : QString());
            } else {
                // A recognition error ends here as a flag and a log line. Dropping the handle
                // keeps deliver() from feeding a session left from before.
                m_asrAvailable = false;
                m_asrFeedHandle.reset();
                qCCritical(lcPipeline).noquote()
                    << QStringLiteral("%1 ASR unavailable: %2. Continuing with diarization only.")
                           .arg(stream, asr.error().description());
            }
            // The captured future is const inside this lambda while then() is not, hence the copy;
            // both refer to the same running preparation.
            QFuture<PrewarmResult>(diarization).then(this, [this, promise, stream](const PrewarmResult& result) {
                if (result) {
                    m_diarizationPrewarmed = true;
                    qCInfo(lcPipeline).noquote() << QStringLiteral("%1 pipeline pre-warmed (ASR: %2, diarization: %3)")
                                                        .arg(stream, flag(m_asrAvailable), modeName(m_diarizationMode));
                }
                // An error is passed on unchanged, which is how prepare() knows not to activate.
                promise->addResult(result);
                promise->finish();
            });
        });
    return promise->future();
}

// Restarts the timeline at zero, then brings up diarization before recognition. It relies on
// prewarm() having finished, since that is where m_asrAvailable becomes true.
void RealtimePipeline::activate()
{
    const QString stream = rawValue(m_streamType);
    QElapsedTimer total;
    total.start();
    qCInfo(lcPipeline).noquote() << QStringLiteral("Activating %1 pipeline").arg(stream);
    m_sampleOffset = 0;
    // Whatever the resampler still holds belongs to an earlier activation's timeline.
    m_converter = MeetingAudioConverter();

    QElapsedTimer step;
    step.start();
    m_diarizationManager->activate();
    qCInfo(lcPipeline).noquote() << QStringLiteral("[TIMING] %1 diarization activate: %2").arg(stream, seconds(step));

    step.restart();
    m_services.registration.registerDiarizationManager(*m_diarizationManager, m_streamType);
    qCInfo(lcPipeline).noquote()
        << QStringLiteral("[TIMING] %1 registerDiarizationManager: %2").arg(stream, seconds(step));

    if (m_asrAvailable) {
        step.restart();
        if (auto activated = m_transcriptionManager->activate()) {
            qCInfo(lcPipeline).noquote() << QStringLiteral("[TIMING] %1 ASR activate: %2").arg(stream, seconds(step));
            step.restart();
            // Fetched after activation has succeeded; deliver() needs both this handle and the
            // flag before it feeds recognition.
            m_asrFeedHandle = m_transcriptionManager->feedHandle();
            qCInfo(lcPipeline).noquote() << QStringLiteral("[TIMING] %1 get feedHandle: %2").arg(stream, seconds(step));
        } else {
            // Clearing the flag makes the failure last: a later activate() skips recognition until
            // another prewarm() succeeds.
            m_asrAvailable = false;
            m_asrFeedHandle.reset();
            qCCritical(lcPipeline).noquote()
                << QStringLiteral("%1 ASR activation failed: %2").arg(stream, activated.error().description());
        }
    }
    qCInfo(lcPipeline).noquote()
        << QStringLiteral("[TIMING] %1 pipeline activate total: %2").arg(stream, seconds(total));
}

// Activation happens inside the continuation, so a caller who sees success can send buffers
// straight away.
QFuture<RealtimePipeline::PrewarmResult> RealtimePipeline::prepare()
{
    return prewarm().then(this, [this](const PrewarmResult& result) {
        if (result)
            activate();
        return result;
    });
}

void RealtimePipeline::processBuffer(const AudioBuffer& buffer, double time)
{
    Q_UNUSED(time); // the timeline is this pipeline's own sample count
    const std::optional<AudioBuffer> converted = m_converter.convertTo16kMono(buffer);
    if (!converted) {
        // A resampler that holds its first input back for its filter has simply given nothing yet.
        if (m_converter.lastConversionFailed())
            qCCritical(lcPipeline).noquote()
                << QStringLiteral("Failed to convert buffer for %1 pipeline").arg(rawValue(m_streamType));
        // Nothing was delivered, so the sample count stays put and the next converted buffer
        // continues from the same time.
        return;
    }
    deliver(*converted);
}

void RealtimePipeline::deliver(const AudioBuffer& converted)
{
    // The converted buffer is one channel of floats: its samples are channel 0 as they stand, with no copy.
    const QList<float>& samples = converted.floatSamples();
    if (samples.isEmpty())
        return;

    const std::int64_t offset = m_sampleOffset;
    const double startSeconds = double(offset) / kStreamSampleRate;
    // The offset was copied first, so this buffer is stamped with its start, not its end. At
    // 16,000 samples per second, 1,600 samples arriving at offset 8,000 are stamped 0.5 s and move
    // the count to 9,600.
    m_sampleOffset += samples.size();
    const std::span<const float> view(samples.constData(), std::size_t(samples.size()));
    // Recognition gets its own 16-bit copy, which it can keep, whereas the diarizer below gets a
    // view that is valid only as long as the converted buffer.
    if (m_asrAvailable && m_asrFeedHandle)
        m_asrFeedHandle->yieldOwned(recognizerSamples(view), startSeconds);
    m_diarizationManager->processBuffer(view, startSeconds);
}

// The tail goes through deliver() before either manager is deactivated, so it is stamped right
// after the last buffer. The returned future finishes once both deactivations have completed, one
// after the other.
QFuture<void> RealtimePipeline::stop()
{
    qCInfo(lcPipeline).noquote() << QStringLiteral("Stopping %1 pipeline").arg(rawValue(m_streamType));
    // Capture has stopped: the last few milliseconds the resampler holds back for its filter are the end of the
    // stream, and both analyses still take them.
    if (auto tail = m_converter.flush())
        deliver(*tail);
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    // Recognition first: its last final result is handed over before the diarizer lets go of the stream.
    m_transcriptionManager->deactivate().then(
        this, [this, promise] { m_diarizationManager->deactivate().then(this, [promise] { promise->finish(); }); });
    return promise->future();
}

std::vector<std::int16_t> RealtimePipeline::recognizerSamples(std::span<const float> samples)
{
    return recognizerPcm(samples);
}
