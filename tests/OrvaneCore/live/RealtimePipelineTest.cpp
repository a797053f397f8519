/*
 * Drives a microphone pipeline through pre-warming, activation, buffers and stop, and checks what
 * arrives at its far ends: the chunks the fake recogniser was fed, and the transcripts and turns
 * the merge engine recorded. The fixture owns the fakes and passes them to the pipeline, so a test
 * reads its results from them, and does so after stop() has finished because both analyses run on
 * threads of their own. Speech is synthesised once per process and shared between tests. A
 * diarizer run directly over the same buffers supplies the expected turns, and captured log lines
 * show which fallback was taken and in which order things stopped.
 */
#include "live/RealtimePipeline.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>
#include <thread>

#include <gtest/gtest.h>

#include "FakeSpeechRecognizer.h"
#include "LogCapture.h"
#include "NoVoices.h"
#include "RecordingMergeEngine.h"
#include "Require.h"
#include "SampleRate.h"
#include "SpeechSynth.h"
#include "Wait.h"
#include "diarization/DiarizationRegistration.h"
#include "diarization/RealtimeDiarizationManager.h"
#include "pipeline/PipelineResources.h"
#include "speech/RealtimeTranscriptionManager.h"
#include "voiceid/VoiceMatcher.h"

namespace
{

using PrewarmResult = RealtimePipeline::PrewarmResult;

// Keeps the address and stream of each manager registered with it, so a test can count activations
// and tell whether the manager is the pipeline's own.
class RecordingRegistration final : public DiarizationRegistration
{
public:
    void registerDiarizationManager(DiarizationEmbeddingSource& manager, StreamType stream) override
    {
        // The stored pointer does not own the manager and is valid only as long as the pipeline it
        // belongs to.
        registered.append({ &manager, stream });
    }
    QList<std::pair<DiarizationEmbeddingSource*, StreamType>> registered;
};

// The preloader as the pipeline sees it: a pool of prepared recogniser sessions and what it knows of the model.
class FakeResources final : public PipelineResources
{
public:
    // Hands each session out once, oldest first. An empty pool gives null, and the pipeline then
    // has to prepare recognition from scratch.
    std::unique_ptr<SpeechRecognitionSession> takePreparedASRPair() override
    {
        if (pairs.empty())
            return nullptr;
        // Moving leaves a null pointer at the front of the queue, so it must be popped as well, or
        // the next call would hand out that null.
        auto first = std::move(pairs.front());
        pairs.pop_front();
        return first;
    }
    bool asrAssetsInstalled() const override { return installed; }
    std::optional<QString> asrLocale() const override { return locale; }
    // No finished diarizer is ever handed out, which leaves models() as the only way this fake
    // influences diarization.
    std::unique_ptr<diarizer::WindowedDiarizer> takePreparedWindowedDiarizer() override { return nullptr; }
    std::unique_ptr<diarizer::StreamingDiarizer> takePreparedStreamingDiarizer() override { return nullptr; }
    std::optional<diarizer::DiarizerModels> diarizerModels() const override { return models(); }
    std::optional<diarizer::StreamingDiarizerModels> streamingDiarizerModels() const override { return models(); }
    // Models that were never loaded, the way a broken preload would hand them over.
    std::optional<diarizer::DiarizerModels> models() const
    {
        // Nullopt says that the preloader has no models to offer. An optional holding an empty
        // DiarizerModels claims to have them, and it is this claim that makes pre-warming fail in
        // the tests.
        return brokenModels ? std::optional(diarizer::DiarizerModels {}) : std::nullopt;
    }

