/*
 * Drives a ModelPreloader with counted, holdable loaders, a fake recogniser and a recording merge
 * engine, and checks the states it publishes, the pools it fills and the entries it hands out. A
 * test sets up the fakes, calls make(), which starts recording state changes as text, and then
 * preloads, replenishes, changes the mode or releases. Waiting has two stages: finished() looks
 * for Ready or Failed, then settle() waits until the preloader's outstanding watchers are gone.
 * Gates keep a worker inside a load or a preparation, so that a mode change or a release lands in
 * the middle of that step.
 */
#include "live/ModelPreloader.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

#include <QFutureWatcher>

#include <gtest/gtest.h>

#include "FakeSpeechRecognizer.h"
#include "NoRegistration.h"
#include "RecordingMergeEngine.h"
#include "SampleRate.h"
#include "Wait.h"
#include "diarization/DiarizationRegistration.h"
#include "live/MergeEngineFixture.h"

namespace
{

using State = ModelPreloader::State;

// The first four must equal the preloader's step texts letter for letter; the last two are
// describe()'s own words for states that carry no text.
const QString kChecking = QStringLiteral("Checking ASR assets...");
const QString kLoading = QStringLiteral("Downloading diarization models...");
const QString kPreparing = QStringLiteral("Preparing speech engines...");
const QString kPrewarming = QStringLiteral("Pre-warming recording pipelines...");
const QString kReady = QStringLiteral("ready");
const QString kIdle = QStringLiteral("idle");

// A state as one readable text: the step's text while downloading, "failed: <message>", "ready" or "idle".
QString describe(const State& state)
{
    switch (state.kind()) {
    case State::Kind::Idle:
        return kIdle;
    case State::Kind::Downloading:
        return state.text();
    case State::Kind::Ready:
        return kReady;
    case State::Kind::Failed:
        return QStringLiteral("failed: ") + state.text();
    }
    // None of the kinds handled above gets here; the return keeps a value outside them from
    // running off the end of a non-void function.
    return {};
}

// Holds the next calls that pass through it until it is opened; the rest go through at once. Lets a test keep a
// worker inside a slow step for as long as it likes without sleeping.
class Gate
{
public:
    // Counts from the calls that have already entered, so earlier passes do not use up the hold:
    // after 2 calls, holdNext(1) sets m_heldUntil to 3, which holds index 2 and lets index 3
    // through. It must be called before the step to be held begins, and it does not close a gate
    // that open() has opened.
    void holdNext(int calls)
    {
        std::lock_guard lock(m_mutex);
        m_heldUntil = m_entered + calls;
    }
    void pass()
    {
        std::unique_lock lock(m_mutex);
        // The index is taken before the wait, so entered() already counts a call that is being
        // held. Tests rely on this to know that the worker is inside the step.
        const int index = m_entered++;
        // The wait gives up the mutex, so open(), entered() and other passes can go on meanwhile.
        // The predicate also covers an open() that came before the wait.
        if (index < m_heldUntil)
            m_changed.wait(lock, [this] { return m_open; });
    }
    // Opening is final, because m_open is never set back: held calls continue and later ones no
    // longer stop.
    void open()
    {
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }
    int entered() const
    {
        std::lock_guard lock(m_mutex);
        return m_entered;
    }

private:
    // Mutable because entered() is const and still has to lock.
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_entered = 0;
    // Exclusive bound: a call waits if its index is below this, so the initial 0 holds nobody.
    int m_heldUntil = 0;
    bool m_open = false;
};

// A prepared session that is never started here; its number tells the order of preparation.
class NumberedSession final : public SpeechRecognitionSession
{
public:
    explicit NumberedSession(int number)
        : number(number)
    { }
    int sampleRate() const override { return kStreamSampleRate; }
    Expected<void, TranscriptionError> start(std::shared_ptr<SpeechFeed>, ResultHandler, EndHandler) override
    {
        // Neither the feed nor the handlers are kept, so this session never reports a result or an
        // end.
        return {};
    }
    const int number;
};

// The engine's real loaders, counted, holdable, and made to fail on demand.
class FakeLoaders
{
public:
    // Both lambdas capture this, so the FakeLoaders object must outlive the preloader that
    // receives them.
    ModelPreloader::ModelLoaders loaders()
    {
        return {
            [this]() -> diarizer::Result<diarizer::StreamingDiarizerModels> {
                // Counted before the gate, so a held load already shows in the number. The fail
                // flag is read after the gate, so the outcome is decided when the load is let
                // through, not when it starts.
                ++streamingLoads;
                streamingGate.pass();
                if (fail)
                    return makeUnexpected(failure());
                return diarizer::loadStreamingDiarizerModels();
            },
            [this]() -> diarizer::Result<diarizer::DiarizerModels> {
                ++diarizerLoads;
                diarizerGate.pass();
                if (fail)
                    return makeUnexpected(failure());
                return diarizer::loadDiarizerModels();
            },
        };
    }
    // The message reappears inside kFailed behind the preloader's own prefix, so the two texts
    // have to change together.
    static diarizer::DiarizerError failure()
    {
        return { diarizer::DiarizerError::Kind::InvalidModel, "The model file is unreadable." };
    }

