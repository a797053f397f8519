/*
 * Loads the speech and diarization models in the background and keeps recognizer sessions,
 * diarizers and one pre-warmed pipeline per stream ready for recordings to take. A preload is a
 * chain of steps: work runs on a thread pool, and its result is handled back on this object's
 * thread, where the next step starts. Every chain carries a run number, and raising m_run makes
 * the results of older chains be dropped. The take methods hand over ownership or give null, and
 * replenishPipelines() adds to the stock once the state is ready.
 */
#include "live/ModelPreloader.h"

#include <utility>

#include <QFutureWatcher>
#include <QLocale>
#include <QtConcurrent>

#include "SampleRate.h"
#include "base/Logging.h"
#include "pipeline/LiveDiarizerSettings.h"
#include "speech/SpeechRecognizer.h"
#include "voiceid/VoiceMatcher.h"

namespace
{

const QString kCheckingAssets = QStringLiteral("Checking ASR assets...");
const QString kLoadingDiarization = QStringLiteral("Downloading diarization models...");
const QString kPreparingEngines = QStringLiteral("Preparing speech engines...");
const QString kPrewarmingPipelines = QStringLiteral("Pre-warming recording pipelines...");

QString describe(const diarizer::DiarizerError& error)
{
    return QString::fromStdString(error.description());
}

QString boolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

void logInfo(const QString& message)
{
    qCInfo(lcModelPreloader).noquote() << message;
}

void logError(const QString& message)
{
    qCCritical(lcModelPreloader).noquote() << message;
}

// Removes and returns the oldest entry of a pool; none when it is empty.
template <typename T> std::unique_ptr<T> takeFirst(std::deque<std::unique_ptr<T>>& pool)
{
    if (pool.empty())
        return nullptr;
    std::unique_ptr<T> first = std::move(pool.front());
    pool.pop_front();
    return first;
}

} // namespace

ModelPreloader::ModelPreloader(Services services, QObject* parent)
    : ModelPreloader(services, ModelLoaders {}, parent)
{ }

ModelPreloader::ModelPreloader(Services services, ModelLoaders loaders, QObject* parent)
    : QObject(parent)
    , m_services(services)
    , m_loaders(std::move(loaders))
{
    m_pool.setObjectName(QStringLiteral("app.orvane.Orvane.model-preloader"));
}

// Makes all outstanding steps stale before the members go. Work already on the pool is waited for
// when the pool is destroyed, so the services it uses must outlive this object.
ModelPreloader::~ModelPreloader()
{
    ++m_run;
}

// Runs `work` on m_pool and hands its result to `then` on this object's thread. `work` must not
// touch the preloader's changing members, so callers capture by value what it needs. For a stale
// run `then` is not called, which ends that chain without a state change.
template <typename Work, typename Then> void ModelPreloader::runStep(Run run, Work work, Then then)
{
    using Result = std::invoke_result_t<Work>;
    auto* watcher = new QFutureWatcher<Result>(this);
    // Connected before setFuture, so that even work that finishes at once is reported.
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, run, then = std::move(then)]() mutable {
        watcher->deleteLater();
        // Taken, not copied, because some results are move-only, such as a recognition session. A
        // stale result is destroyed at the end of this handler.
        Result result = watcher->future().takeResult();
        if (isCurrent(run))
            then(std::move(result));
    });
    watcher->setFuture(QtConcurrent::run(&m_pool, std::move(work)));
}

void ModelPreloader::setState(State state)
{
    // Published on every change of step, also when the text repeats: observers see each step begin.
    m_state = std::move(state);
    emit stateChanged(m_state);
}

// Does nothing while a preload is under way or complete; from idle or failed it starts a new run.
void ModelPreloader::preload()
{
    if (m_state.kind() == State::Kind::Downloading || m_state.isReady())
        return;
    // The raised number makes callbacks of an earlier run fail isCurrent.
    startRun(++m_run);
}

