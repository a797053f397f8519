/*
 * Checks how text and speaker turns are brought together while a recording runs. A final text goes
 * to the turn of its own stream it overlaps most; without one it waits, and a voice vector may be
 * extracted to match it against known speakers, while streaming mode takes the latest speaker
 * instead. The tests play the diarizer, the recogniser and the extraction source, and call merge
 * passes by hand except where the timer itself is tested. An extraction takes two passes with
 * drained events between them: the first asks, the next uses the answer. The static joining of
 * neighbouring rows is tested without an engine.
 */
#include <QSignalSpy>
#include <QTimer>

#include "Wait.h"
#include "live/MergeEngineFixture.h"

namespace
{

using namespace std::chrono_literals;

// Each stream holds at most one partial, so "hello world" replaces "hello wor" while the remote
// "hi" stays. A partial of a stream without any speaker yet is shown with "..." in place of one.
TEST_F(MergeEngineTest, PartialsFinalsAndTheDeferredRow)
{
    engine->addASR(partialText(kLocal, QStringLiteral("hello wor"), 0, 1));
    engine->addASR(partialText(kRemote, QStringLiteral("hi"), 0, 1));
    engine->addASR(partialText(kLocal, QStringLiteral("hello world"), 0, 1.2));
    engine->mergePass();
    EXPECT_EQ(rows(), (QStringList { QStringLiteral("Remote-...: hi"), QStringLiteral("Local-...: hello world") }));
    EXPECT_FALSE(engine->mergedSegments()[0].isFinal);

    // A final result drops its own stream's partial, even of another utterance; it has no speaker yet, so it is
    // deferred on every pass and shown as an unresolved row meanwhile.
    engine->addASR(finalText(kLocal, QStringLiteral("other words"), 5, 6));
    engine->mergePass();
    engine->mergePass();
    // The remote partial comes last although it starts at 0 and the waiting text at 5: here the
    // partial follows the final text whatever its time.
    EXPECT_EQ(rows(), (QStringList { QStringLiteral("Speaker-?: other words"), QStringLiteral("Remote-...: hi") }));
    // One line for each of the two passes, as deferring is decided anew every time.
    EXPECT_EQ(log.matching(QStringLiteral("DEFERRED")),
        QStringList(2, QStringLiteral("[MERGE] Local [5.0s-6.0s] DEFERRED (no diar segs yet): \"other words\"")));

    // The turn covers the text completely, so the overlap is the text's whole length, 6.0 - 5.0 =
    // 1.00 s.
    engine->add(turn(kLocal, QStringLiteral("Local-1"), 4.5, 6.5));
    engine->mergePass();
    EXPECT_EQ(rows(), (QStringList { QStringLiteral("Local-1: other words"), QStringLiteral("Remote-...: hi") }));
    EXPECT_EQ(log.matching(QStringLiteral("overlap=")),
        QStringList {
            QStringLiteral("[MERGE] Local [5.0s-6.0s] → Local-1 [4.5s-6.5s] overlap=1.00s: \"other words\"") });
}

struct OverlapCase
{
    const char* name;
    // The turn ends at 3.0 and the text spans 1.0-2.0, so the overlap is 2.0 minus this value.
    double turnStart;
    QString expectedSpeaker;
};

class MergeEngineOverlap : public MergeEngineTest, public testing::WithParamInterface<OverlapCase>
{ };

TEST_P(MergeEngineOverlap, HalfASecondIsTheLeastOverlap)
{
    engine->add(turn(kLocal, QStringLiteral("Local-1"), GetParam().turnStart, 3.0));
    engine->addASR(finalText(kLocal, QStringLiteral("words"), 1.0, 2.0));
    engine->mergePass();
    EXPECT_EQ(rows(), QStringList { GetParam().expectedSpeaker + QStringLiteral(": words") });
}

// 2.0 - 1.5 = 0.50 s is accepted and 2.0 - 1.51 = 0.49 s is not, so the limit itself is included.
INSTANTIATE_TEST_SUITE_P(Cases, MergeEngineOverlap,
    testing::Values(OverlapCase { "Exactly0_50", 1.5, QStringLiteral("Local-1") },
        OverlapCase { "Only0_49", 1.51, QStringLiteral("Speaker-?") }),
    [](const auto& info) { return std::string(info.param.name); });

// Text is written into the turn it overlaps instead of becoming a row of its own. The second text
// overlaps A by 1.7 s and B by 0.9 s, so it goes to A without a tie.
TEST_F(MergeEngineTest, OverlapFillsAnEmptyTurnThenAppends)
{
    engine->add(turn(kLocal, QStringLiteral("A"), 0, 2));
    engine->add(turn(kLocal, QStringLiteral("B"), 1, 3));
    engine->addASR(finalText(kLocal, QStringLiteral("one"), 1, 2)); // 1.0 s with both: the earlier wins
    engine->mergePass();
    ASSERT_EQ(rows(), QStringList { QStringLiteral("A: one") });
    EXPECT_EQ(engine->mergedSegments()[0].start, 0.0); // the filled turn keeps its own times
    EXPECT_EQ(engine->mergedSegments()[0].end, 2.0);

    engine->addASR(finalText(kLocal, QStringLiteral("two"), 0.2, 1.9));
    engine->mergePass();
    // "two" starts at 0.2 and "one" at 1, yet "two" comes second: text is appended in the order in
    // which it was placed.
    EXPECT_EQ(rows(), QStringList { QStringLiteral("A: one two") });
    // Timings are appended along with the words, one entry from each of the two texts.
    EXPECT_EQ(engine->mergedSegments()[0].wordTimings.size(), 2);
}

// The text at 5-6 overlaps no local turn. The remote turn 0-9 covers it and ends later than the
// local ones, but speakers of the other stream are not considered.
TEST_F(MergeEngineTest, StreamingModeTakesTheLatestSpeakerAtOnce)
{
    startRecording(DiarizationMode::Streaming);
    engine->add(turn(kLocal, QStringLiteral("Local-Speaker1"), 0, 2));
    engine->add(turn(kLocal, QStringLiteral("Local-Speaker2"), 1, 2)); // equal end: the earlier wins
    engine->add(turn(kRemote, QStringLiteral("Remote-Speaker1"), 0, 9));
    engine->addASR(finalText(kLocal, QStringLiteral("late words"), 5, 6));
    engine->mergePass();
    EXPECT_EQ(rows(), QStringList { QStringLiteral("Local-Speaker1: late words") });
    EXPECT_EQ(log.matching(QStringLiteral("nearest")),
        QStringList {
            QStringLiteral("[MERGE] Local [5.0s-6.0s] → 'Local-Speaker1' (streaming nearest): \"late words\"") });
    // Placing at once means the text never waits, so no voice is extracted for it either.
    EXPECT_TRUE(log.matching(QStringLiteral("UNATTRIBUTED")).isEmpty());
    EXPECT_TRUE(micSource.calls.isEmpty());
}

// A revision gives the turns and text lying mostly inside its span to its speaker, in its own stream only; a turn
// half inside keeps its speaker.
TEST_F(MergeEngineTest, ARevisionRelabelsTheSpeechInsideItsSpan)
{
    // Four turns with text of their own, one of them in the other stream at the same time as the
    // turn to be relabelled.
    startRecording(DiarizationMode::Streaming);
    engine->add(turn(kRemote, QStringLiteral("Remote-Speaker1"), 0, 2));
    engine->add(turn(kRemote, QStringLiteral("Remote-Speaker1"), 3, 5));
    engine->add(turn(kRemote, QStringLiteral("Remote-Speaker1"), 6, 8));
    engine->add(turn(kLocal, QStringLiteral("Local-Speaker1"), 3, 5));
    engine->addASR(finalText(kRemote, QStringLiteral("one"), 0, 2));
    engine->addASR(finalText(kRemote, QStringLiteral("two"), 3, 5));
    engine->addASR(finalText(kRemote, QStringLiteral("three"), 6, 8));
    engine->addASR(finalText(kLocal, QStringLiteral("mine"), 3, 5));
    engine->mergePass();
    TaggedSegment revision;
    revision.stream = kRemote;
    revision.speaker = QStringLiteral("Remote-Speaker2");
    revision.start = 2.5;
    revision.end = 7.0; // half of the third turn
    // The span 2.5-7.0 contains all of the 3-5 turn and 1 s of the 2 s turn 6-8. Exactly half is
    // not enough, so only "two" changes its speaker.
    engine->relabel({ revision });
    engine->mergePass();
    EXPECT_EQ(rows(),
        (QStringList { QStringLiteral("Remote-Speaker1: one"), QStringLiteral("Remote-Speaker2: two"),
            QStringLiteral("Local-Speaker1: mine"), QStringLiteral("Remote-Speaker1: three") }));
    EXPECT_EQ(log.matching(QStringLiteral("revision")),
        QStringList { QStringLiteral("[MERGE] 1 segment(s) given to other speakers after the diarizer's revision") });
}

// A revision moves the speech and voices of the turns it relabels in the registry too: the label that lost them no
// longer has them, the one that gained them does, and a label left without turns has no profile. Naming then
// follows the revised speakers.
TEST_F(MergeEngineTest, ARevisionMovesSpeechAndVoicesBetweenProfiles)
{
    // Remote-Speaker1 is shown as alice at first because its longest turn, 5 s of kAt040, supplies
    // its best voice. That same turn is then taken away from it.
    startRecording(DiarizationMode::Streaming);
    voices.voices[QStringLiteral("alice")] = kAt040;
    engine->add(turn(kRemote, QStringLiteral("Remote-Speaker1"), 0, 2, kAxis));
    engine->add(turn(kRemote, QStringLiteral("Remote-Speaker1"), 3, 8, kAt040));
    engine->add(turn(kRemote, QStringLiteral("Remote-Speaker2"), 10, 11, kAt085));
    engine->add(turn(kRemote, QStringLiteral("Remote-Speaker3"), 12, 16, kAt085));
    EXPECT_EQ(engine->shownSpeaker(QStringLiteral("Remote-Speaker1")), QStringLiteral("alice"));

    auto revision = [](const QString& speaker, double start, double end) {
        TaggedSegment span;
        span.stream = kRemote;
        span.speaker = speaker;
        span.start = start;
        span.end = end;
        return span;
    };
    // Both spans go to Remote-Speaker2, which ends with 1 + 5 + 4 = 10 s in three segments. Its
    // best voice becomes kAt040, from the 5 s turn. Remote-Speaker1 keeps only its first 2 s, and
    // with them kAxis.
    engine->relabel(
        { revision(QStringLiteral("Remote-Speaker2"), 3, 8), revision(QStringLiteral("Remote-Speaker2"), 12, 16) });

    struct Expected
    {
        const char* label;
        double speech;
        int segments;
        QList<float> best;
    };
    for (const Expected& e :
        { Expected { "Remote-Speaker1", 2, 1, kAxis }, Expected { "Remote-Speaker2", 10, 3, kAt040 } }) {
        // Names the label in a failure message, which would otherwise not tell the two rounds of
        // the loop apart.
        SCOPED_TRACE(e.label);
        const RegistrySpeakerProfile* profile = engine->registry().profile(QString::fromLatin1(e.label));
        // A label without a profile yields a null pointer, so the test has to end here before the
        // fields are read.
        ASSERT_NE(profile, nullptr);
        EXPECT_EQ(profile->totalSpeechDuration, e.speech);
        EXPECT_EQ(profile->segmentCount, e.segments);
        EXPECT_EQ(profile->bestEmbedding, e.best);
    }
    EXPECT_EQ(engine->registry().profile(QStringLiteral("Remote-Speaker3")), nullptr);
    // The name has moved with the voice, without any merge pass in between.
    EXPECT_EQ(engine->shownSpeaker(QStringLiteral("Remote-Speaker1")), QStringLiteral("Remote-Speaker1"));
    EXPECT_EQ(engine->shownSpeaker(QStringLiteral("Remote-Speaker2")), QStringLiteral("alice"));
}

// The text lies 4 s after the only turn, so its placement shows that streaming rules are at work.
// The reset then has to replace the mode instead of keeping the previous one.
TEST_F(MergeEngineTest, DiarizationModeIsGivenPerRecording)
{
    startRecording(DiarizationMode::Streaming);
    EXPECT_EQ(engine->diarizationMode(), DiarizationMode::Streaming);
    engine->add(turn(kLocal, QStringLiteral("Local-Speaker1"), 0, 1));
    engine->addASR(finalText(kLocal, QStringLiteral("still streaming"), 5, 6));
    engine->mergePass();
    EXPECT_EQ(rows(), QStringList { QStringLiteral("Local-Speaker1: still streaming") });

    engine->reset({ .mode = DiarizationMode::Windowed });
    EXPECT_EQ(engine->diarizationMode(), DiarizationMode::Windowed);
}

// 11.9 - 10 = 1.9 s is too short to ask for a voice, 22 - 20 = 2.0 s is just enough. Both texts
// wait either way, and the request covers exactly the span of the text.
TEST_F(MergeEngineTest, ParkingRequestsEmbeddingsFromTwoSecondsOn)
{
    // Lies far from both texts. It is needed so that they count as unattributed and not as
    // deferred for want of any turn.
    engine->add(turn(kLocal, QStringLiteral("Local-1"), 30, 31));
    engine->addASR(finalText(kLocal, QStringLiteral("short"), 10, 11.9));
    engine->addASR(finalText(kLocal, QStringLiteral("long enough"), 20, 22));
    engine->mergePass();
    EXPECT_EQ(rows(), (QStringList { QStringLiteral("Speaker-?: short"), QStringLiteral("Speaker-?: long enough") }));
    ASSERT_EQ(micSource.calls.size(), 1);
    EXPECT_EQ(micSource.calls[0].start, 20.0);
    EXPECT_EQ(micSource.calls[0].end, 22.0);
    EXPECT_EQ(log.matching(QStringLiteral("UNATTRIBUTED")).value(0),
        QStringLiteral("[MERGE] Local [10.0s-11.9s] UNATTRIBUTED (1 diar segs): \"short\""));
}

// The text is only 1 s long, so no extraction interferes. 29.9 s of waiting changes nothing; the
// pass at 29.9 + 0.1 = 30.0 s gives up, so the limit is inclusive.
TEST_F(MergeEngineTest, WaitingSegmentTimesOutAtThirtySeconds)
{
    engine->add(turn(kLocal, QStringLiteral("Local-1"), 30, 31));
    engine->addASR(finalText(kLocal, QStringLiteral("lonely"), 1, 2));
    engine->mergePass();
    clock.advance(29900ms);
    engine->mergePass();
    EXPECT_TRUE(log.matching(QStringLiteral("timeout")).isEmpty());
    clock.advance(100ms);
    engine->mergePass();
    const auto lines = log.lines();
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_EQ(lines.last().text, QStringLiteral("[MERGE] Local [1.0s-2.0s] → 'Speaker-?' (timeout 30s): \"lonely\""));
    // Giving up is logged at critical level, unlike a routine placement that a reader may skip.
    EXPECT_EQ(lines.last().type, QtCriticalMsg);

    // Stored for good now: a late overlapping turn no longer takes it.
    engine->add(turn(kLocal, QStringLiteral("Local-2"), 0.5, 2.5));
    engine->mergePass();
    EXPECT_EQ(rows(), QStringList { QStringLiteral("Speaker-?: lonely") });
}

// No reply is queued, so each extraction comes back empty. Draining inside the loop lets every
// answer arrive before the next pass. Passes six to eight ask for nothing more, so eight passes
// give five calls.
TEST_F(MergeEngineTest, EmptyExtractionsAreRetriedFiveTimesInAll)
{
    engine->add(turn(kLocal, QStringLiteral("Local-1"), 30, 31));
    engine->addASR(finalText(kLocal, QStringLiteral("hard to place"), 0, 3));
    for (int pass = 0; pass < 8; ++pass) {
        engine->mergePass();
        testsupport::drainEvents();
    }
    EXPECT_EQ(micSource.calls.size(), 5);
    EXPECT_EQ(log.matching(QStringLiteral("Embedding extraction")),
        (QStringList { QStringLiteral("[MERGE] Embedding extraction empty for Local [0.0s-3.0s], will retry (1/5)"),
            QStringLiteral("[MERGE] Embedding extraction empty for Local [0.0s-3.0s], will retry (2/5)"),
            QStringLiteral("[MERGE] Embedding extraction empty for Local [0.0s-3.0s], will retry (3/5)"),
            QStringLiteral("[MERGE] Embedding extraction empty for Local [0.0s-3.0s], will retry (4/5)"),
            QStringLiteral("[MERGE] Embedding extraction failed after 5 attempts for Local [0.0s-3.0s]") }));
}

// Both texts span 0-3, so time alone cannot tell the two answers apart. With the answers swapped,
// the rows would read Local-1 and Remote-2 instead.
TEST_F(MergeEngineTest, ExtractionsOfTheTwoStreamsStartingTogetherStayApart)
{
    engine->add(turn(kLocal, QStringLiteral("Local-1"), 30, 31, { 1, 0 }));
    engine->add(turn(kLocal, QStringLiteral("Local-2"), 32, 33, { 0, 1 }));
    engine->add(turn(kRemote, QStringLiteral("Remote-1"), 30, 31, { 1, 0 }));
    engine->add(turn(kRemote, QStringLiteral("Remote-2"), 32, 33, { 0, 1 }));
    micSource.replies.push_back({ 0.1f, 1 });
    meetingSource.replies.push_back({ 1, 0.1f });
    engine->addASR(finalText(kLocal, QStringLiteral("mine"), 0, 3));
    engine->addASR(finalText(kRemote, QStringLiteral("theirs"), 0, 3));
    engine->mergePass();
    // Both sources are asked within the same pass, before either answer has arrived.
    EXPECT_EQ(micSource.calls.size(), 1);
    EXPECT_EQ(meetingSource.calls.size(), 1);
    testsupport::drainEvents();
    engine->mergePass();
    EXPECT_EQ(rows(), (QStringList { QStringLiteral("Local-2: mine"), QStringLiteral("Remote-1: theirs") }));
    // { 0.1, 1 } has length 1.005, so its similarity to Local-2's { 0, 1 } is 1 / 1.005 = 0.995.
    EXPECT_EQ(log.matching(QStringLiteral("embedding similarity")).value(0),
        QStringLiteral("[MERGE] Local [0.0s-3.0s] → 'Local-2' (embedding similarity 0.995): \"mine\""));
}

// The first pass asks. The second finds that the answer has similarity 0 with Local-1, drops it
// and asks again in the same pass, hence two calls.
TEST_F(MergeEngineTest, UnmatchedEmbeddingIsDroppedAndExtractionAskedAgain)
{
    engine->add(turn(kLocal, QStringLiteral("Local-1"), 30, 31, { 1, 0 }));
    micSource.replies.push_back({ 0, 1 }); // like nobody
    engine->addASR(finalText(kLocal, QStringLiteral("who"), 0, 3));
    engine->mergePass();
    testsupport::drainEvents();
    engine->mergePass();
    EXPECT_EQ(micSource.calls.size(), 2);
    EXPECT_EQ(rows(), QStringList { QStringLiteral("Speaker-?: who") });
}

// The new recording repeats the stream and the span of the old text, and Local-7's voice equals
// the late answer. If the answer were accepted, the row would therefore become Local-7.
TEST_F(MergeEngineTest, ResultOfAnExtractionFromBeforeAResetIsIgnored)
{
    micSource.holdReplies = true;
    engine->add(turn(kLocal, QStringLiteral("Local-1"), 30, 31, { 1, 0 }));
    engine->addASR(finalText(kLocal, QStringLiteral("old meeting"), 0, 3));
    engine->mergePass();
    // Makes sure that a request is really outstanding across the change of recording.
    ASSERT_EQ(micSource.held.size(), 1u);

    startRecording(DiarizationMode::Windowed);
    engine->add(turn(kLocal, QStringLiteral("Local-7"), 30, 31, { 1, 0 }));
    engine->addASR(finalText(kLocal, QStringLiteral("new meeting"), 0, 3));
    engine->mergePass();
    micSource.release({ 1, 0 }); // the old recording's answer
    testsupport::drainEvents();
    engine->mergePass();
    EXPECT_EQ(rows(), QStringList { QStringLiteral("Speaker-?: new meeting") });
}

// The source is owned by the test so that it can be destroyed while the engine still waits for its
// answer. Registering it makes it the one asked for the local stream.
TEST_F(MergeEngineTest, ManagerDestroyedMidExtractionCountsAsEmpty)
{
    auto source = std::make_unique<FakeEmbeddingSource>();
    source->holdReplies = true;
    engine->registerDiarizationManager(*source, kLocal);
    engine->add(turn(kLocal, QStringLiteral("Local-1"), 30, 31));
    engine->addASR(finalText(kLocal, QStringLiteral("words"), 0, 3));
    engine->mergePass();
    // A promise destroyed before it is finished cancels its future, so the engine gets an end
    // without a result and must treat it as an empty answer.
    source.reset(); // its pending promise is cancelled
    testsupport::drainEvents();
    EXPECT_EQ(log.matching(QStringLiteral("will retry (1/5)")).size(), 1);
    engine->mergePass(); // no manager any more: the attempt counts, nothing is asked
    testsupport::drainEvents();
    EXPECT_EQ(rows(), QStringList { QStringLiteral("Speaker-?: words") });
}

// The longer speaker absorbs the shorter: A (1 s) goes into B (2 s), then B with 3 s goes into C
// (10 s).
TEST_F(MergeEngineTest, RenamesAreFollowedToTheEndOfTheChain)
{
    const QList<float> voice { 1, 0 };
    engine->add(turn(kLocal, QStringLiteral("A"), 0, 1, voice));
    engine->add(turn(kLocal, QStringLiteral("B"), 1, 3, voice));
    engine->refinementPass(); // A into B
    engine->add(turn(kLocal, QStringLiteral("C"), 3, 13, voice));
    engine->refinementPass(); // B into C
    ASSERT_EQ(log.matching(QStringLiteral("Merging")),
        (QStringList { QStringLiteral("[REFINEMENT] Merging 'A' into 'B' (similarity 1.000)"),
            QStringLiteral("[REFINEMENT] Merging 'B' into 'C' (similarity 1.000)") }));

    // A's mapping points to B, which no longer exists. Following one step only would bring B back;
    // the chain must end at C, which then has its three earlier turns plus this one.
    engine->add(turn(kLocal, QStringLiteral("A"), 20, 21, voice));
    EXPECT_FALSE(engine->registry().contains(QStringLiteral("B")));
    EXPECT_EQ(engine->registry().profile(QStringLiteral("C"))->segmentCount, 4);
}

// A slot needs both 3 s of speech and a voice vector before it is named. The turns are split so
// that each condition is first met without producing a name.
TEST_F(MergeEngineTest, AStreamingSlotIsNamedOnceItsVoiceSampleAndThreeSecondsAreIn)
{
    voices.voices[QStringLiteral("alice")] = { 1, 0 };
    startRecording(DiarizationMode::Streaming);
    const QString one = QStringLiteral("Local-Speaker1");
    engine->add(turn(kLocal, one, 0, 2.9));
    engine->add(turn(kLocal, one, 2.9, 2.9, { 1, 0 })); // a voice sample adds no duration
    engine->add(turn(kLocal, one, 3.0, 3.1)); // 3.0 s now, but no embedding
    EXPECT_TRUE(log.matching(QStringLiteral("VoiceID")).isEmpty());
    // This turn brings a vector with the total already past 3 s, and the name appears at once,
    // without a pass.
    engine->add(turn(kLocal, one, 3.1, 3.2, { 1, 0 }));
    EXPECT_EQ(log.matching(QStringLiteral("VoiceID")),
        QStringList {
            QStringLiteral("VoiceID: 'Local-Speaker1' → 'alice' (similarity 1.000, the stream's most like it)") });
    // The label stays the diarizer's; the rows show the name.
    engine->add(turn(kLocal, one, 4, 5));
    EXPECT_TRUE(engine->registry().contains(one));
    EXPECT_EQ(engine->shownSpeaker(one), QStringLiteral("alice"));
    engine->addASR(finalText(kLocal, QStringLiteral("hello"), 4, 5));
    engine->mergePass();
    EXPECT_EQ(rows(), QStringList { QStringLiteral("alice: hello") });

    // A voice like no enrolled one is not named.
    const QString two = QStringLiteral("Local-Speaker2");
    // 3.5 s is long enough and the vector is there, so only its similarity of 0 with alice keeps
    // the label.
    engine->add(turn(kLocal, two, 10, 13.5, { 0, 1 }));
    EXPECT_EQ(engine->shownSpeaker(two), two);
}

// Every input pushes the pending pass back. The ten inputs together span longer than one merge
// interval, so without that a pass would have come before the last of them.
TEST_F(MergeEngineTest, TenInputsATenthOfASecondApartGiveOnePass)
{
    QSignalSpy published(engine.get(), &MergeEngine::mergedSegmentsChanged);
    int sent = 0;
    QTimer ticker;
    // Coarse timers may shift their ticks, and a stretched gap could let a pass run between two
    // inputs.
    ticker.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        engine->addASR(partialText(kLocal, QStringLiteral("word %1").arg(sent), 0, 1));
        if (++sent == 10)
            ticker.stop();
    });
    // Scaled by the same clock as the engine's own timers, which keeps the ratio between input
    // spacing and merge interval.
    ticker.start(clock.timerInterval(100ms));
    ASSERT_TRUE(testsupport::waitUntil([&] { return published.count() > 0; }));
    // The first publication came only after all ten inputs. They are numbered from 0, so the
    // surviving partial is "word 9".
    EXPECT_EQ(sent, 10);
    EXPECT_EQ(rows(), QStringList { QStringLiteral("Local-...: word 9") });

    engine->addBatch({}); // changes nothing and arms no pass
    bool later = false;
    QTimer::singleShot(clock.timerInterval(3 * MergeEngine::kMergeInterval), [&] { later = true; });
    ASSERT_TRUE(testsupport::waitUntil([&] { return later; }));
    EXPECT_EQ(published.count(), 1);
}