    Gate streamingGate;
    Gate diarizerGate;
    // Atomic because the loaders run on workers while the test's thread reads the counts and sets
    // the flag.
    std::atomic<int> streamingLoads { 0 };
    std::atomic<int> diarizerLoads { 0 };
    std::atomic<bool> fail { false };
};

class ModelPreloaderTest : public testing::Test
{
protected:
    ModelPreloaderTest()
    {
        // PocketSphinx is not part of the engine libraries: the recogniser's sessions are numbered and its
        // preparation can be held.
        recognizer.beforePrepare = [this] { preparation.pass(); };
        // The number passed in becomes the session's identity, by which a test can tell which
        // preparation a pooled entry came from.
        recognizer.sessions = [](int number) { return std::make_unique<NumberedSession>(number); };
    }
    // A destructor's body runs before the members are destroyed, so this also frees a worker when
    // an ASSERT ended the test early with a gate still closed.
    ~ModelPreloaderTest() override
    {
        // A held step must end before the preloader (which waits for it) goes.
        preparation.open();
        loaders.streamingGate.open();
        loaders.diarizerGate.open();
    }

    // Fakes whose settings matter from the start are set before this call; the mode is read
    // through a lambda and can change later.
    ModelPreloader& make()
    {
        preloader = std::make_unique<ModelPreloader>(
            ModelPreloader::Services { recognizer, merge, registration, voices, [this] { return selected; } },
            loaders.loaders());
        // Connected after construction, so the initial idle state is not in the list. With no
        // receiver object the lambda runs directly in the emitting thread, and as states has no
        // lock, that has to be the test's thread.
        QObject::connect(preloader.get(), &ModelPreloader::stateChanged,
            [this](const State& state) { states.append(describe(state)); });
        return *preloader;
    }

    // Looks at the current state only. A Ready or Failed left over from an earlier run counts too,
    // so waiting for a second run relies on the starting call having moved the state on.
    bool finished() const
    {
        const State::Kind kind = preloader->state().kind();
        return kind == State::Kind::Ready || kind == State::Kind::Failed;
    }

    // Every step the preloader started has come back to the GUI thread (dropped or not).
    void settle()
    {
        // Finds the steps still under way by their watchers, which are children of the preloader.
        // ASSERT_TRUE needs a void function, and its failure ends this helper, not the calling
        // test.
        ASSERT_TRUE(
            testsupport::waitUntil([this] { return preloader->findChildren<QFutureWatcherBase*>().isEmpty(); }));
        testsupport::drainEvents();
    }

    /// The user selects another mode; the preloader sees it the next time it asks.
    void selectMode(DiarizationMode mode) { selected = mode; }

    // Reaching Ready or Failed is not enough for checks on pools and counts, as steps may still be
    // on their way back; hence the settle() at the end.
    void preloadToTheEnd()
    {
        preloader->preload();
        ASSERT_TRUE(testsupport::waitUntil([this] { return finished(); }));
        settle();
    }

    Gate preparation; // the recogniser's preparations pass it
    FakeRecognizer recognizer;
    FakeLoaders loaders;
    RecordingMergeEngine merge;
    NoRegistration registration;
    // Starts without enrolled voices, which is why a streaming run leaves the windowed models
    // unloaded unless a test adds one.
    FakeVoiceMatcher voices;
    QStringList states;
    DiarizationMode selected = DiarizationMode::Streaming;
    // Declared last, so it is destroyed first, while the services and loaders it was given still
    // exist. Keep it below them.
    std::unique_ptr<ModelPreloader> preloader;
};

// One row: three conditions set on the fakes, then the complete list of states and the pipelines
// that must result.
struct SequenceCase
{
    const char* name;
    bool supportedLocale;
    bool assetsInstalled;
    bool loadFails;
    QStringList expected;
    // Whether both prewarmed pipelines exist at the end. This differs from success: without a
    // supported locale the run ends ready but has none.
    bool pipelines;