    std::deque<std::unique_ptr<SpeechRecognitionSession>> pairs;
    bool installed = false;
    std::optional<QString> locale;
    bool brokenModels = false;
};

// Two espeak-ng voices, one sentence each, with pauses: enough speech for the streaming diarizer to report turns.
const std::vector<float>& twoVoices()
{
    // Built on the first call and kept for the whole process, since synthesis is slow and callers
    // hold references to the result. A failed synthesis is kept too, as an empty vector.
    static const std::vector<float> audio = [] {
        const testspeech::Voice low { testspeech::Voice::Engine::Espeak, "en-us+m3", 150, 30 };
        const testspeech::Voice high { testspeech::Voice::Engine::Espeak, "en-gb-x-rp+f2", 170, 75 };
        // 8000 samples are half a second of silence at 16 kHz, so the first voice does not start
        // at sample 0.
        std::vector<float> all(8000, 0.0f);
        for (const auto& [voice, text] : { std::pair { &low, "The build passed on every machine we tried today." },
                 std::pair { &high, "Then we can send the release notes this afternoon." } }) {
            const auto speech = testspeech::trimSilence(testspeech::synthesize(*voice, text));
            // One missing sentence discards everything, so that a caller's check for empty audio
            // catches it instead of the test running on a single voice.
            if (speech.empty())
                return std::vector<float>();
            all.insert(all.end(), speech.begin(), speech.end());
            all.insert(all.end(), 8000, 0.0f);
        }
        return all;
    }();
    return audio;
}

// The default format is the one the pipeline takes without conversion, 16 kHz mono float, so no
// resampler comes between the test's samples and the analyses.
AudioBuffer monoBuffer(std::span<const float> samples)
{
    return AudioBuffer(AudioFormat {}, QList<float>(samples.begin(), samples.end()));
}

// The turns a diarizer of its own gives for the audio in the same buffers: what the pipeline's manager must give
// when every buffer reaches it once and in order.
QList<TaggedSegment> turnsOf(const std::vector<float>& audio, std::size_t buffer, StreamType stream)
{
    diarizer::StreamingDiarizer direct;
    direct.initialize(diarizer::loadStreamingDiarizerModels().value());
    QList<TaggedSegment> turns;
    for (std::size_t at = 0; at < audio.size(); at += buffer) {
        // The last slice is shortened because subspan() with a count past the end is undefined.
        // For example, 3500 samples in buffers of 1600 give 1600, 1600 and 300.
        auto chunk = direct.process(std::span(audio).subspan(at, std::min(buffer, audio.size() - at)));
        // A step can succeed and still have nothing to report, so both the result and the optional
        // inside it are checked before turns are taken.
        if (chunk && chunk.value())
            turns += RealtimeDiarizationManager::streamingSegments(*chunk.value(), stream, 0.08f, {});
    }
    return turns;
}

// The two voices three times over (about 25 s): several windows of the windowed mode, and turns well after 12 s.
const std::vector<float>& longConversation()
{
    static const std::vector<float> audio = [] {
        std::vector<float> all;
        for (int round = 0; round < 3 && !twoVoices().empty(); ++round)
            all.insert(all.end(), twoVoices().begin(), twoVoices().end());
        return all;
    }();
    return audio;
}

// What one recording gave each analysis.
struct Heard
{
    QList<TaggedSegment> turns;
    QList<qsizetype> batchSizes;
    std::vector<SpeechFeed::Chunk> chunks;
};

// Holds the fakes and the log for one test. The tests keep their pipelines in local variables,
// which are destroyed before these members, so a pipeline does not outlive the fakes it was given.
class PipelineTest : public testing::Test
{
protected:
    // The recogniser and the fixture share one chunk list, which is how a test sees what was fed.
    // heard() gives the recogniser a different list, after which this one receives nothing more.
    void SetUp() override { recognizer.fed = fed; }

    // Reads `resources` at the moment of the call, so a test must fill it in beforehand. Left
    // null, it stands for running without a preloader.
    std::unique_ptr<RealtimePipeline> make(DiarizationMode mode = DiarizationMode::Streaming)
    {
        return RealtimePipeline::createMic(mode, { recognizer, merge, registration, voices, resources.get() });
    }
    // Uses EXPECT because the ASSERT macros return without a value and so cannot be used in a
    // function that has a result. After a timeout, result() would still block until the pre-warm
    // is done.
    static PrewarmResult prewarmed(RealtimePipeline& pipeline)
    {
        const QFuture<PrewarmResult> future = pipeline.prewarm();
        EXPECT_TRUE(testsupport::waitUntil([&] { return future.isFinished(); }));
        return future.result();
    }
    // A stop first analyses every buffer still waiting: for a whole recording on a loaded machine under a
    // sanitizer that takes far longer than the usual bound, which only guards against a hang.
    static void stopped(RealtimePipeline& pipeline)
    {
        const QFuture<void> future = pipeline.stop();
        EXPECT_TRUE(testsupport::waitUntil([&] { return future.isFinished(); }, std::chrono::minutes(2)));
    }
    // One whole recording of `audio` in buffers of 100 ms through a pipeline of its own.
    Heard heard(DiarizationMode mode, const std::vector<float>& audio)
    {
        // An engine and a chunk list of its own keep one recording's results apart from the next,
        // so a test can call this twice and compare.
        RecordingMergeEngine engine;
        recognizer.fed = std::make_shared<FedChunks>();
        auto pipeline = RealtimePipeline::createMic(mode, { recognizer, engine, registration, voices, nullptr });
        EXPECT_TRUE(prewarmed(*pipeline).hasValue());
        pipeline->activate();
        for (std::size_t at = 0; at < audio.size(); at += 1600)
            pipeline->processBuffer(
                monoBuffer(std::span(audio).subspan(at, std::min<std::size_t>(1600, audio.size() - at))), 0.0);
        // Results may be read only once this returns, since buffers can still be waiting for
        // analysis until then.
        stopped(*pipeline);
        return { engine.turns, engine.batchSizes, recognizer.fed->chunks() };
    }
    std::vector<double> fedStarts() const
    {
        std::vector<double> starts;
        for (const SpeechFeed::Chunk& chunk : fed->chunks())
            starts.push_back(chunk.startTime);
        return starts;
    }

