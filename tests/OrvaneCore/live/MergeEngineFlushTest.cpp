/*
 * Checks what becomes of text still waiting for a speaker when a recording ends, and what a reset
 * or a timer stop leaves behind. The tests feed speaker turns and recognised text into the
 * fixture's engine and mostly run merge passes by hand, so that timing does not decide the result.
 * The flush then has to place whatever remains, and the outcome is read from the shown rows and
 * the log. Answers to voice extractions arrive when events are drained, so that step has to stand
 * between a pass and the flush.
 */
#include <QSignalSpy>
#include <QTimer>

#include "Wait.h"
#include "live/MergeEngineFixture.h"

namespace
{

using namespace std::chrono_literals;

// The flush meets finals in two states here: "one" was already deferred by a pass, while "two" has
// never been through one.
TEST_F(MergeEngineTest, FlushWithoutAnySpeakerLabelsEverythingUnresolved)
{
    engine->addASR(finalText(kLocal, QStringLiteral("one"), 1, 2));
    engine->mergePass(); // deferred: no speaker segment at all
    engine->addASR(finalText(kRemote, QStringLiteral("two"), 3, 4));
    engine->addASR(partialText(kRemote, QStringLiteral("still talking"), 4, 5));
    engine->flushUnattributed();
    EXPECT_EQ(rows(),
        (QStringList { QStringLiteral("Speaker-?: one"), QStringLiteral("Speaker-?: two"),
            QStringLiteral("Speaker-?: still talking") })); // a partial takes its stream's latest speaker
    // Three rows but two log lines: the partial is shown without being attributed by the flush.
    EXPECT_EQ(log.matching(QStringLiteral("(flush)")),
        (QStringList { QStringLiteral("[MERGE] Local [1.0s-2.0s] → 'Speaker-?' (flush): \"one\""),
            QStringLiteral("[MERGE] Remote [3.0s-4.0s] → 'Speaker-?' (flush): \"two\"") }));
}

// The text lies inside the 0-3 turn with 1.0 s of overlap. No pass runs after it arrives, so the
// flush has to do the overlap match itself.
TEST_F(MergeEngineTest, FlushAttributesYoungSegmentsAtOnce)
{
    engine->add(turn(kLocal, QStringLiteral("Local-1"), 0, 3));
    engine->mergePass();
    engine->stopTimers();
    engine->addASR(finalText(kLocal, QStringLiteral("last words"), 1, 2)); // arrives during the stop
    engine->flushUnattributed();
    EXPECT_EQ(rows(), QStringList { QStringLiteral("Local-1: last words") });
}

// The turns lie 27 s after the text, so overlap cannot decide. Against the extracted { 0.6, 0.8 },
// Local-1 scores 0.6 * 1 = 0.600 and Remote-1 0.36 + 0.64 = 1.0. Local-1 must still win, because
// only speakers of the text's own stream are compared.
TEST_F(MergeEngineTest, FlushUsesAStoredEmbeddingOfTheSegmentsOwnStream)
{
    engine->add(turn(kLocal, QStringLiteral("Local-1"), 30, 31, { 1, 0 }));
    engine->add(turn(kRemote, QStringLiteral("Remote-1"), 30, 31, { 0.6f, 0.8f }));
    micSource.replies.push_back({ 0.6f, 0.8f }); // most like Remote-1, but that is the other stream
    engine->addASR(finalText(kLocal, QStringLiteral("matched"), 0, 3));
    engine->mergePass();
    // Delivers the extraction's answer to the waiting segment. Without a further pass the vector
    // stays stored there for the flush to use.
    testsupport::drainEvents();
    engine->flushUnattributed();
    EXPECT_EQ(rows(), QStringList { QStringLiteral("Local-1: matched") });
    EXPECT_EQ(engine->mergedSegments()[0].embedding, (QList<float> { 0.6f, 0.8f }));
    EXPECT_EQ(log.matching(QStringLiteral("flush embedding")),
        QStringList { QStringLiteral("[MERGE] Local [0.0s-3.0s] → 'Local-1' (flush embedding 0.600): \"matched\"") });
    EXPECT_EQ(engine->registry().profile(QStringLiteral("Local-1"))->segmentCount, 1); // registry untouched
}

// Both ways to a speaker fail: { 0, 1 } has similarity 0 with Local-1, and Local-2 brings no
// vector and too little overlap.
TEST_F(MergeEngineTest, FlushFallsBackFromAnUnmatchedEmbeddingToUnresolved)
{
    engine->add(turn(kLocal, QStringLiteral("Local-1"), 30, 31, { 1, 0 }));
    micSource.replies.push_back({ 0, 1 });
    engine->addASR(finalText(kLocal, QStringLiteral("nobody's"), 0, 3));
    engine->add(turn(kLocal, QStringLiteral("Local-2"), 2.6, 5)); // 0.4 s of overlap: not enough
    engine->mergePass();
    testsupport::drainEvents();
    engine->flushUnattributed();
    EXPECT_EQ(rows(), QStringList { QStringLiteral("Speaker-?: nobody's") });
}

struct ToleranceCase
{
    const char* name;
    // End of the "before" row in seconds, measured against the waiting text's start at 5.25.
    double beforeEnd;
    bool resolved;
};

class MergeEngineFlushNeighbours : public MergeEngineTest, public testing::WithParamInterface<ToleranceCase>
{ };

// The flush's refinement pass resolves a waiting segment between two rows of one speaker; a row that ends up to
// 0.5 s after the waiting segment's start still counts as the one before it.
TEST_P(MergeEngineFlushNeighbours, BeforeRowTolerance)
{
    // Streaming mode places text with the stream's latest speaker even without overlap, which
    // gives two rows of one speaker at freely chosen times.
    startRecording(DiarizationMode::Streaming);
    engine->add(turn(kLocal, QStringLiteral("Local-Speaker1"), 0, 1));
    engine->addASR(finalText(kLocal, QStringLiteral("before"), 5.5, GetParam().beforeEnd));
    engine->addASR(finalText(kLocal, QStringLiteral("after"), 6.5, 8));
    engine->mergePass(); // both placed with the latest speaker, on their own times
    // No merge pass may follow: in streaming mode it would hand this text to the latest speaker
    // before the flush could look at its neighbours.
    engine->addASR(finalText(kLocal, QStringLiteral("between"), 5.25, 6.25));
    engine->flushUnattributed();
    EXPECT_EQ(log.matching(QStringLiteral("Short segment")).size(), GetParam().resolved ? 1 : 0);
    EXPECT_EQ(rows().contains(QStringLiteral("Speaker-?: between")), !GetParam().resolved);
}

// 5.75 - 5.25 = 0.5 still counts, 5.875 - 5.25 = 0.625 does not. These times are exact in binary,
// so rounding cannot blur the limit.
INSTANTIATE_TEST_SUITE_P(Cases, MergeEngineFlushNeighbours,
    testing::Values(ToleranceCase { "EndsHalfASecondIn", 5.75, true }, ToleranceCase { "EndsLater", 5.875, false }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MergeEngineTest, NoExtractionAfterTheFlushUntilReset)
{
    engine->add(turn(kLocal, QStringLiteral("Local-1"), 30, 31));
    engine->flushUnattributed();
    // At 3 s and far from the turn, this text would normally cause an extraction request; only the
    // preceding flush prevents it.
    engine->addASR(finalText(kLocal, QStringLiteral("too late"), 0, 3));
    engine->mergePass();
    EXPECT_TRUE(micSource.calls.isEmpty());

    startRecording(DiarizationMode::Windowed);
    engine->add(turn(kLocal, QStringLiteral("Local-1"), 30, 31));
    engine->addASR(finalText(kLocal, QStringLiteral("new recording"), 0, 3));
    engine->mergePass();
    EXPECT_EQ(micSource.calls.size(), 1);
}

TEST_F(MergeEngineTest, ResetPublishesAnEmptyListAndForgetsTheManagers)
{
    engine->add(turn(kLocal, QStringLiteral("Local-1"), 0, 3));
    engine->addASR(finalText(kLocal, QStringLiteral("words"), 0, 3));
    engine->mergePass();
    // Guards the checks below, which would also pass if no row had ever existed.
    ASSERT_FALSE(engine->mergedSegments().isEmpty());

    QSignalSpy published(engine.get(), &MergeEngine::mergedSegmentsChanged);
    engine->reset({});
    ASSERT_EQ(published.count(), 1);
    EXPECT_TRUE(published.at(0).at(0).value<QList<TaggedSegment>>().isEmpty());
    EXPECT_TRUE(engine->mergedSegments().isEmpty());
    EXPECT_TRUE(engine->registry().profiles().empty());

    // Again text that would ask for an extraction, but the reset dropped the registered sources,
    // so nobody is asked.
    engine->add(turn(kLocal, QStringLiteral("Local-1"), 30, 31));
    engine->addASR(finalText(kLocal, QStringLiteral("unregistered"), 0, 3));
    engine->mergePass();
    EXPECT_TRUE(micSource.calls.isEmpty());
}

TEST_F(MergeEngineTest, StopTimersCancelsThePendingPassAndInputReArmsIt)
{
    clock.setTimerSpeedUp(50); // 5 ms merge passes
    QSignalSpy published(engine.get(), &MergeEngine::mergedSegmentsChanged);
    engine->stopTimers(); // nothing running: harmless
    engine->addASR(partialText(kLocal, QStringLiteral("cancelled"), 0, 1));
    engine->stopTimers();
    bool later = false;
    // Waits four scaled merge intervals, long enough for a pass that was not cancelled to show
    // itself.
    QTimer::singleShot(clock.timerInterval(4 * MergeEngine::kMergeInterval), [&] { later = true; });
    ASSERT_TRUE(testsupport::waitUntil([&] { return later; }));
    EXPECT_EQ(published.count(), 0);

    // Input alone arms the pass again; no start call is needed after a stop.
    engine->addASR(partialText(kLocal, QStringLiteral("arrives while stopping"), 0, 1));
    ASSERT_TRUE(testsupport::waitUntil([&] { return published.count() == 1; }));
    EXPECT_EQ(rows(), QStringList { QStringLiteral("Local-...: arrives while stopping") });
}

} // namespace