    // GoogleTest finds this by argument-dependent lookup and prints the row's name instead of its
    // bytes.
    friend void PrintTo(const SequenceCase& row, std::ostream* os) { *os << row.name; }
};

class ModelPreloaderSequence : public ModelPreloaderTest, public testing::WithParamInterface<SequenceCase>
{ };

TEST_P(ModelPreloaderSequence, PublishesEachStepAndIgnoresPreloadWhileRunningOrReady)
{
    const SequenceCase& row = GetParam();
    if (!row.supportedLocale)
        recognizer.locale.reset();
    recognizer.installed = row.assetsInstalled;
    loaders.fail = row.loadFails;
    make();

    preloader->preload();
    preloader->preload(); // running: ignored
    ASSERT_TRUE(testsupport::waitUntil([this] { return finished(); }));
    settle();
    // Comparing the whole list also shows that the second preload() added no step of its own.
    EXPECT_EQ(states, row.expected);

    EXPECT_EQ(preloader->asrLocale().has_value(), row.supportedLocale);
    // Installed assets count only together with a locale: in the NoSupportedLocale row the fake
    // says installed, yet false is expected.
    EXPECT_EQ(preloader->asrAssetsInstalled(), row.supportedLocale && row.assetsInstalled);
    EXPECT_EQ(preloader->streamingDiarizerModels().has_value(), !row.loadFails);
    // The pools' entries went into the two pipelines; only installed assets give prepared sessions at all.
    EXPECT_EQ(recognizer.prepared.load(), row.pipelines && row.assetsInstalled ? 2 : 0);
    // With installed assets two sessions are prepared and both are used up, leaving 0. In the
    // AssetsMissing row none is prepared, and the pipelines are prewarmed all the same.
    EXPECT_EQ(preloader->preparedASRPairCount(), 0u);
    EXPECT_EQ(preloader->preparedStreamingDiarizerCount(), 0u);
    auto mic = preloader->takePrewarmedMicPipeline();
    auto meeting = preloader->takePrewarmedMeetingPipeline();
    EXPECT_EQ(mic != nullptr, row.pipelines);
    EXPECT_EQ(meeting != nullptr, row.pipelines);
    if (mic && meeting) {
        EXPECT_EQ(mic->streamType(), StreamType::Mic);
        EXPECT_EQ(meeting->streamType(), StreamType::Meeting);
        EXPECT_TRUE(mic->isPrewarmed());
        EXPECT_EQ(mic->diarizationMode(), DiarizationMode::Streaming);
    }

    // Limited to Ready, since a preload() from Failed starts a new run instead of being ignored.
    if (preloader->state().isReady()) {
        preloader->preload(); // ready: ignored
        settle();
        EXPECT_EQ(states, row.expected);
    }
}

// The preloader's prefix followed by the message from FakeLoaders::failure().
const QString kFailed = QStringLiteral("failed: Failed to download diarization models: The model file is unreadable.");

// With a locale the checking text is published twice. Without one it comes once, and the preparing
// and pre-warming steps are left out. Missing assets change no text, only the number of prepared
// sessions. The row names become test name suffixes, so they must be unique and hold no spaces or
// punctuation.
INSTANTIATE_TEST_SUITE_P(Cases, ModelPreloaderSequence,
    testing::Values(SequenceCase { "AssetsInstalled", true, true, false,
                        { kChecking, kChecking, kLoading, kPreparing, kPrewarming, kReady }, true },
        SequenceCase { "AssetsMissing", true, false, false,
            { kChecking, kChecking, kLoading, kPreparing, kPrewarming, kReady }, true },
        SequenceCase { "NoSupportedLocale", false, true, false, { kChecking, kLoading, kReady }, false },
        SequenceCase { "ModelsFail", true, true, true, { kChecking, kChecking, kLoading, kFailed }, false },
        // Without a locale a failed load is tried a second time before the preload fails.
        SequenceCase { "NoLocaleAndModelsFail", false, true, true, { kChecking, kLoading, kLoading, kFailed }, false }),
    [](const testing::TestParamInfo<SequenceCase>& info) { return std::string(info.param.name); });

// The mode is selected before the preload, so the run loads the windowed models and leaves the
// streaming ones unset.
TEST_F(ModelPreloaderTest, TheWindowedModePrewarmsBothPipelinesFromThePools)
{
    selectMode(DiarizationMode::Windowed);
    recognizer.installed = true;
    make();
    preloadToTheEnd();
    ASSERT_TRUE(preloader->state().isReady());
    EXPECT_EQ(preloader->preloadedMode(), DiarizationMode::Windowed);
    EXPECT_TRUE(preloader->diarizerModels().has_value());
    EXPECT_FALSE(preloader->streamingDiarizerModels().has_value());
    // Both prepared diarizers and sessions went into the two pipelines.
    EXPECT_EQ(preloader->preparedWindowedDiarizerCount(), 0u);
    EXPECT_EQ(preloader->preparedASRPairCount(), 0u);
    // One load serves the diarizers of both pipelines.
    EXPECT_EQ(loaders.diarizerLoads.load(), 1);
    auto mic = preloader->takePrewarmedMicPipeline();
    auto meeting = preloader->takePrewarmedMeetingPipeline();
    ASSERT_TRUE(mic && meeting);
    EXPECT_TRUE(mic->isPrewarmed());
    EXPECT_TRUE(meeting->isPrewarmed());
    EXPECT_EQ(meeting->diarizationMode(), DiarizationMode::Windowed);
}

TEST_F(ModelPreloaderTest, PreloadFromFailedStartsAgain)
{
    loaders.fail = true;
    make();
    preloadToTheEnd();
    ASSERT_EQ(preloader->state(),
        State::failed(QStringLiteral("Failed to download diarization models: The model file is unreadable.")));
    EXPECT_FALSE(preloader->state().isReady());
    EXPECT_EQ(preloader->preloadedMode(), std::nullopt);

    loaders.fail = false;
    // Leaves only the second run in the list, which must then show every step from the first check
    // on, with nothing skipped because of the failed run.
    states.clear();
    preloadToTheEnd();
    EXPECT_EQ(states, (QStringList { kChecking, kChecking, kLoading, kPreparing, kPrewarming, kReady }));
    EXPECT_EQ(preloader->preloadedMode(), DiarizationMode::Streaming);
}

// Three runs on one preloader: streaming without voices, streaming with one voice, then windowed.
// The models held after each run show which loaders it used.
TEST_F(ModelPreloaderTest, StreamingLoadsTheWindowedModelsOnlyWhenVoicesAreEnrolled)
{
    make();
    preloadToTheEnd();
    EXPECT_TRUE(preloader->streamingDiarizerModels().has_value());
    EXPECT_FALSE(preloader->diarizerModels().has_value());
    EXPECT_EQ(loaders.diarizerLoads.load(), 0);

    voices.voices.insert(QStringLiteral("alice"), kAxis);
    // Without the release the next preload() would be ignored, because the state is still Ready.
    preloader->releaseCachedModels();
    preloadToTheEnd();
    EXPECT_TRUE(preloader->streamingDiarizerModels().has_value());
    EXPECT_TRUE(preloader->diarizerModels().has_value());
    EXPECT_EQ(preloader->preloadedMode(), DiarizationMode::Streaming);

    // The windowed mode loads its own models only and prepares windowed diarizers.
    selectMode(DiarizationMode::Windowed);
    preloader->preloadIfModeChanged();
    ASSERT_TRUE(testsupport::waitUntil([this] { return finished(); }));
    settle();
    EXPECT_FALSE(preloader->streamingDiarizerModels().has_value());
    EXPECT_TRUE(preloader->diarizerModels().has_value());
    EXPECT_EQ(preloader->preloadedMode(), DiarizationMode::Windowed);
    // One streaming load for each of the two streaming runs; the windowed run adds none.
    EXPECT_EQ(loaders.streamingLoads.load(), 2);
}

// Selects the gate that holds the old run: the one in the windowed model loader or the one in the
// recogniser's preparation.
enum class SlowStep { ModelLoad, RecognizerPreparation };
enum class Replacement { ModeChange, Release };

struct ReplacedRunCase
{
    const char* name;
    SlowStep slow;
    Replacement replacement;