    // Lines of all three categories end up in one list and keep their category, so a test can
    // either filter by it or compare the order of lines across categories.
    LogCapture log { { QStringLiteral("orvane.Pipeline"), QStringLiteral("orvane.Transcription"),
        QStringLiteral("orvane.Diarization") } };
    std::shared_ptr<FedChunks> fed = std::make_shared<FedChunks>();
    FakeRecognizer recognizer;
    RecordingMergeEngine merge;
    RecordingRegistration registration;
    NoVoices voices;
    std::unique_ptr<FakeResources> resources;
};

} // namespace

// Samples are limited to -1..1, multiplied by 32767 and truncated: 0.5 gives 16383.5 and becomes
// 16383, while -0.5 becomes -16383 and not -16384. The infinities are limited like any other large
// value. NaN needs a case of its own, because it passes comparisons unnoticed and converting it to
// an integer is undefined; it becomes 0.
TEST(RealtimePipeline, RecognizerSamplesAreLimitedScaledAndCutTowardZero)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const std::vector<float> in { 1.5f, 1.0f, 0.5f, -0.5f, -2.0f, nan, inf, -inf, 0.0f, -1.0f };
    const std::vector<std::int16_t> out { 32767, 32767, 16383, -16383, -32767, 0, 32767, -32767, 0, -32767 };
    EXPECT_EQ(RealtimePipeline::recognizerSamples(in), out);
    EXPECT_TRUE(RealtimePipeline::recognizerSamples({}).empty());
}