void ModelPreloader::startRun(Run run)
{
    setState(State::downloading(kCheckingAssets));
    logInfo(QStringLiteral("Starting model preload"));
    // The step captures the recognizer and the locale name instead of `this`, because it runs on a
    // pool thread.
    const SpeechRecognizer* recognizer = &m_services.recognizer;
    runStep(
        run, [recognizer, name = QLocale::system().name()] { return recognizer->supportedLocale(name); },
        [this, run](std::optional<QString> locale) { afterLocale(run, std::move(locale)); });
}

void ModelPreloader::afterLocale(Run run, std::optional<QString> locale)
{
    // Without a locale, only the diarization models are loaded, and success ends in ready with no
    // sessions, diarizers or pipelines prepared. A failure is logged and the load is tried once
    // more through loadModelsThenPrepare, where a second failure sets the failed state.
    if (!locale) {
        logError(QStringLiteral("No supported ASR locale for %1").arg(QLocale::system().name()));
        setState(State::downloading(kLoadingDiarization));
        loadDiarizationModels(run, [this, run](std::optional<diarizer::DiarizerError> error) {
            if (!error) {
                setState(State::ready());
                return;
            }
            logError(QStringLiteral("ASR preload failed (non-fatal): %1").arg(describe(*error)));
            loadModelsThenPrepare(run);
        });
        return;
    }

    m_asrLocale = locale;
    logInfo(QStringLiteral("ASR locale matched: %1").arg(*locale));
    setState(State::downloading(kCheckingAssets));
    // The models come from the system's packages and nothing is downloaded: missing files are the speech
    // steps' non-fatal failure.
    const SpeechRecognizer* recognizer = &m_services.recognizer;
    runStep(
        run, [recognizer, matched = *locale] { return recognizer->assetsInstalled(matched); },
        [this, run](bool installed) {
            if (installed) {
                logInfo(QStringLiteral("ASR assets already installed"));
                // prepareRecognizerPairs depends on this flag. Both outcomes go on to the
                // diarization models, so missing speech files only leave the session pool
                // unfilled.
                m_asrAssetsInstalled = true;
            } else {
                logError(QStringLiteral("ASR preload failed (non-fatal): %1")
                             .arg(TranscriptionError::assetsNotInstalled().description()));
            }
            loadModelsThenPrepare(run);
        });
}

// Keeps the order of models, sessions, diarizers, pipelines, ready. A diarization load error is
// what leads to the failed state; a session or pipeline that cannot be prepared is logged and the
// chain still reaches ready.
void ModelPreloader::loadModelsThenPrepare(Run run)
{
    setState(State::downloading(kLoadingDiarization));
    loadDiarizationModels(run, [this, run](std::optional<diarizer::DiarizerError> error) {
        if (error) {
            logError(QStringLiteral("Diarization preload failed: %1").arg(describe(*error)));
            setState(State::failed(QStringLiteral("Failed to download diarization models: ") + describe(*error)));
            return;
        }
        setState(State::downloading(kPreparingEngines));
        prepareRecognizerPairs(run, [this, run] {
            prepareDiarizers();
            setState(State::downloading(kPrewarmingPipelines));
            prewarmPipelines(run, [this] {
                setState(State::ready());
                logInfo(QStringLiteral("Model preload complete (ASR: %1, pipelines: mic=%2, meeting=%3, Mode: %4)")
                            .arg(boolText(m_asrAssetsInstalled), boolText(m_prewarmedMicPipeline != nullptr),
                                boolText(m_prewarmedMeetingPipeline != nullptr),
                                m_preloadedMode ? modeName(*m_preloadedMode) : QStringLiteral("none")));
            });
        });
    });
}