    friend void PrintTo(const ReplacedRunCase& row, std::ostream* os) { *os << row.name; }
};

class ModelPreloaderReplacedRun : public ModelPreloaderTest, public testing::WithParamInterface<ReplacedRunCase>
{ };

// A run of the windowed mode is held in a slow step while the mode changes to the streaming one (or everything is
// released): once the held step ends, nothing of the old run appears.
TEST_P(ModelPreloaderReplacedRun, OldRunNeverPublishesOrFillsPools)
{
    const ReplacedRunCase& row = GetParam();
    selectMode(DiarizationMode::Windowed);
    Gate& gate = row.slow == SlowStep::ModelLoad ? loaders.diarizerGate : preparation;
    // Held before preload(), or the worker could already be past the gate. One call is enough to
    // stop the old run and leaves the new one free: its streaming load passes another gate, and
    // its preparations come later than the held one.
    gate.holdNext(1);
    make();
    preloader->preload();
    // The replacement must come while the worker is inside the step, not before it.
    ASSERT_TRUE(testsupport::waitUntil([&] { return gate.entered() == 1; }));
    EXPECT_EQ(describe(preloader->state()), row.slow == SlowStep::ModelLoad ? kLoading : kPreparing);

    states.clear();
    if (row.replacement == Replacement::ModeChange) {
        selectMode(DiarizationMode::Streaming);
        preloader->preloadIfModeChanged();
        // The gate is still closed here, so the new run has to reach the end without waiting for
        // the old step.
        ASSERT_TRUE(testsupport::waitUntil([this] { return finished(); }));
        EXPECT_EQ(states, (QStringList { kIdle, kChecking, kChecking, kLoading, kPreparing, kPrewarming, kReady }));
    } else {
        preloader->releaseCachedModels();
        // Checked without any wait: the release has to publish idle before it returns.
        EXPECT_EQ(states, QStringList { kIdle });
        EXPECT_EQ(preloader->asrLocale(), std::nullopt);
    }
    const QStringList before = states;

    gate.open();
    // Waits for the old step to come back. Without this the checks below could run before the late
    // result had a chance to do harm.
    settle();
    EXPECT_EQ(states, before);
    EXPECT_EQ(preloader->preparedASRPairCount(), 0u);
    EXPECT_EQ(preloader->preparedWindowedDiarizerCount(), 0u);
    // No voices are enrolled, so a streaming run does not load these models; a value here could
    // come only from the old run. When the preparation was the held step, that run was already
    // past its load.
    EXPECT_FALSE(preloader->diarizerModels().has_value());
    if (row.replacement == Replacement::ModeChange) {
        EXPECT_EQ(preloader->preloadedMode(), DiarizationMode::Streaming);
        auto mic = preloader->takePrewarmedMicPipeline();
        auto meeting = preloader->takePrewarmedMeetingPipeline();
        ASSERT_TRUE(mic && meeting);
        EXPECT_EQ(mic->diarizationMode(), DiarizationMode::Streaming);
        EXPECT_EQ(meeting->diarizationMode(), DiarizationMode::Streaming);
    } else {
        EXPECT_EQ(preloader->preloadedMode(), std::nullopt);
        EXPECT_FALSE(preloader->streamingDiarizerModels().has_value());
        EXPECT_EQ(preloader->takePrewarmedMicPipeline(), nullptr);
    }
}

// The four combinations of slow step and replacement.
INSTANTIATE_TEST_SUITE_P(Cases, ModelPreloaderReplacedRun,
    testing::Values(ReplacedRunCase { "ModeChangeDuringModelLoad", SlowStep::ModelLoad, Replacement::ModeChange },
        ReplacedRunCase {
            "ModeChangeDuringRecognizerPreparation", SlowStep::RecognizerPreparation, Replacement::ModeChange },
        ReplacedRunCase { "ReleaseDuringModelLoad", SlowStep::ModelLoad, Replacement::Release },
        ReplacedRunCase {
            "ReleaseDuringRecognizerPreparation", SlowStep::RecognizerPreparation, Replacement::Release }),
    [](const testing::TestParamInfo<ReplacedRunCase>& info) { return std::string(info.param.name); });

TEST_F(ModelPreloaderTest, ReleaseDuringReplenishingDropsThePipelineBeingPrewarmed)
{
    make();
    preloadToTheEnd();
    auto usedMic = preloader->takePrewarmedMicPipeline();
    auto usedMeeting = preloader->takePrewarmedMeetingPipeline();
    ASSERT_TRUE(usedMic && usedMeeting);

    // The pools are empty, so the new microphone pipeline prepares its recogniser itself, and is held there.
    preparation.holdNext(1);
    // Each preparation passes the gate once, so the gate's count and the recogniser's agree. The
    // first run prepared 2 sessions, so the wait below is for the third call.
    const int before = recognizer.prepared.load();
    preloader->replenishPipelines();
    ASSERT_TRUE(testsupport::waitUntil([&] { return preparation.entered() == before + 1; }));
    // Released while the preparation is still held. The held call ends normally afterwards and
    // takes the count from 2 to 3; a complete replenishing would have taken it to 6.
    preloader->releaseCachedModels();
    preparation.open();
    settle();

    EXPECT_EQ(preloader->state(), State::idle());
    EXPECT_EQ(preloader->takePrewarmedMicPipeline(), nullptr);
    EXPECT_EQ(preloader->takePrewarmedMeetingPipeline(), nullptr);
    EXPECT_EQ(recognizer.prepared.load(), before + 1); // nothing was started after the held step
    EXPECT_EQ(preloader->preparedASRPairCount(), 0u);
    EXPECT_EQ(preloader->preparedStreamingDiarizerCount(), 0u);
}

// The first block checks the empty pools of an idle preloader, which give null and not an error.
TEST_F(ModelPreloaderTest, TakesHandOutTheOldestEntryAndNoneWhenEmpty)
{
    make();
    EXPECT_EQ(preloader->takePreparedASRPair(), nullptr);
    EXPECT_EQ(preloader->takePreparedStreamingDiarizer(), nullptr);
    EXPECT_EQ(preloader->takePreparedWindowedDiarizer(), nullptr);
    EXPECT_EQ(preloader->takePrewarmedMicPipeline(), nullptr);
    EXPECT_EQ(preloader->takePrewarmedMeetingPipeline(), nullptr);

    // The first pass's sessions 1 and 2 went into the pipelines; replenishing builds two pipelines (sessions 3
    // and 4, prepared by the pipelines themselves) and then pools sessions 5 and 6.
    preloadToTheEnd();
    // Neither pipeline of the first run has been taken, yet new ones are built: that is why the
    // pooled sessions start at 5 and not at 3.
    preloader->replenishPipelines();
    settle();
    EXPECT_TRUE(preloader->state().isReady());
    ASSERT_EQ(preloader->preparedASRPairCount(), 2u);
    auto first = preloader->takePreparedASRPair();
    auto second = preloader->takePreparedASRPair();
    ASSERT_TRUE(first && second);
    // The cast holds because the fixture's factory makes no other kind of session. 5 before 6
    // shows first in, first out.
    EXPECT_EQ(static_cast<NumberedSession&>(*first).number, 5);
    EXPECT_EQ(static_cast<NumberedSession&>(*second).number, 6);
    EXPECT_EQ(preloader->takePreparedASRPair(), nullptr);

    EXPECT_NE(preloader->takePreparedStreamingDiarizer(), nullptr);
    EXPECT_NE(preloader->takePreparedStreamingDiarizer(), nullptr);
    EXPECT_EQ(preloader->takePreparedStreamingDiarizer(), nullptr);

    auto mic = preloader->takePrewarmedMicPipeline();
    ASSERT_NE(mic, nullptr);
    EXPECT_TRUE(mic->isPrewarmed());
    // One pipeline is kept for each stream, even though a microphone pipeline was built both by
    // the preload and by the replenishing.
    EXPECT_EQ(preloader->takePrewarmedMicPipeline(), nullptr);
    EXPECT_NE(preloader->takePrewarmedMeetingPipeline(), nullptr);
}

TEST_F(ModelPreloaderTest, NothingOfAnotherModeThanTheSelectedOneIsHandedOut)
{
    make();
    preloadToTheEnd();
    preloader->replenishPipelines();
    settle();
    ASSERT_EQ(preloader->preparedStreamingDiarizerCount(), 2u);

    // The setting has changed but the preloader has not been told yet.
    selectMode(DiarizationMode::Windowed);
    EXPECT_EQ(preloader->takePrewarmedMicPipeline(), nullptr);
    EXPECT_EQ(preloader->takePrewarmedMeetingPipeline(), nullptr);
    EXPECT_EQ(preloader->takePreparedStreamingDiarizer(), nullptr);
    // A refused take removes nothing: both entries are still there and can be taken once the mode
    // is selected again.
    EXPECT_EQ(preloader->preparedStreamingDiarizerCount(), 2u);

    selectMode(DiarizationMode::Streaming);
    EXPECT_NE(preloader->takePrewarmedMicPipeline(), nullptr);
    EXPECT_NE(preloader->takePreparedStreamingDiarizer(), nullptr);
}

TEST_F(ModelPreloaderTest, ReplenishWorksOnlyWhenReady)
{
    make();
    preloader->replenishPipelines(); // idle
    settle();
    EXPECT_EQ(recognizer.prepared.load(), 0);
    EXPECT_TRUE(states.isEmpty());

    loaders.streamingGate.holdNext(1);
    preloader->preload();
    ASSERT_TRUE(testsupport::waitUntil([&] { return loaders.streamingGate.entered() == 1; }));
    preloader->replenishPipelines(); // downloading
    loaders.streamingGate.open();
    ASSERT_TRUE(testsupport::waitUntil([this] { return finished(); }));
    settle();
    // These two belong to the preload itself. A replenishing accepted, or put off until later,
    // while downloading would have added more.
    EXPECT_EQ(recognizer.prepared.load(), 2);
    EXPECT_EQ(preloader->preparedASRPairCount(), 0u);

    loaders.fail = true;
    // Needed to leave Ready, where preload() does nothing. The streaming gate stays open from
    // before, so the failing load is not held.
    preloader->releaseCachedModels();
    preloadToTheEnd();
    ASSERT_EQ(preloader->state().kind(), State::Kind::Failed);
    const int prepared = recognizer.prepared.load();
    preloader->replenishPipelines(); // failed
    settle();
    EXPECT_EQ(recognizer.prepared.load(), prepared);
    EXPECT_EQ(preloader->preparedStreamingDiarizerCount(), 0u);
}

TEST_F(ModelPreloaderTest, ModeChangeWithTheSameModeDoesNothingAndReleaseDropsEverything)
{
    make();
    preloadToTheEnd();
    // Fills the pools, so that the unchanged mode has something to keep and the release something
    // to drop.
    preloader->replenishPipelines();
    settle();
    states.clear();
    preloader->preloadIfModeChanged();
    settle();
    EXPECT_TRUE(states.isEmpty());
    EXPECT_EQ(preloader->preparedASRPairCount(), 2u);

    preloader->releaseCachedModels();
    EXPECT_EQ(states, QStringList { kIdle });
    EXPECT_EQ(preloader->state(), State::idle());
    EXPECT_FALSE(preloader->asrAssetsInstalled());
    EXPECT_EQ(preloader->asrLocale(), std::nullopt);
    EXPECT_EQ(preloader->asrSampleRate(), std::nullopt);
    EXPECT_FALSE(preloader->streamingDiarizerModels().has_value());
    EXPECT_EQ(preloader->preloadedMode(), std::nullopt);
    EXPECT_EQ(preloader->preparedASRPairCount(), 0u);
    EXPECT_EQ(preloader->preparedStreamingDiarizerCount(), 0u);
    EXPECT_EQ(preloader->takePrewarmedMicPipeline(), nullptr);
    EXPECT_EQ(preloader->takePrewarmedMeetingPipeline(), nullptr);
}

TEST(ModelPreloaderState, EqualityComparesCaseAndPayload)
{
    EXPECT_EQ(State::idle(), State());
    EXPECT_EQ(State::downloading(QStringLiteral("a")), State::downloading(QStringLiteral("a")));
    EXPECT_NE(State::downloading(QStringLiteral("a")), State::downloading(QStringLiteral("b")));
    // Leaving out the second argument is not the same as passing 0.0.
    EXPECT_NE(State::downloading(QStringLiteral("a")), State::downloading(QStringLiteral("a"), 0.0));
    // 0.5 and 0.25 have exact binary forms, so comparing them exactly does not depend on rounding.
    EXPECT_EQ(State::downloading(QStringLiteral("a"), 0.5), State::downloading(QStringLiteral("a"), 0.5));
    EXPECT_NE(State::downloading(QStringLiteral("a"), 0.5), State::downloading(QStringLiteral("a"), 0.25));
    EXPECT_NE(State::failed(QStringLiteral("x")), State::failed(QStringLiteral("y")));
    EXPECT_NE(State::ready(), State::idle());
    EXPECT_TRUE(State::ready().isReady());
    EXPECT_FALSE(State::downloading(QStringLiteral("a")).isReady());
    EXPECT_FALSE(State::failed(QStringLiteral("x")).isReady());
}

} // namespace