namespace
{

// One row of the lifecycle table: the conditions to set up first, then what the pipeline must do
// under them.
struct LifecycleCase
{
    const char* name;
    DiarizationMode mode;
    bool recognizerRefusesLocale; // preparing recognition from scratch fails
    bool sessionWillNotStart; // activating recognition fails
    bool preloaderHasPair;
    // Both a condition and an expectation: when false, the test plants broken diarizer models to
    // cause the failure.
    bool prewarmSucceeds;
    bool recognizes; // a feed handle after activate(), and results from the buffers
    std::vector<const char*> logged; // pipeline lines, in order, besides the timing lines
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// LifecycleCase. Without it, a failure would print the row as raw bytes.
void PrintTo(const LifecycleCase& row, std::ostream* os)
{
    *os << row.name;
}

// WithParamInterface is used because PipelineTest already derives from testing::Test;
// TestWithParam would add a second Test base.
class PipelineLifecycle : public PipelineTest, public testing::WithParamInterface<LifecycleCase>
{ };

} // namespace

// Takes each row through a pipeline's whole life. Recognition and diarization are judged
// separately, since either may fail while the other goes on working.
TEST_P(PipelineLifecycle, PrewarmAndActivateFallBackToDiarizationOnly)
{
    const LifecycleCase& row = GetParam();
    ORVANE_REQUIRE(testspeech::espeakAvailable(), "espeak-ng and sox (scripts/setup installs them)");
    ASSERT_FALSE(twoVoices().empty());
    if (row.recognizerRefusesLocale)
        recognizer.locale = std::nullopt;
    recognizer.failStart = row.sessionWillNotStart;
    // A row with failing diarization needs the fake preloader as well, because that is what
    // carries the broken models. Other rows run without one.
    if (row.preloaderHasPair || !row.prewarmSucceeds)
        resources = std::make_unique<FakeResources>();
    if (row.preloaderHasPair)
        resources->pairs.push_back(std::make_unique<EchoSession>());
    if (!row.prewarmSucceeds)
        resources->brokenModels = true;
    // Everything the row asks for must be in place by now, as the pipeline receives its fakes
    // here.
    auto pipeline = make(row.mode);
    const PrewarmResult result = prewarmed(*pipeline);
    ASSERT_EQ(result.hasValue(), row.prewarmSucceeds);
    EXPECT_EQ(pipeline->isPrewarmed(), row.prewarmSucceeds);
    // A prepared session must have been taken during pre-warming. In the rows with broken models
    // the pool was empty from the start, so the check passes trivially there.
    if (resources) {
        EXPECT_TRUE(resources->pairs.empty());
    }

    // A failed pre-warm is its caller's to handle; activating anyway must still be harmless.
    pipeline->activate();
    // Activation registers the manager exactly once even when pre-warming failed.
    ASSERT_EQ(registration.registered.size(), 1);
    EXPECT_EQ(registration.registered[0].first, &pipeline->diarizationManager());
    EXPECT_EQ(registration.registered[0].second, StreamType::Mic);
    // The feed handle exists only while recognition is running, so it is null both when preparing
    // failed and when the session would not start.
    EXPECT_EQ(pipeline->transcriptionManager().feedHandle() != nullptr, row.recognizes);

    const std::vector<float>& audio = twoVoices();
    for (std::size_t at = 0; at < audio.size(); at += 1600)
        pipeline->processBuffer(
            monoBuffer(std::span(audio).subspan(at, std::min<std::size_t>(1600, audio.size() - at))), 0);
    stopped(*pipeline);

    EXPECT_EQ(!merge.asr.isEmpty(), row.recognizes);
    EXPECT_EQ(!merge.turns.isEmpty(), row.prewarmSucceeds);
    QStringList said;
    // Timing lines contain measured durations that differ from run to run, so they are left out of
    // the exact comparison and counted by their prefix below.
    for (const LogCapture::Line& line : log.lines()) {
        if (line.category == u"orvane.Pipeline" && !line.text.startsWith(u"[TIMING]"))
            said.append(line.text);
    }
    QStringList expected;
    for (const char* line : row.logged)
        expected.append(QString::fromUtf8(line));
    EXPECT_EQ(said, expected);
    EXPECT_EQ(log.matching(QStringLiteral("[TIMING] Local pipeline activate total: ")).size(), 1);
    // The recognition timing line is written only when its activation succeeded, whereas the total
    // is logged in every row.
    EXPECT_EQ(log.matching(QStringLiteral("[TIMING] Local ASR activate: ")).size(), row.recognizes ? 1 : 0);
}

// The row with a prepared pair also makes the recogniser refuse its locale: preparing from scratch
// would fail, so working recognition proves that the pair was used. The two rows that cannot
// pre-warm diarization lack the "Local pipeline pre-warmed" line but still recognise speech. Texts
// are compared whole and in order, so a changed log message must be changed here too.
INSTANTIATE_TEST_SUITE_P(Table, PipelineLifecycle,
    testing::Values(LifecycleCase { "Ready", DiarizationMode::Streaming, false, false, false, true, true,
                        { "Pre-warming Local pipeline (mode: streaming, pre-prepared ASR: false)",
                            "Local ASR pre-warmed", "Local pipeline pre-warmed (ASR: true, diarization: streaming)",
                            "Activating Local pipeline", "Stopping Local pipeline" } },
        LifecycleCase { "PreparedPairFromThePreloader", DiarizationMode::Streaming, true, false, true, true, true,
            { "Pre-warming Local pipeline (mode: streaming, pre-prepared ASR: true)",
                "Local ASR pre-warmed (pre-prepared, instant)",
                "Local pipeline pre-warmed (ASR: true, diarization: streaming)", "Activating Local pipeline",
                "Stopping Local pipeline" } },
        LifecycleCase { "RecognitionCannotPrepare", DiarizationMode::Streaming, true, false, false, true, false,
            { "Pre-warming Local pipeline (mode: streaming, pre-prepared ASR: false)",
                "Local ASR unavailable: No supported locale found for on-device speech recognition.. Continuing "
                "with diarization only.",
                "Local pipeline pre-warmed (ASR: false, diarization: streaming)", "Activating Local pipeline",
                "Stopping Local pipeline" } },
        LifecycleCase { "RecognitionCannotActivate", DiarizationMode::Streaming, false, true, false, true, false,
            { "Pre-warming Local pipeline (mode: streaming, pre-prepared ASR: false)", "Local ASR pre-warmed",
                "Local pipeline pre-warmed (ASR: true, diarization: streaming)", "Activating Local pipeline",
                "Local ASR activation failed: The decoder would not start.", "Stopping Local pipeline" } },
        LifecycleCase { "DiarizationCannotPrewarm", DiarizationMode::Streaming, false, false, false, false, true,
            { "Pre-warming Local pipeline (mode: streaming, pre-prepared ASR: false)", "Local ASR pre-warmed",
                "Activating Local pipeline", "Stopping Local pipeline" } },
        LifecycleCase { "WindowedDiarizationCannotPrewarm", DiarizationMode::Windowed, false, false, false, false, true,
            { "Pre-warming Local pipeline (mode: windowed, pre-prepared ASR: false)", "Local ASR pre-warmed",
                "Activating Local pipeline", "Stopping Local pipeline" } }),
    [](const testing::TestParamInfo<LifecycleCase>& info) { return std::string(info.param.name); });

// The preloader already reports the assets as installed and names a locale, so the pipeline must
// not ask the recogniser to check the assets again.
TEST_F(PipelineTest, ThePreloadersLocaleAndModelKnowledgeSkipTheChecks)
{
    resources = std::make_unique<FakeResources>();
    resources->installed = true;
    resources->locale = QStringLiteral("en-GB");
    auto pipeline = make();
    ASSERT_TRUE(prewarmed(*pipeline).hasValue());
    EXPECT_EQ(recognizer.assetChecks.load(), 0);
    EXPECT_EQ(recognizer.preparedFor(), QStringLiteral("en-US")); // the recogniser's own name for the locale
}

// prepare() is pre-warming followed by activation, and its future finishes only after both. Unlike
// a direct activate(), it leaves the pipeline inactive when pre-warming fails.
TEST_F(PipelineTest, PrepareActivatesOnlyAfterASuccessfulPrewarm)
{
    auto ready = make();
    const QFuture<PrewarmResult> prepared = ready->prepare();
    ASSERT_TRUE(testsupport::waitUntil([&] { return prepared.isFinished(); }));
    EXPECT_TRUE(prepared.result().hasValue());
    EXPECT_EQ(registration.registered.size(), 1);
    EXPECT_TRUE(ready->transcriptionManager().feedHandle());

    // Set only after the first pipeline was made, so the broken models reach the second one alone.
    resources = std::make_unique<FakeResources>();
    resources->brokenModels = true;
    auto failing = make();
    const QFuture<PrewarmResult> refused = failing->prepare();
    ASSERT_TRUE(testsupport::waitUntil([&] { return refused.isFinished(); }));
    EXPECT_FALSE(refused.result().hasValue());
    // Both pipelines share one registration recorder, so a count still at 1 means that the failing
    // pipeline never registered its manager.
    EXPECT_EQ(registration.registered.size(), 1);
    EXPECT_FALSE(failing->transcriptionManager().feedHandle());
}

// Start times come from counting the samples passed on so far, not from the clock value given with
// each buffer. Three buffers of 1600 samples therefore start at 0, 0.1 and 0.2 s, and the next
// chunk at 0.3 s.
TEST_F(PipelineTest, BuffersAreTimedByTheStreamsOwnSampleCountSinceActivate)
{
    auto pipeline = make();
    ASSERT_TRUE(prewarmed(*pipeline).hasValue());
    std::vector<float> tenth(1600);
    for (std::size_t i = 0; i < tenth.size(); ++i)
        tenth[i] = float(std::sin(double(i) * 0.05)) * 0.5f;

    // Counted before activation, and forgotten by it.
    pipeline->processBuffer(monoBuffer(tenth), 0.0);
    // Must reset the sample count: if the buffer above still counted, the first chunk would start
    // at 0.1 s instead of 0.
    pipeline->activate();
    // The recording clock's reading has no effect.
    for (const double clock : { 55.5, -3.0, 0.0 })
        pipeline->processBuffer(monoBuffer(tenth), clock);

    // Nothing to convert, and a resampler still holding its first input back, leave the timeline where it is;
    // only a buffer that cannot be converted at all is logged.
    pipeline->processBuffer(AudioBuffer(AudioFormat {}, QList<float>()), 1.0);
    // A sample rate of 0 makes conversion impossible; this is the one buffer of the three that may
    // cause a log line.
    pipeline->processBuffer(AudioBuffer(AudioFormat { 0, 1, SampleFormat::Float32 }, QList<float>(160, 0.1f)), 1.0);
    // Eight interleaved values are only four stereo frames, little more than one sample at 16 kHz,
    // so the resampler has nothing to give out yet.
    pipeline->processBuffer(AudioBuffer(AudioFormat { 48000, 2, SampleFormat::Float32 }, QList<float>(8, 0.1f)), 1.0);
    EXPECT_EQ(log.matching(QStringLiteral("Failed to convert buffer for Local pipeline")).size(), 1);

    // 48 kHz stereo is converted before it is counted: about a third of the frames, contiguous with the rest.
    QList<float> stereo(2 * 4800);
    // The integer division i / 2 gives both channels of a frame the same value.
    for (qsizetype i = 0; i < stereo.size(); ++i)
        stereo[i] = float(std::sin(double(i / 2) * 0.02)) * 0.5f;
    // Ten buffers of 4800 frames make one second, or about 16000 samples after conversion.
    for (int i = 0; i < 10; ++i)
        pipeline->processBuffer(AudioBuffer(AudioFormat { 48000, 2, SampleFormat::Float32 }, stereo), 2.0);
    stopped(*pipeline);

    const std::vector<SpeechFeed::Chunk> chunks = fed->chunks();
    ASSERT_GE(chunks.size(), 4u);
    EXPECT_DOUBLE_EQ(chunks[0].startTime, 0.0);
    EXPECT_DOUBLE_EQ(chunks[1].startTime, 0.1);
    EXPECT_DOUBLE_EQ(chunks[2].startTime, 0.2);
    // A buffer already at 16 kHz mono float is used as it is.
    EXPECT_EQ(chunks[0].samples, RealtimePipeline::recognizerSamples(tenth));
    // Each chunk must begin exactly where the samples before it end, which rules out gaps and
    // overlaps also where the format changes.
    std::size_t counted = 0;
    for (const SpeechFeed::Chunk& chunk : chunks) {
        EXPECT_DOUBLE_EQ(chunk.startTime, double(counted) / kStreamSampleRate);
        counted += chunk.samples.size();
    }
    const std::size_t converted = counted - 3 * 1600;
    // 4800 samples would mean that the frames had been mixed to mono but not resampled.
    EXPECT_NE(chunks.back().samples.size(), 4800u);
    // The four frames of the short buffer and the 48000 that follow give 48004 / 3, about 16001
    // samples; the bound leaves a little room for rounding.
    EXPECT_LE(converted, 16003u);
    EXPECT_GE(converted, 15000u); // what the resampler still holds for its filter is at most a few ms
}

// Feeds the buffers from a second thread and checks each one at both analyses. The recogniser's
// chunks can be compared directly, while the diarizer's input is judged by the turns it leads to.
TEST_F(PipelineTest, AThousandBuffersFromACaptureThreadReachBothAnalysesInOrder)
{
    ORVANE_REQUIRE(testspeech::espeakAvailable(), "espeak-ng and sox (scripts/setup installs them)");
    const std::vector<float>& audio = twoVoices();
    ASSERT_FALSE(audio.empty());
    // Rounded up, so there are at most 1000 buffers: 96500 samples give a size of 97 and 995
    // buffers, the last one shorter.
    const std::size_t buffer = (audio.size() + 999) / 1000;
    auto pipeline = make();
    ASSERT_TRUE(prewarmed(*pipeline).hasValue());
    pipeline->activate();
    std::thread capture([&] {
        for (std::size_t at = 0; at < audio.size(); at += buffer) {
            const auto part = std::span(audio).subspan(at, std::min(buffer, audio.size() - at));
            pipeline->processBuffer(monoBuffer(part), 0.0);
        }
    });
    // Joining before stop() makes sure that every buffer was handed over first; otherwise the
    // counts below would depend on timing.
    capture.join();
    stopped(*pipeline);

    const std::vector<SpeechFeed::Chunk> chunks = fed->chunks();
    ASSERT_EQ(chunks.size(), (audio.size() + buffer - 1) / buffer);
    ASSERT_GE(chunks.size(), 990u);
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        ASSERT_DOUBLE_EQ(chunks[i].startTime, double(i * buffer) / kStreamSampleRate) << i;
        const auto expected = RealtimePipeline::recognizerSamples(
            std::span(audio).subspan(i * buffer, std::min(buffer, audio.size() - i * buffer)));
        ASSERT_EQ(chunks[i].samples, expected) << i;
    }
    // One echo per chunk in feeding order, then the final result.
    ASSERT_EQ(merge.asr.size(), qsizetype(chunks.size()) + 1);
    for (std::size_t i = 0; i < chunks.size(); ++i)
        ASSERT_DOUBLE_EQ(merge.asr[qsizetype(i)].start, chunks[i].startTime) << i;