void ModelPreloader::loadDiarizationModels(Run run, ModelsLoaded done)
{
    // Read once for the whole load, so m_preloadedMode records the mode the models were loaded
    // for. If the setting changes meanwhile, preloadIfModeChanged() sees the difference.
    const DiarizationMode mode = selectedDiarizationMode();
    // Copied into the streaming step below, which runs after this method has returned.
    auto loadWindowed = [this, run, done, mode](const QString& loadedLine) {
        runStep(
            run, m_loaders.diarizer, [this, done, mode, loadedLine](diarizer::Result<diarizer::DiarizerModels> models) {
                if (!models) {
                    done(models.error());
                    return;
                }
                m_diarizerModels = std::move(models).value();
                logInfo(loadedLine);
                // Set only once the models are stored, so a failed load leaves no mode recorded as
                // preloaded.
                m_preloadedMode = mode;
                done(std::nullopt);
            });
    };

    if (mode == DiarizationMode::Windowed) {
        loadWindowed(QStringLiteral("Windowed diarizer models loaded"));
        return;
    }
    runStep(run, m_loaders.streaming,
        [this, done, mode, loadWindowed](diarizer::Result<diarizer::StreamingDiarizerModels> models) {
            if (!models) {
                done(models.error());
                return;
            }
            m_streamingDiarizerModels = std::move(models).value();
            logInfo(QStringLiteral("Streaming diarizer models loaded"));
            // The windowed models identify the streaming slots' voices, which needs enrolled voices.
            if (m_services.voices.hasEnrolledVoices()) {
                // loadWindowed records the mode, which is still Streaming here, and calls `done`
                // itself. Falling through would call `done` a second time and start the following
                // steps twice.
                loadWindowed(QStringLiteral("DiarizerModels also preloaded for streaming Voice ID"));
                return;
            }
            m_preloadedMode = mode;
            done(std::nullopt);
        });
}

void ModelPreloader::prepareRecognizerPairs(Run run, Step done)
{
    // On this path `done` runs before the method returns; otherwise it runs from a later step.
    if (!m_asrAssetsInstalled || !m_asrLocale) {
        logInfo(QStringLiteral("Skipping ASR pre-preparation (assets not installed or no locale)"));
        done();
        return;
    }
    logInfo(QStringLiteral("Pre-preparing %1 SpeechAnalyzer instances...").arg(kPreparedPerPass));
    prepareRecognizerPair(run, 0, std::move(done));
}

// Prepares one session, then calls itself with the next index. The index counts attempts, not
// successes: with two per pass, 0 and 1 are tried, the call with 2 ends the chain, and a failed
// attempt is not repeated.
void ModelPreloader::prepareRecognizerPair(Run run, int index, Step done)
{
    if (index == kPreparedPerPass) {
        // Counts the whole pool, including sessions left from an earlier pass.
        logInfo(QStringLiteral("Pre-prepared %1 ASR pair(s)").arg(m_preparedASRPairs.size()));
        done();
        return;
    }
    using Prepared = Expected<std::unique_ptr<SpeechRecognitionSession>, TranscriptionError>;
    const SpeechRecognizer* recognizer = &m_services.recognizer;
    runStep(
        run, [recognizer, locale = *m_asrLocale] { return recognizer->prepareSession(locale); },
        [this, run, index, done](Prepared prepared) {
            if (!prepared) {
                logError(QStringLiteral("Failed to pre-prepare ASR pair %1: %2")
                             .arg(index)
                             .arg(prepared.error().description()));
            } else if (prepared.value()->sampleRate() != kStreamSampleRate) {
                // A session at a rate other than kStreamSampleRate is not pooled; it is destroyed
                // together with `prepared`.
                logError(QStringLiteral("bestAvailableAudioFormat returned nil for ASR pair %1").arg(index));
            } else {
                // The rate is read before the session is moved into the pool. Pooled sessions all
                // have kStreamSampleRate, so the first one's value holds for the rest.
                if (!m_asrSampleRate)
                    m_asrSampleRate = prepared.value()->sampleRate();
                m_preparedASRPairs.push_back(std::move(prepared).value());
                logInfo(QStringLiteral("ASR pair %1 prepared successfully").arg(index));
            }
            prepareRecognizerPair(run, index + 1, done);
        });
}

