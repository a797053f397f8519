/*
 * Drives a transcription manager through prepare, activate, feed and deactivate against a fake
 * recogniser and a merge engine that records what it is given. A table covers how preparation
 * succeeds or fails, and further tests cover the checks that can be skipped, the full streaming
 * path and early teardown. Samples go in through the feed handle, are echoed on the session's own
 * thread, and must reach the merge engine on the GUI thread. A manager has to be prepared before
 * it can be activated.
 */
#include "speech/RealtimeTranscriptionManager.h"

#include <atomic>
#include <cstdint>
#include <thread>

#include <gtest/gtest.h>

#include "FakeSpeechRecognizer.h"
#include "RecordingMergeEngine.h"
#include "SampleRate.h"
#include "Wait.h"

namespace
{

// The expectation only records a timeout. result() is still called afterwards and blocks until the
// future has a result.
Expected<void, TranscriptionError> waitFor(const QFuture<Expected<void, TranscriptionError>>& future)
{
    EXPECT_TRUE(testsupport::waitUntil([&] { return future.isFinished(); }));
    return future.result();
}

struct PrepareCase
{
    // Each row sets the fake's answers and the pre-matched locale handed to prepare(). A failing
    // row names the exact error text, so the table also fixes which check reports which message.
    const char* name;
    std::optional<QString> supported;
    bool installed;
    int rate;
    std::optional<QString> preMatched;
    const char* expectedError; // nullptr: prepared
};

class ManagerPrepare : public testing::TestWithParam<PrepareCase>
{ };

// A manager over the fake recogniser, prepared from scratch for the user's locale.
class PreparedManager : public testing::Test
{
protected:
    // Uses EXPECT because GoogleTest's ASSERT macros need a function returning void. The test body
    // owns the manager, so it is destroyed before the fixture's recognizer and merge engine that
    // it was built over.
    std::unique_ptr<RealtimeTranscriptionManager> prepared(StreamType stream)
    {
        auto manager = std::make_unique<RealtimeTranscriptionManager>(stream, recognizer, merge);
        EXPECT_TRUE(waitFor(manager->prepare(nullptr, false, std::nullopt)).hasValue());
        return manager;
    }

    FakeRecognizer recognizer;
    RecordingMergeEngine merge;
};

} // namespace

// A failed preparation must leave the manager unprepared: activate() then answers with its own
// "not prepared" error, not the one from prepare(), and there is no feed handle.
TEST_P(ManagerPrepare, ChecksLocaleModelAndFormat)
{
    const PrepareCase& row = GetParam();
    FakeRecognizer recognizer;
    recognizer.locale = row.supported;
    recognizer.installed = row.installed;
    recognizer.rate = row.rate;
    RecordingMergeEngine merge;
    RealtimeTranscriptionManager manager(StreamType::Mic, recognizer, merge);
    auto prepared = waitFor(manager.prepare(nullptr, false, row.preMatched));
    if (!row.expectedError) {
        EXPECT_TRUE(prepared.hasValue());
        EXPECT_TRUE(manager.activate().hasValue());
        EXPECT_TRUE(manager.feedHandle());
        return;
    }
    ASSERT_FALSE(prepared.hasValue());
    EXPECT_EQ(prepared.error().description(), QString::fromUtf8(row.expectedError));
    auto activated = manager.activate();
    ASSERT_FALSE(activated.hasValue());
    EXPECT_EQ(
        activated.error().description(), QStringLiteral("Transcription manager not prepared. Call prepare() first."));
    EXPECT_FALSE(manager.feedHandle());
}

// A pre-matched locale does not bypass the recognizer: with "de_DE" pre-matched but no supported
// locale, preparation fails just as it does without a pre-matched one.
INSTANTIATE_TEST_SUITE_P(Table, ManagerPrepare,
    testing::Values(PrepareCase { "Prepared", QStringLiteral("en-US"), true, kStreamSampleRate, std::nullopt, nullptr },
        PrepareCase {
            "PreMatchedLocale", QStringLiteral("en-US"), true, kStreamSampleRate, QStringLiteral("en_GB"), nullptr },
        PrepareCase { "PreMatchedLocaleTheRecognizerRefuses", std::nullopt, true, kStreamSampleRate,
            QStringLiteral("de_DE"), "No supported locale found for on-device speech recognition." },
        PrepareCase { "UnsupportedLocale", std::nullopt, true, kStreamSampleRate, std::nullopt,
            "No supported locale found for on-device speech recognition." },
        PrepareCase { "ModelMissing", QStringLiteral("en-US"), false, kStreamSampleRate, std::nullopt,
            "Speech recognition assets are not installed." },
        PrepareCase { "WrongSampleRate", QStringLiteral("en-US"), true, 8000, std::nullopt,
            "No compatible audio format available for SpeechAnalyzer." }),
    [](const testing::TestParamInfo<PrepareCase>& info) { return std::string(info.param.name); });