    // A buffer missing, repeated or out of order would change what the streaming diarizer reports.
    const QList<TaggedSegment> expected = turnsOf(audio, buffer, StreamType::Mic);
    // With no expected turns the comparison below would pass without testing anything.
    ASSERT_FALSE(expected.isEmpty());
    ASSERT_EQ(merge.turns.size(), expected.size());
    for (qsizetype i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(merge.turns[i].speaker, expected[i].speaker) << i;
        EXPECT_DOUBLE_EQ(merge.turns[i].start, expected[i].start) << i;
        EXPECT_DOUBLE_EQ(merge.turns[i].end, expected[i].end) << i;
    }
    // Results must reach the merge engine on the GUI thread, although the buffers came in on the
    // capture thread.
    EXPECT_FALSE(merge.calledOffTheGuiThread);
}

TEST_F(PipelineTest, StopSwitchesRecognitionOffBeforeDiarizationAndFinishesAfterBoth)
{
    auto pipeline = make();
    ASSERT_TRUE(prewarmed(*pipeline).hasValue());
    pipeline->activate();
    std::vector<float> tenth(1600, 0.01f);
    // Two seconds of audio, so that stop() is called with work handed to both analyses.
    for (int i = 0; i < 20; ++i)
        pipeline->processBuffer(monoBuffer(tenth), 0.0);
    // Removes the lines from pre-warming and activation, so that what is left was logged while the
    // queued buffers were finished and the pipeline stopped.
    log.clear();

    const QFuture<void> done = pipeline->stop();
    EXPECT_FALSE(done.isFinished()); // nothing waits: both switch off on their own threads
    ASSERT_TRUE(testsupport::waitUntil([&] { return done.isFinished(); }));
    ASSERT_FALSE(merge.asr.isEmpty());
    EXPECT_TRUE(merge.asr.back().isFinal); // the recogniser's last words were handed over first

    QStringList order;
    // One log line from each side stands for the moment it switched off. Comparing the whole list
    // also checks that each appears exactly once.
    for (const LogCapture::Line& line : log.lines()) {
        if (line.text == u"[ASR] Deactivated (session torn down)")
            order.append(QStringLiteral("recognition"));
        if (line.text.startsWith(u"Diarization queue high-water mark for Local stream"))
            order.append(QStringLiteral("diarization"));
    }
    EXPECT_EQ(order, (QStringList { QStringLiteral("recognition"), QStringLiteral("diarization") }));
}