// Reads the selected mode again. If it has changed since the load and its models were not loaded,
// this logs an error and adds nothing, and the chain goes on.
void ModelPreloader::prepareDiarizers()
{
    // Making and initialising a diarizer only stores the shared models, so this stays on the GUI thread.
    const DiarizationMode mode = selectedDiarizationMode();
    logInfo(
        QStringLiteral("Pre-preparing %1 diarizer instances for mode: %2").arg(kPreparedPerPass).arg(modeName(mode)));
    if (mode == DiarizationMode::Windowed) {
        if (!m_diarizerModels) {
            logError(QStringLiteral("No windowed diarizer models available for pre-initialization"));
            return;
        }
        // Adds a full set on each pass, whatever the pool still holds, instead of filling it up to
        // a fixed size.
        for (int index = 0; index < kPreparedPerPass; ++index) {
            auto diarizer = std::make_unique<diarizer::WindowedDiarizer>(liveWindowedDiarizerConfig());
            diarizer->initialize(*m_diarizerModels);
            m_preparedWindowedDiarizers.push_back(std::move(diarizer));
            logInfo(QStringLiteral("Windowed diarizer %1 initialized").arg(index));
        }
        logInfo(QStringLiteral("Pre-prepared %1 windowed diarizer(s)").arg(m_preparedWindowedDiarizers.size()));
        return;
    }
    if (!m_streamingDiarizerModels) {
        logError(QStringLiteral("No streaming diarizer models available for pre-initialization"));
        return;
    }
    for (int index = 0; index < kPreparedPerPass; ++index) {
        auto diarizer = std::make_unique<diarizer::StreamingDiarizer>(
            diarizer::StreamingModelConfig {}, liveStreamingPostProcessing());
        diarizer->initialize(*m_streamingDiarizerModels);
        m_preparedStreamingDiarizers.push_back(std::move(diarizer));
        logInfo(QStringLiteral("Streaming diarizer %1 initialized").arg(index));
    }
    logInfo(QStringLiteral("Pre-prepared %1 streaming diarizer(s)").arg(m_preparedStreamingDiarizers.size()));
}

// Meeting starts when mic has finished, and does so even if mic failed, because prewarmPipeline
// calls its `done` in both cases.
void ModelPreloader::prewarmPipelines(Run run, Step done)
{
    prewarmPipeline(run, StreamType::Mic, [this, run, done] { prewarmPipeline(run, StreamType::Meeting, done); });
}

void ModelPreloader::prewarmPipeline(Run run, StreamType stream, Step done)
{
    const RealtimePipeline::Services services { m_services.recognizer, m_services.mergeEngine, m_services.registration,
        m_services.voices, this };
    // Owned by the step until it is kept: a pipeline of a replaced run is dropped, never pooled.
    auto pipeline = std::make_shared<std::unique_ptr<RealtimePipeline>>(
        std::make_unique<RealtimePipeline>(stream, selectedDiarizationMode(), services));
    // Does by hand what runStep does, since prewarm() brings its own future and is not work to be
    // put on m_pool.
    auto* watcher = new QFutureWatcher<RealtimePipeline::PrewarmResult>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, pipeline, run, stream, done] {
        watcher->deleteLater();
        const RealtimePipeline::PrewarmResult result = watcher->future().result();
        // The watcher reports through a posted event, so the pipeline is no longer inside its pre-warm here and
        // may be released at once.
        std::unique_ptr<RealtimePipeline> built = std::move(*pipeline);
        // Returning without `done` ends the chain of a replaced run, and `built` releases its
        // pipeline here.
        if (!isCurrent(run))
            return;
        const bool mic = stream == StreamType::Mic;
        // Success replaces whatever the slot held; a failure leaves the slot as it was.
        if (result) {
            (mic ? m_prewarmedMicPipeline : m_prewarmedMeetingPipeline) = std::move(built);
            logInfo(mic ? QStringLiteral("Mic pipeline pre-warmed successfully")
                        : QStringLiteral("Meeting pipeline pre-warmed successfully"));
        } else {
            logError((mic ? QStringLiteral("Failed to pre-warm mic pipeline: %1")
                          : QStringLiteral("Failed to pre-warm meeting pipeline: %1"))
                         .arg(describe(result.error())));
        }
        done();
    });
    watcher->setFuture((*pipeline)->prewarm());
}