struct CollapseCase
{
    const char* name;
    // Not necessarily in time order; one case relies on that.
    QList<TaggedSegment> input;
    QStringList expected; // "speaker [start-end] text"
};

// Each row is in the local stream and gets an id of its own, so the cases differ in speaker, times
// and text alone.
TaggedSegment row(const char* speaker, double start, double end, const char* text)
{
    return TaggedSegment { QUuid::createUuid(), kLocal, QString::fromUtf8(speaker), start, end, QString::fromUtf8(text),
        {}, true, {} };
}

// Needs no engine or fixture, as the joining is a static function from list to list.
class MergeEngineCollapse : public testing::TestWithParam<CollapseCase>
{ };

TEST_P(MergeEngineCollapse, Table)
{
    QStringList out;
    // Numbers are written without trailing zeros, so a start of 0.0 appears as "0" in the expected
    // strings.
    for (const TaggedSegment& s : MergeEngine::collapseAdjacentSegments(GetParam().input))
        out.append(QStringLiteral("%1 [%2-%3] %4").arg(s.speaker).arg(s.start).arg(s.end).arg(s.text));
    EXPECT_EQ(out, GetParam().expected);
}

// A gap of 2.4 - 1 = 1.4 s is joined, 2.5 - 1 = 1.5 s is not. Unresolved rows stay apart even
// without a gap, since they may be different people. The last case is out of order: by start it
// runs 0-4, 4.2-5, 5-6, 6.5-9 with gaps of at most 0.5 s, giving one row 0-9 in which the empty
// texts leave no extra spaces.
INSTANTIATE_TEST_SUITE_P(Cases, MergeEngineCollapse,
    testing::Values(CollapseCase { "JoinedUnderOneAndAHalfSeconds", { row("A", 0, 1, "one"), row("A", 2.4, 3, "two") },
                        { QStringLiteral("A [0-3] one two") } },
        CollapseCase { "ApartAtOneAndAHalfSeconds", { row("A", 0, 1, "one"), row("A", 2.5, 3, "two") },
            { QStringLiteral("A [0-1] one"), QStringLiteral("A [2.5-3] two") } },
        CollapseCase { "UnresolvedNeverJoined", { row("Speaker-?", 0, 1, "one"), row("Speaker-?", 1, 2, "two") },
            { QStringLiteral("Speaker-? [0-1] one"), QStringLiteral("Speaker-? [1-2] two") } },
        CollapseCase { "OtherSpeakerBreaksTheRun",
            { row("A", 0, 1, "one"), row("B", 1, 2, "two"), row("A", 2, 3, "three") },
            { QStringLiteral("A [0-1] one"), QStringLiteral("B [1-2] two"), QStringLiteral("A [2-3] three") } },
        CollapseCase { "TextlessTurnsExtendAndStartRuns",
            { row("A", 5, 6, "two"), row("A", 6.5, 9, ""), row("A", 0, 4, ""), row("A", 4.2, 5, "one") },
            { QStringLiteral("A [0-9] one two") } }),
    [](const auto& info) { return std::string(info.param.name); });

// The dots overlap Local-1 by 1.3 s and are placed there, yet a row without any words is not
// published. Turns that hold no text are left out in the same way.
TEST_F(MergeEngineTest, PublishedOrderAndWhatIsLeftOut)
{
    engine->add(turn(kLocal, QStringLiteral("Local-1"), 0, 2));
    engine->add(turn(kLocal, QStringLiteral("Local-2"), 10, 12)); // never receives text: not shown
    engine->addASR(finalText(kLocal, QStringLiteral("..."), 0.5, 1.8)); // stored, never shown
    engine->addASR(partialText(kRemote, QStringLiteral("remote partial"), 3, 9));
    engine->mergePass();
    engine->addASR(partialText(kLocal, QStringLiteral("local partial"), 12, 13));
    engine->mergePass();
    // The local partial carries Local-2 because that is the latest speaker of its stream, even
    // though that turn itself is not shown. The remote stream has no speaker yet and keeps the
    // "..." form.
    EXPECT_EQ(rows(),
        (QStringList { QStringLiteral("Remote-...: remote partial"), QStringLiteral("Local-2: local partial") }));
}

} // namespace