namespace
{

class NonFiniteSamples : public PipelineTest, public testing::WithParamInterface<DiarizationMode>
{ };

} // namespace

// Two recordings are compared that differ in only two samples, spoiled in one and zero in the
// other. The untouched audio would be the wrong reference, since zeroing real samples may itself
// change the results slightly.
TEST_P(NonFiniteSamples, AreSilenceToEveryAnalysisAndMoveNoLaterTurn)
{
    ORVANE_REQUIRE(testspeech::espeakAvailable(), "espeak-ng and sox (scripts/setup installs them)");
    const std::vector<float>& audio = longConversation();
    ASSERT_GT(audio.size(), 20u * 16000u);
    // Inside the buffer at 12 s, in the two windows from 5 s and from 10 s.
    const std::size_t at = 120 * 1600 + 800;
    // The first spoiled sample is number 192800, at 12.05 s, in the middle of a 100 ms buffer; the
    // second, seven samples on, is in the same buffer.
    std::vector<float> spoiled = audio;
    spoiled[at] = std::numeric_limits<float>::quiet_NaN();
    spoiled[at + 7] = std::numeric_limits<float>::infinity();
    std::vector<float> silenced = audio;
    silenced[at] = 0.0f;
    silenced[at + 7] = 0.0f;

    const Heard expected = heard(GetParam(), silenced);
    // Only errors from the spoiled recording should count in the check below.
    log.clear();
    const Heard got = heard(GetParam(), spoiled);

    EXPECT_TRUE(log.matching(QStringLiteral("error (Local)")).isEmpty())
        << log.matching(QStringLiteral("error")).join(u'\n').toStdString();
    // Some turn has to start after 14.05 s. Otherwise the comparison could not show that later
    // turns stay where they were.
    ASSERT_TRUE(std::any_of(expected.turns.begin(), expected.turns.end(),
        [&](const TaggedSegment& turn) { return turn.start > double(at) / kStreamSampleRate + 2.0; }));
    ASSERT_EQ(got.turns.size(), expected.turns.size());
    for (qsizetype i = 0; i < expected.turns.size(); ++i) {
        EXPECT_EQ(got.turns[i].speaker, expected.turns[i].speaker) << i;
        EXPECT_DOUBLE_EQ(got.turns[i].start, expected.turns[i].start) << i;
        EXPECT_DOUBLE_EQ(got.turns[i].end, expected.turns[i].end) << i;
        // NaN is not equal even to itself, so one that leaked into an embedding would fail here.
        EXPECT_EQ(got.turns[i].embedding, expected.turns[i].embedding) << i;
    }
    EXPECT_EQ(got.batchSizes, expected.batchSizes);
    ASSERT_EQ(got.chunks.size(), expected.chunks.size());
    for (std::size_t i = 0; i < expected.chunks.size(); ++i) {
        ASSERT_DOUBLE_EQ(got.chunks[i].startTime, expected.chunks[i].startTime) << i;
        // recognizerSamples() on its own turns an infinity into 32767, so matching the silenced
        // recording shows that the pipeline zeroes such samples before that conversion.
        ASSERT_EQ(got.chunks[i].samples, expected.chunks[i].samples) << i;
    }
}

