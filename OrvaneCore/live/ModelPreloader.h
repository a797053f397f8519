#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

#include <QObject>
#include <QString>
#include <QThreadPool>

#include "Diarizer.h"
#include "base/SharedInstance.h"
#include "diarization/DiarizationMode.h"
#include "live/RealtimePipeline.h"
#include "pipeline/PipelineResources.h"

class DiarizationRegistration;
class MergeEngineInput;
class SpeechRecognizer;
class VoiceMatcher;

// Gets everything a recording needs ready before the user presses record: the speech locale and whether its
// model is present, the diarization models of the selected mode, two prepared recogniser sessions and two
// diarizers, and one pre-warmed pipeline per stream. Pipelines being built and diarization managers take from
// its pools through PipelineResources. Only a failure to load the diarization models is fatal; speech steps
// fail soft. Progress is published as a State.
//
// Every pooled pipeline keeps the diarization mode it was built in, and a take hands out none of another mode
// than the selected one. A preload run replaced by preloadIfModeChanged() or releaseCachedModels() stops at its
// next step: it never publishes a state or fills a pool afterwards.
//
// Thread rule: a GUI-thread object; call every member there. The slow steps (model loads, recogniser
// preparation) run on the preloader's own thread pool and touch nothing of it; their results come back to the
// GUI thread. No worker ever waits on the GUI thread. Destroying the preloader waits for the step still running.
class ModelPreloader : public QObject, public PipelineResources, public SharedInstance<ModelPreloader>
{
    Q_OBJECT
    Q_PROPERTY(ModelPreloader::State state READ state NOTIFY stateChanged)

public:
    // The progress of preloading.
    class State
    {
    public:
        // Downloading is the state's name; here it means "preparing": the models are built in and nothing downloads.
        enum class Kind { Idle, Downloading, Ready, Failed };

        State() = default;
        static State idle() { return {}; }
        /// A step is running; `text` names it. A fraction is present only while a speech model downloads.
        static State downloading(QString text, std::optional<double> fraction = std::nullopt)
        {
            return State(Kind::Downloading, std::move(text), fraction);
        }
        static State ready() { return State(Kind::Ready, {}, std::nullopt); }
        /// The diarization models failed to load.
        static State failed(QString message) { return State(Kind::Failed, std::move(message), std::nullopt); }

        Kind kind() const { return m_kind; }
        /// The step's text while downloading, the message when failed, else empty.
        const QString& text() const { return m_text; }
        std::optional<double> fraction() const { return m_fraction; }
        bool isReady() const { return m_kind == Kind::Ready; }

        /// Same case and equal payloads; fractions are equal when both are absent or both present and equal.
        friend bool operator==(const State&, const State&) = default;

    private:
        State(Kind kind, QString text, std::optional<double> fraction)
            : m_kind(kind)
            , m_text(std::move(text))
            , m_fraction(fraction)
        { }

        Kind m_kind = Kind::Idle;
        QString m_text;
        std::optional<double> m_fraction;
    };

    // How the diarization models are loaded; both default to the engine's loaders. Called off the GUI thread.
    struct ModelLoaders
    {
        std::function<diarizer::Result<diarizer::StreamingDiarizerModels>()> streaming
            = [] { return diarizer::loadStreamingDiarizerModels(); };
        std::function<diarizer::Result<diarizer::DiarizerModels>()> diarizer
            = [] { return diarizer::loadDiarizerModels(); };
    };

    // The shared services the pipelines it builds work with; all of them outlive the preloader.
    struct Services
    {
        const SpeechRecognizer& recognizer;
        MergeEngineInput& mergeEngine;
        DiarizationRegistration& registration;
        const VoiceMatcher& voices;
        /// The diarization mode the user selected, asked afresh wherever the preloader needs it (on the GUI
        /// thread), so that a change of choice reaches the next preload or take.
        std::function<DiarizationMode()> selectedMode;
    };

    static constexpr int kPreparedPerPass = 2;

    /// A preloader with the engine's model loaders.
    explicit ModelPreloader(Services services, QObject* parent = nullptr);
    ModelPreloader(Services services, ModelLoaders loaders, QObject* parent = nullptr);
    ~ModelPreloader() override;

    /// The mode the user selected now, as the mode source says.
    DiarizationMode selectedDiarizationMode() const { return m_services.selectedMode(); }