// The recognizer is set to refuse both locale and assets, so success shows that neither was asked
// for. The future must already be finished on return, hence no waiting here.
TEST(RealtimeTranscriptionManager, PrePreparedSessionSkipsEveryCheck)
{
    FakeRecognizer recognizer;
    recognizer.locale = std::nullopt;
    recognizer.installed = false;
    RecordingMergeEngine merge;
    RealtimeTranscriptionManager manager(StreamType::Meeting, recognizer, merge);
    auto prepared = manager.prepare(std::make_unique<EchoSession>(), false, std::nullopt);
    ASSERT_TRUE(prepared.isFinished());
    EXPECT_TRUE(prepared.result().hasValue());
    EXPECT_EQ(recognizer.assetChecks.load(), 0);
    EXPECT_TRUE(manager.activate().hasValue());
}

// The fake reports its assets as installed by default, so success alone would prove nothing. The
// check counter staying at zero is what shows the skip.
TEST(RealtimeTranscriptionManager, AssetsKnownInstalledSkipsTheCheck)
{
    FakeRecognizer recognizer;
    RecordingMergeEngine merge;
    RealtimeTranscriptionManager manager(StreamType::Mic, recognizer, merge);
    EXPECT_TRUE(waitFor(manager.prepare(nullptr, true, QStringLiteral("en-US"))).hasValue());
    EXPECT_EQ(recognizer.assetChecks.load(), 0);
    EXPECT_EQ(recognizer.preparedFor(), QStringLiteral("en-US"));
}

TEST_F(PreparedManager, ResultsReachTheMergeEngineInOrderOnTheGuiThreadAndDeactivateFlushesTheLast)
{
    auto owned = prepared(StreamType::Meeting);
    RealtimeTranscriptionManager& manager = *owned;
    ASSERT_TRUE(manager.activate().hasValue());
    auto handle = manager.feedHandle();
    ASSERT_TRUE(handle);

    // Feeds from a thread of its own, as audio capture would. Joining it before deactivate()
    // guarantees that all 50 buffers are queued when the input is closed.
    std::thread capture([handle] {
        std::vector<std::int16_t> buffer(1600, 0);
        for (int i = 0; i < 50; ++i)
            handle->yield(buffer, i * 0.1);
    });
    capture.join();

    // The final result exists only once the input has ended: the deactivation must hand it over before it ends.
    qsizetype seenWhenDone = -1;
    bool lastWasFinal = false;
    // The counts are taken inside the continuation, so they show what had arrived at the moment
    // the deactivation finished, not what trickled in afterwards. A value of -1 would mean the
    // continuation never ran.
    QFuture<void> done = manager.deactivate().then(&manager, [&] {
        seenWhenDone = merge.asr.size();
        lastWasFinal = !merge.asr.isEmpty() && merge.asr.back().isFinal;
    });
    EXPECT_FALSE(manager.feedHandle());
    ASSERT_TRUE(testsupport::waitUntil([&] { return done.isFinished(); }));

    // 50 echoed chunks plus the one final result. This has to be an ASSERT, since the loop below
    // indexes the list.
    ASSERT_EQ(seenWhenDone, 51);
    EXPECT_TRUE(lastWasFinal);
    EXPECT_FALSE(merge.calledOffTheGuiThread);
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(merge.asr[i].stream, StreamType::Meeting);
        EXPECT_FALSE(merge.asr[i].isFinal);
        EXPECT_DOUBLE_EQ(merge.asr[i].start, i * 0.1);
    }
    const ASRSegment& last = merge.asr.back();
    EXPECT_EQ(last.text, QStringLiteral("last words"));
    EXPECT_EQ(last.wordTimings.size(), 2);
    // The last chunk starts at 49 * 0.1 = 4.9 s and its 1600 samples last 0.1 s, so the final
    // result ends at 5.0.
    EXPECT_DOUBLE_EQ(last.end, 5.0);

    // Samples fed after the end go nowhere, and a second deactivation only logs.
    std::vector<std::int16_t> late(160, 0);
    handle->yield(late, 9.0);
    EXPECT_TRUE(manager.deactivate().isFinished());
    testsupport::drainEvents();
    EXPECT_EQ(merge.asr.size(), 51);
}

TEST_F(PreparedManager, DeactivateWithoutActivationReleasesThePreparedSession)
{
    auto manager = prepared(StreamType::Mic);
    EXPECT_TRUE(manager->deactivate().isFinished());
    EXPECT_FALSE(manager->activate().hasValue()); // needs preparing again
}

// No events are run between yield() and reset(), so a result already echoed by the session thread
// could still be waiting for delivery. Draining the events after the destruction shows that none
// gets through.
TEST_F(PreparedManager, DestroyedWhileStreamingDeliversNothingLater)
{
    auto manager = prepared(StreamType::Mic);
    ASSERT_TRUE(manager->activate().hasValue());
    std::vector<std::int16_t> buffer(160, 0);
    manager->feedHandle()->yield(buffer, 0);
    manager.reset();
    testsupport::drainEvents();
    EXPECT_TRUE(merge.asr.isEmpty());
}