// The mode's raw value becomes part of the test name, so it may contain only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Modes, NonFiniteSamples,
    testing::Values(DiarizationMode::Streaming, DiarizationMode::Windowed),
    [](const testing::TestParamInfo<DiarizationMode>& info) { return rawValue(info.param).toStdString(); });

// A resampler holds back its last few input samples until it is told that no more will come.
// stop() has to fetch that remainder and pass it to both analyses, or the end of a recording would
// be lost.
TEST_F(PipelineTest, TheResamplersTailReachesBothAnalysesBeforeStopFinishes)
{
    auto pipeline = make();
    ASSERT_TRUE(prewarmed(*pipeline).hasValue());
    pipeline->activate();
    // 2 s of 48 kHz stereo and a last short buffer, in the 10 ms buffers of a capture stream.
    const qsizetype frames = 2 * 48000 + 1001;
    // 97001 frames make 202 full buffers of 480 and a last one of 41.
    for (qsizetype at = 0; at < frames; at += 480) {
        const qsizetype n = std::min<qsizetype>(480, frames - at);
        QList<float> stereo(2 * n);
        // Counting from `at` continues the sine across buffer borders, so the input is one
        // unbroken signal.
        for (qsizetype i = 0; i < stereo.size(); ++i)
            stereo[i] = float(std::sin(double(at + i / 2) * 0.02)) * 0.5f;
        pipeline->processBuffer(AudioBuffer(AudioFormat { 48000, 2, SampleFormat::Float32 }, stereo), 0.0);
    }
    stopped(*pipeline);

    std::size_t recognized = 0;
    for (const SpeechFeed::Chunk& chunk : fed->chunks()) {
        EXPECT_DOUBLE_EQ(chunk.startTime, double(recognized) / kStreamSampleRate);
        recognized += chunk.samples.size();
    }
    // 97001 / 3 is about 32333.7. A tolerance of one sample allows for rounding but not for a tail
    // still held in the filter.
    EXPECT_NEAR(double(recognized), double(frames) / 3.0, 1.0);
    EXPECT_NEAR(double(pipeline->diarizationManager().acceptedSamples()), double(frames) / 3.0, 1.0);
}