// Needs loaded models, hence the check for ready, and the state stays ready throughout. Pipelines
// come first, then sessions and diarizers.
void ModelPreloader::replenishPipelines()
{
    if (!m_state.isReady())
        return;
    logInfo(QStringLiteral("Replenishing pre-warmed pipelines in background"));
    // Joins the current run instead of starting a new one, so dropping the models also stops a
    // replenishment under way.
    const Run run = m_run;
    prewarmPipelines(run, [this, run] {
        prepareRecognizerPairs(run, [this] {
            prepareDiarizers();
            logInfo(QStringLiteral("Pipeline replenishment complete"));
        });
    });
}

void ModelPreloader::preloadIfModeChanged()
{
    const DiarizationMode mode = selectedDiarizationMode();
    // An empty m_preloadedMode equals no mode, so a call before a load has completed also drops
    // everything and starts again.
    if (m_preloadedMode == mode)
        return;
    logInfo(QStringLiteral("Diarization mode changed to %1; re-preloading models").arg(modeName(mode)));
    dropModelsAndPools();
    // preload() returns at once while the state is downloading or ready, so the state has to be
    // idle before the call.
    setState(State::idle());
    preload();
}

// Unlike a mode change, this also forgets the speech locale, assets and sample rate, and nothing
// is loaded again until preload() is called.
void ModelPreloader::releaseCachedModels()
{
    m_asrAssetsInstalled = false;
    m_asrLocale.reset();
    m_asrSampleRate.reset();
    dropModelsAndPools();
    setState(State::idle());
}

void ModelPreloader::dropModelsAndPools()
{
    // Whatever is still running belongs to the models dropped here: it stops at its next step.
    ++m_run;
    m_streamingDiarizerModels.reset();
    m_diarizerModels.reset();
    m_preloadedMode.reset();
    m_preparedASRPairs.clear();
    // Only diarizers still in the pool are released; those already taken belong to their takers
    // and are not reached from here.
    for (auto& diarizer : m_preparedWindowedDiarizers)
        diarizer->release();
    m_preparedWindowedDiarizers.clear();
    for (auto& diarizer : m_preparedStreamingDiarizers)
        diarizer->release();
    m_preparedStreamingDiarizers.clear();
    m_prewarmedMicPipeline.reset();
    m_prewarmedMeetingPipeline.reset();
}

std::unique_ptr<RealtimePipeline> ModelPreloader::takePipeline(std::unique_ptr<RealtimePipeline>& slot)
{
    // A pipeline of the mode the user has just left must never serve a recording of the new one.
    if (!slot || slot->diarizationMode() != selectedDiarizationMode())
        return nullptr;
    // `slot` is a reference to the member, and moving from it leaves it null, so a pipeline is
    // handed out once. On a mode mismatch above, the slot keeps its pipeline.
    return std::move(slot);
}

std::unique_ptr<RealtimePipeline> ModelPreloader::takePrewarmedMicPipeline()
{
    return takePipeline(m_prewarmedMicPipeline);
}

std::unique_ptr<RealtimePipeline> ModelPreloader::takePrewarmedMeetingPipeline()
{
    return takePipeline(m_prewarmedMeetingPipeline);
}

// Has no mode check, unlike the other take methods, because sessions are prepared from the locale
// alone. Gives null when the pool is empty.
std::unique_ptr<SpeechRecognitionSession> ModelPreloader::takePreparedASRPair()
{
    return takeFirst(m_preparedASRPairs);
}

std::unique_ptr<diarizer::WindowedDiarizer> ModelPreloader::takePreparedWindowedDiarizer()
{
    // A diarizer of the mode not selected stays in its pool, and the caller gets null just as it
    // does from an empty pool.
    if (selectedDiarizationMode() != DiarizationMode::Windowed)
        return nullptr;
    return takeFirst(m_preparedWindowedDiarizers);
}

std::unique_ptr<diarizer::StreamingDiarizer> ModelPreloader::takePreparedStreamingDiarizer()
{
    if (selectedDiarizationMode() != DiarizationMode::Streaming)
        return nullptr;
    return takeFirst(m_preparedStreamingDiarizers);
}