    const State& state() const { return m_state; }
    /// The mode whose models were loaded last; none while nothing is loaded.
    std::optional<DiarizationMode> preloadedMode() const { return m_preloadedMode; }
    /// The sample rate of the first recogniser session prepared, once one was.
    std::optional<int> asrSampleRate() const { return m_asrSampleRate; }
    std::size_t preparedASRPairCount() const { return m_preparedASRPairs.size(); }
    std::size_t preparedWindowedDiarizerCount() const { return m_preparedWindowedDiarizers.size(); }
    std::size_t preparedStreamingDiarizerCount() const { return m_preparedStreamingDiarizers.size(); }

    /// Starts a preload and returns at once; does nothing while one is running or after it is ready.
    void preload();
    /// When the selected mode is not the loaded one (or none is loaded), drops models, pools and pipelines,
    /// stops the running preload and preloads again.
    void preloadIfModeChanged();
    /// In the ready state only: pre-warms fresh pipelines, then refills the pools, in the background.
    void replenishPipelines();
    /// Drops every model, pool, pipeline and the speech-locale facts, stops the running preload and goes idle.
    void releaseCachedModels();

    /// The pre-warmed microphone pipeline, handed over; none when there is none or it is of another mode than
    /// the selected one (it then stays here).
    std::unique_ptr<RealtimePipeline> takePrewarmedMicPipeline();
    /// The pre-warmed meeting pipeline, as takePrewarmedMicPipeline().
    std::unique_ptr<RealtimePipeline> takePrewarmedMeetingPipeline();

    std::unique_ptr<SpeechRecognitionSession> takePreparedASRPair() override;
    bool asrAssetsInstalled() const override { return m_asrAssetsInstalled; }
    std::optional<QString> asrLocale() const override { return m_asrLocale; }
    /// The oldest prepared windowed diarizer; none when the pool is empty or the selected mode is not the
    /// windowed one.
    std::unique_ptr<diarizer::WindowedDiarizer> takePreparedWindowedDiarizer() override;
    /// The oldest prepared streaming diarizer; none when the pool is empty or the selected mode is not the
    /// streaming one.
    std::unique_ptr<diarizer::StreamingDiarizer> takePreparedStreamingDiarizer() override;
    std::optional<diarizer::DiarizerModels> diarizerModels() const override { return m_diarizerModels; }
    std::optional<diarizer::StreamingDiarizerModels> streamingDiarizerModels() const override
    {
        return m_streamingDiarizerModels;
    }

signals:
    void stateChanged(const ModelPreloader::State& state);

private:
    using Run = std::uint64_t;
    using Step = std::function<void()>;
    using ModelsLoaded = std::function<void(std::optional<diarizer::DiarizerError>)>;

    // Runs `work` on the pool and `then` with its result on the GUI thread, unless `run` was replaced meanwhile.
    template <typename Work, typename Then> void runStep(Run run, Work work, Then then);
    bool isCurrent(Run run) const { return run == m_run; }

    void setState(State state);
    void startRun(Run run);
    void afterLocale(Run run, std::optional<QString> locale);
    void loadModelsThenPrepare(Run run);
    void loadDiarizationModels(Run run, ModelsLoaded done);
    void prepareRecognizerPairs(Run run, Step done);
    void prepareRecognizerPair(Run run, int index, Step done);
    void finishRecognizerPairs(Step done);
    void prepareDiarizers();
    void prewarmPipelines(Run run, Step done);
    void prewarmPipeline(Run run, StreamType stream, Step done);
    void dropModelsAndPools();
    std::unique_ptr<RealtimePipeline> takePipeline(std::unique_ptr<RealtimePipeline>& slot);

    Services m_services;
    ModelLoaders m_loaders;

    State m_state;
    std::optional<diarizer::StreamingDiarizerModels> m_streamingDiarizerModels;
    std::optional<diarizer::DiarizerModels> m_diarizerModels;
    std::optional<DiarizationMode> m_preloadedMode;
    std::optional<QString> m_asrLocale;
    bool m_asrAssetsInstalled = false;
    std::optional<int> m_asrSampleRate;
    std::deque<std::unique_ptr<SpeechRecognitionSession>> m_preparedASRPairs;
    std::deque<std::unique_ptr<diarizer::WindowedDiarizer>> m_preparedWindowedDiarizers;
    std::deque<std::unique_ptr<diarizer::StreamingDiarizer>> m_preparedStreamingDiarizers;
    std::unique_ptr<RealtimePipeline> m_prewarmedMicPipeline;
    std::unique_ptr<RealtimePipeline> m_prewarmedMeetingPipeline;

    // Bumped whenever a running preload or replenishment is to stop; each step checks it when it comes back.
    Run m_run = 0;

    // Its own pool, declared last so that it is destroyed first: it waits for exactly this object's running step
    // (which uses its loaders), whose result is then dropped.
    QThreadPool m_pool;
};
