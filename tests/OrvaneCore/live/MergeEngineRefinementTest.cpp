/*
 * Checks the slower second look the engine takes at speakers it has already placed: merging labels
 * that sound alike, moving rows to a better matching voice, settling short text between two rows
 * of one speaker, and showing enrolled names. The tests first build a registry from turns with
 * voice vectors, usually let a merge pass put text on them, then call the refinement pass
 * directly. The order matters, since refinement works on what merge passes have stored or left
 * waiting. Vectors are small and made by hand so that their cosine similarities can be worked out
 * from the numbers.
 */
#include <optional>

#include <QSignalSpy>
#include <QTimer>

#include "Wait.h"
#include "live/MergeEngineFixture.h"

namespace
{

using namespace std::chrono_literals;

// Local-1 has 2 s of speech and Local-2 1 s, so Local-2 is absorbed and the kept total is 3.0.
// Local-3 points along another axis and stays. Remote-1 has the very same voice as Local-1 and
// more speech (9 s), yet is left alone because it belongs to the other stream.
TEST_F(MergeEngineTest, RegistryMergeAtExactlyTheThresholdAndNeverAcrossStreams)
{
    engine->add(turn(kLocal, QStringLiteral("Local-1"), 0, 2, kAxis));
    engine->add(turn(kLocal, QStringLiteral("Local-2"), 2, 3, kAt085));
    engine->add(turn(kLocal, QStringLiteral("Local-3"), 3, 4, { 0, 0, 0, 0, 1 }));
    engine->add(turn(kRemote, QStringLiteral("Remote-1"), 0, 9, kAxis));
    QSignalSpy published(engine.get(), &MergeEngine::mergedSegmentsChanged);
    engine->refinementPass();
    EXPECT_EQ(log.matching(QStringLiteral("[REFINEMENT]")),
        (QStringList { QStringLiteral("[REFINEMENT] Merging 'Local-2' into 'Local-1' (similarity 0.850)"),
            QStringLiteral("[REFINEMENT] Pass complete, changes applied") }));
    // The spy is created after the turns were added, so the count covers the merge made by this
    // pass.
    EXPECT_EQ(published.count(), 1);
    EXPECT_FALSE(engine->registry().contains(QStringLiteral("Local-2")));
    EXPECT_TRUE(engine->registry().contains(QStringLiteral("Remote-1")));
    EXPECT_EQ(engine->registry().profile(QStringLiteral("Local-1"))->totalSpeechDuration, 3.0);

    // Later turns of the absorbed label arrive under the kept one.
    engine->add(turn(kLocal, QStringLiteral("Local-2"), 5, 6));
    EXPECT_FALSE(engine->registry().contains(QStringLiteral("Local-2")));

    // A pass that changes nothing logs and publishes nothing.
    log.clear();
    // Local-2's later turn carried no vector and was filed under Local-1, so there is no pair left
    // to merge.
    engine->refinementPass();
    EXPECT_TRUE(log.lines().isEmpty());
    EXPECT_EQ(published.count(), 1);
}

// All labels have 1 s of speech. C stays just under the limit against both others, so the pair A
// and B is the only candidate. A is kept although it arrived last, so the order that decides is
// not the order of arrival.
TEST_F(MergeEngineTest, RegistryMergeJustBelowTheThresholdAndOnEqualTotals)
{
    engine->add(turn(kLocal, QStringLiteral("B"), 0, 1, kAxis));
    engine->add(turn(kLocal, QStringLiteral("C"), 1, 2, kBelow085));
    engine->refinementPass();
    EXPECT_TRUE(log.matching(QStringLiteral("Merging")).isEmpty());

    // Equal totals: the label first in the registry's order is kept.
    engine->add(turn(kLocal, QStringLiteral("A"), 2, 3, kAxis));
    engine->refinementPass();
    EXPECT_EQ(log.matching(QStringLiteral("Merging")),
        QStringList { QStringLiteral("[REFINEMENT] Merging 'B' into 'A' (similarity 1.000)") });
}

// Two labels of one stream whose voices are alike (similarity at least 0.85), the first with less speech (2 s
// against 8 s). The enrolled voice "allison" is kAxis.
struct EnrolledMergeCase
{
    const char* name;
    const char* shorter;
    // Vector given to the turns of this label; it need not equal the voice enrolled under the same
    // name.
    QList<float> shorterVoice;
    const char* longer;
    QList<float> longerVoice;
    // In time order. The speaker of the first row also tells where a later turn of the shorter
    // label must go.
    QStringList expectedRows;
};

class MergeEngineEnrolledMerge : public MergeEngineTest, public testing::WithParamInterface<EnrolledMergeCase>
{ };

// The merge pass first puts each text on its own label, so the refinement has rows to move as well
// as profiles to join. The last part then checks that the label mapping outlives the pass.
TEST_P(MergeEngineEnrolledMerge, Table)
{
    const EnrolledMergeCase& c = GetParam();
    voices.voices[QStringLiteral("allison")] = kAxis;
    // The case with two enrolled names gives label "bob" the voice kAxis, not this one. The two
    // labels then sound identical, and only their being enrolled names keeps them apart.
    voices.voices[QStringLiteral("bob")] = { 0, 0, 1, 0, 0 };
    engine->add(turn(kRemote, QString::fromLatin1(c.shorter), 0, 2, c.shorterVoice));
    engine->add(turn(kRemote, QString::fromLatin1(c.longer), 5, 13, c.longerVoice));
    engine->addASR(finalText(kRemote, QStringLiteral("first"), 0, 2));
    engine->addASR(finalText(kRemote, QStringLiteral("second"), 5, 13));
    engine->mergePass();
    engine->refinementPass();
    EXPECT_EQ(rows(), c.expectedRows);
    // A later turn of either label goes where its rows went.
    engine->add(turn(kRemote, QString::fromLatin1(c.shorter), 20, 21, c.shorterVoice));
    engine->addASR(finalText(kRemote, QStringLiteral("later"), 20, 21));
    engine->mergePass();
    // Cuts the speaker off the first expected row: "allison: first" gives "allison", so the last
    // row must be "allison: later".
    EXPECT_EQ(rows().last(), c.expectedRows.first().section(u':', 0, 0) + QStringLiteral(": later"));
}

const QList<float> kOther { 0, 0, 0, 0, 1 }; // like no enrolled voice
// The vector's length is the root of 175, about 13.23, and 8 / 13.23 gives the 0.60. So it passes
// the 0.85 limit against the label's collected voice but fails it against the enrolled one, and a
// merge needs both.
const QList<float> kLikeAllisonsLabel { 8, 10, 3, 1, 1 }; // 0.93 like kAt085, only 0.60 like allison's voice

// Apart from the cases that must not merge, the surviving label is the enrolled name if there is
// one, otherwise the label with 8 s against 2 s. "carol" is not among the enrolled voices and
// therefore loses to the longer Remote-1.
INSTANTIATE_TEST_SUITE_P(Cases, MergeEngineEnrolledMerge,
    testing::Values(EnrolledMergeCase { "TheEnrolledNameWinsOverMoreSpeech", "allison", kAxis, "Remote-1", kAxis,
                        { QStringLiteral("allison: first"), QStringLiteral("allison: second") } },
        EnrolledMergeCase { "TheEnrolledNameWinsWithMoreSpeechToo", "Remote-1", kAxis, "allison", kAxis,
            { QStringLiteral("allison: first"), QStringLiteral("allison: second") } },
        EnrolledMergeCase { "TwoAnonymousLabelsKeepTheLonger", "Remote-1", kOther, "Remote-2", kOther,
            { QStringLiteral("Remote-2: first"), QStringLiteral("Remote-2: second") } },
        EnrolledMergeCase { "TwoEnrolledNamesAreNeverMerged", "bob", kAxis, "allison", kAxis,
            { QStringLiteral("bob: first"), QStringLiteral("allison: second") } },
        // Like the label, not like the name: the name does not take another voice in.
        EnrolledMergeCase { "AVoiceUnlikeTheEnrolledOneStaysApart", "Remote-1", kLikeAllisonsLabel, "allison", kAt085,
            { QStringLiteral("Remote-1: first"), QStringLiteral("allison: second") } },
        // A label that is not an enrolled voice's is anonymous, whatever it looks like.
        EnrolledMergeCase { "AnUnknownNameIsAnonymous", "carol", kOther, "Remote-1", kOther,
            { QStringLiteral("Remote-1: first"), QStringLiteral("Remote-1: second") } }),
    [](const testing::TestParamInfo<EnrolledMergeCase>& info) { return std::string(info.param.name); });

// The totals are 1, 3 and 2 s. Local-2 has the most and takes in both others within a single pass,
// ending with three segments.
TEST_F(MergeEngineTest, ThreeSimilarSpeakersEndUpAsOneInOnePass)
{
    engine->add(turn(kLocal, QStringLiteral("Local-1"), 0, 1, kAxis));
    engine->add(turn(kLocal, QStringLiteral("Local-2"), 1, 4, kAxis));
    engine->add(turn(kLocal, QStringLiteral("Local-3"), 4, 6, kAxis));
    engine->refinementPass();
    ASSERT_EQ(engine->registry().profiles().size(), 1u);
    EXPECT_EQ(engine->registry().profiles().begin()->first, QStringLiteral("Local-2"));
    EXPECT_EQ(engine->registry().profiles().begin()->second.segmentCount, 3);
}

// The first pass spends its one correction on merging Local-2 into Local-1, and the waiting text
// has to wait for the second.
TEST_F(MergeEngineTest, OnlyTheFirstCorrectionOfAPassIsApplied)
{
    engine->add(turn(kLocal, QStringLiteral("Local-1"), 30, 31, kAxis));
    engine->addASR(finalText(kLocal, QStringLiteral("waiting"), 0, 1));
    engine->mergePass();
    engine->add(turn(kLocal, QStringLiteral("Local-2"), 40, 41, kAxis)); // merge candidate
    engine->add(turn(kLocal, QStringLiteral("Local-3"), 0, 1)); // would resolve the waiting segment
    // A merge pass here would place the text by its 1 s of overlap with Local-3, so refinement is
    // called without one.
    engine->refinementPass();
    EXPECT_EQ(rows(), QStringList { QStringLiteral("Speaker-?: waiting") });
    engine->refinementPass();
    EXPECT_EQ(rows(), QStringList { QStringLiteral("Local-3: waiting") });
}

// Names are given stream by stream. Remote-1's { 0.1, 1 } is about 0.995 like bob, so bob appears
// there, while Local-3 scores 0.8 for alice and 0.6 for bob and keeps its label.
TEST_F(MergeEngineTest, AnEnrolledVoiceNamesTheSpeakerOfEachStreamMostLikeIt)
{
    voices.voices[QStringLiteral("alice")] = { 1, 0 };
    voices.voices[QStringLiteral("bob")] = { 0, 1 };
    engine->add(turn(kLocal, QStringLiteral("Local-1"), 0, 4, { 1, 0 }));
    engine->add(turn(kLocal, QStringLiteral("Local-2"), 4, 8)); // no vector yet: neither named nor compared
    // Most like alice after Local-1 (0.8): alice names Local-1 alone, and Local-3's own best voice is not bob.
    engine->add(turn(kLocal, QStringLiteral("Local-3"), 10, 14, { 0.8f, 0.6f }));
    engine->add(turn(kRemote, QStringLiteral("Remote-1"), 0, 4, { 0.1f, 1 }));
    engine->addASR(finalText(kLocal, QStringLiteral("hello"), 0, 4));
    engine->addASR(finalText(kLocal, QStringLiteral("there"), 10, 14));
    engine->addASR(finalText(kRemote, QStringLiteral("far"), 0, 4));
    engine->mergePass();
    EXPECT_EQ(rows(),
        (QStringList { QStringLiteral("alice: hello"), QStringLiteral("bob: far"), QStringLiteral("Local-3: there") }));
    // A pass with nothing new changes no name.
    log.clear();
    engine->refinementPass();
    EXPECT_TRUE(log.matching(QStringLiteral("VoiceID")).isEmpty());
}

// Follows one name through four states: given to a lone speaker, withdrawn when a second stands
// level, given to a clearly better one, and given back after a merge. Rows are checked at each
// stage because text already placed must change its shown name too.
TEST_F(MergeEngineTest, AnEnrolledVoiceNamesOneSpeakerOfAStreamAndOnlyByAMargin)
{
    // Just low enough for the 0.86 of Remote-1 and Remote-2 to count as a match, so what denies
    // them the name is the missing margin and not the limit.
    voices.threshold = 0.85f;
    voices.voices[QStringLiteral("alice")] = { 1, 0, 0 };
    // Remote-1 and Remote-2 are as like alice (0.86) as each other, and unlike each other (0.48).
    engine->add(turn(kRemote, QStringLiteral("Remote-1"), 0, 4, { 0.86f, 0.51f, 0 }));
    engine->addASR(finalText(kRemote, QStringLiteral("one"), 0, 4));
    engine->mergePass();
    EXPECT_EQ(rows(), QStringList { QStringLiteral("alice: one") }); // the only speaker heard so far
    engine->add(turn(kRemote, QStringLiteral("Remote-2"), 10, 14, { 0.86f, -0.51f, 0 }));
    engine->addASR(finalText(kRemote, QStringLiteral("two"), 10, 14));
    // Now both remote speakers score 0.86 for alice. The name disappears from the earlier row as
    // well, since the stored label was Remote-1 all along.
    engine->mergePass();
    EXPECT_EQ(rows(), (QStringList { QStringLiteral("Remote-1: one"), QStringLiteral("Remote-2: two") }));
    EXPECT_EQ(log.matching(QStringLiteral("no longer")),
        QStringList { QStringLiteral("VoiceID: 'Remote-1' no longer shown as 'alice'") });

    // Remote-3 stands 0.12 above them (and is 0.84 like Remote-1: not one person with it).
    engine->add(turn(kRemote, QStringLiteral("Remote-3"), 20, 24, { 0.98f, 0, 0.199f }));
    engine->addASR(finalText(kRemote, QStringLiteral("three"), 20, 24));
    // 0.98 against 0.86 leaves a gap of 0.12, which is margin enough to give the name out again.
    engine->mergePass();
    EXPECT_EQ(rows(),
        (QStringList {
            QStringLiteral("Remote-1: one"), QStringLiteral("Remote-2: two"), QStringLiteral("alice: three") }));

    // Remote-4 is Remote-3's voice again: while both stand level with alice neither is named; the refinement
    // merges the two (both match alice and each other), and the one speaker left is alice again.
    engine->add(turn(kRemote, QStringLiteral("Remote-4"), 30, 34, { 0.97f, 0, 0.243f }));
    engine->addASR(finalText(kRemote, QStringLiteral("four"), 30, 34));
    engine->mergePass();
    EXPECT_EQ(rows().last(), QStringLiteral("Remote-4: four"));
    // The two vectors have similarity 0.98 * 0.97 + 0.199 * 0.243 = 0.999. Both labels have 4 s of
    // speech, and the tie keeps Remote-3. Remote-1 stays out, being just under 0.85 like Remote-3.
    engine->refinementPass();
    EXPECT_EQ(log.matching(QStringLiteral("Merging")),
        QStringList { QStringLiteral("[REFINEMENT] Merging 'Remote-4' into 'Remote-3' (similarity 0.999)") });
    EXPECT_EQ(rows(),
        (QStringList { QStringLiteral("Remote-1: one"), QStringLiteral("Remote-2: two"), QStringLiteral("alice: three"),
            QStringLiteral("alice: four") }));

    // The microphone's speakers are a cohort of their own.
    engine->add(turn(kLocal, QStringLiteral("Local-1"), 40, 44, { 0.86f, 0.51f, 0 }));
    // The same vector was refused the name among the remote speakers; here it has no rival. The
    // name is there as soon as the turn is added, without a pass.
    EXPECT_EQ(engine->shownSpeaker(QStringLiteral("Local-1")), QStringLiteral("alice"));
}

struct ReattributionCase
{
    const char* name;
    // Voice of the turn that receives the text; it may contradict the label A that the turn
    // carries.
    QList<float> embedding;
    std::optional<float> givenThreshold; // none: the default
    QString expectedSpeaker;
};

class MergeEngineReattribution : public MergeEngineTest, public testing::WithParamInterface<ReattributionCase>
{ };

// Two 10 s turns set A's voice to { 1, 0 } and B's to { 0, 1 }. The 2 s turn is labelled A, and
// refinement has to decide from its own vector whether the row stays there.
TEST_P(MergeEngineReattribution, Table)
{
    const ReattributionCase& c = GetParam();
    engine->reset(
        { .embeddingMatchThreshold = c.givenThreshold.value_or(MergeEngine::kDefaultEmbeddingMatchThreshold) });
    engine->add(turn(kLocal, QStringLiteral("A"), 10, 20, { 1, 0 }));
    engine->add(turn(kLocal, QStringLiteral("B"), 30, 40, { 0, 1 }));
    engine->add(turn(kLocal, QStringLiteral("A"), 0, 2, c.embedding));
    engine->addASR(finalText(kLocal, QStringLiteral("words"), 0, 2));
    engine->mergePass();
    engine->refinementPass();
    EXPECT_EQ(rows(), QStringList { c.expectedSpeaker + QStringLiteral(": words") });
}

// Both runs use one engine and the same input, where B scores about 0.954. That fails 0.99 and
// clears 0.3, so a threshold surviving from the first run would show in the second.
TEST_F(MergeEngineTest, EachRecordingKeepsTheThresholdItsResetWasGiven)
{
    const auto recordWith = [this](float threshold) {
        engine->reset({ .embeddingMatchThreshold = threshold });
        engine->add(turn(kLocal, QStringLiteral("A"), 10, 20, { 1, 0 }));
        engine->add(turn(kLocal, QStringLiteral("B"), 30, 40, { 0, 1 }));
        engine->add(turn(kLocal, QStringLiteral("A"), 0, 2, { 0.3f, 0.954f }));
        engine->addASR(finalText(kLocal, QStringLiteral("words"), 0, 2));
        engine->mergePass();
        engine->refinementPass();
        return rows();
    };
    EXPECT_EQ(recordWith(0.99f), QStringList { QStringLiteral("A: words") });
    EXPECT_EQ(recordWith(0.3f), QStringList { QStringLiteral("B: words") });
}

// { 0.3, 0.954 } is far closer to B and moves, unless the threshold is 0.99. { 0.7, 0.7 } is
// equally like both and stays. { -0.94, 0.34 } is clearly nearer to B but only at 0.34: a
// threshold of 0.3 lets it move. The -1 is not taken literally, since 0.34 would clear that, and
// the row stays.
INSTANTIATE_TEST_SUITE_P(Cases, MergeEngineReattribution,
    testing::Values(ReattributionCase { "ClearlyBetter", { 0.3f, 0.954f }, std::nullopt, QStringLiteral("B") },
        ReattributionCase { "NoMoreThanTheMargin", { 0.7f, 0.7f }, std::nullopt, QStringLiteral("A") },
        ReattributionCase { "BelowAStoredThreshold", { 0.3f, 0.954f }, 0.99f, QStringLiteral("A") },
        ReattributionCase { "BelowTheDefault", { -0.94f, 0.34f }, -1.0f, QStringLiteral("A") },
        ReattributionCase { "AboveALowerStoredThreshold", { -0.94f, 0.34f }, 0.3f, QStringLiteral("B") }),
    [](const auto& info) { return std::string(info.param.name); });

// The dot products of { 0.6, 0.8 } with the two voices are the 0.600 and 0.800 in the line:
// similarity to the current speaker first, then to the new one.
TEST_F(MergeEngineTest, ReattributionLogLine)
{
    engine->add(turn(kLocal, QStringLiteral("A"), 10, 20, { 1, 0 }));
    engine->add(turn(kLocal, QStringLiteral("B"), 30, 40, { 0, 1 }));
    engine->add(turn(kLocal, QStringLiteral("A"), 0, 2, { 0.6f, 0.8f }));
    engine->addASR(finalText(kLocal, QStringLiteral("words"), 0, 2));
    engine->mergePass();
    engine->refinementPass();
    EXPECT_EQ(log.matching(QStringLiteral("Re-attribute")),
        QStringList { QStringLiteral("[REFINEMENT] Re-attribute [0.0s-2.0s] 'A' → 'B' (sim 0.600 → 0.800)") });
}

struct NeighbourCase
{
    const char* name;
    // No value means that no row follows the short text at all.
    std::optional<QString> speakerAfter;
    bool resolved;
};

class MergeEngineNeighbours : public MergeEngineTest, public testing::WithParamInterface<NeighbourCase>
{ };

// The short text runs from 5.2 to 5.8, in the gap between the local turns. Its 0.6 s inside the
// remote turn would be overlap enough if streams were mixed. It is also under the 2 s from which a
// voice is extracted, so only its neighbours can place it.
TEST_P(MergeEngineNeighbours, Table)
{
    engine->add(turn(kLocal, QStringLiteral("Local-1"), 0, 5));
    engine->addASR(finalText(kLocal, QStringLiteral("before"), 0, 5));
    if (GetParam().speakerAfter) {
        engine->add(turn(kLocal, *GetParam().speakerAfter, 6, 9));
        engine->addASR(finalText(kLocal, QStringLiteral("after"), 6, 9));
    }
    engine->add(turn(kRemote, QStringLiteral("Remote-1"), 5, 6)); // other stream: no neighbour, no overlap
    engine->addASR(finalText(kLocal, QStringLiteral("short"), 5.2, 5.8));
    // This pass places the outer texts and leaves the short one waiting; refinement needs those
    // rows as neighbours.
    engine->mergePass();
    engine->refinementPass();
    const QStringList shortLines = log.matching(QStringLiteral("Short segment"));
    if (GetParam().resolved) {
        EXPECT_EQ(shortLines,
            QStringList {
                QStringLiteral("[REFINEMENT] Short segment [5.2s-5.8s] → 'Local-1' (same speaker before & after): "
                               "\"short\"") });
        // Looks only for the unresolved row, so the check does not depend on how the placed text
        // is joined to its neighbours.
        EXPECT_FALSE(rows().contains(QStringLiteral("Speaker-?: short")));
    } else {
        EXPECT_TRUE(shortLines.isEmpty());
        EXPECT_TRUE(rows().contains(QStringLiteral("Speaker-?: short")));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, MergeEngineNeighbours,
    testing::Values(NeighbourCase { "SameSpeakerBothSides", QStringLiteral("Local-1"), true },
        NeighbourCase { "DifferentSpeakers", QStringLiteral("Local-2"), false },
        NeighbourCase { "OneSideOnly", std::nullopt, false }),
    [](const auto& info) { return std::string(info.param.name); });

// Both turns are added before the event loop runs again, so the first timed pass already finds the
// pair to merge.
TEST_F(MergeEngineTest, RefinementTimerRunsUntilStopped)
{
    clock.setTimerSpeedUp(1000);
    engine->startRefinementTimer();
    engine->add(turn(kLocal, QStringLiteral("Local-1"), 0, 1, kAxis));
    engine->add(turn(kLocal, QStringLiteral("Local-2"), 1, 3, kAxis));
    ASSERT_TRUE(testsupport::waitUntil([&] { return !log.matching(QStringLiteral("Pass complete")).isEmpty(); }));

    engine->stopTimers();
    engine->stopTimers(); // harmless twice
    // This voice would be merged by any further pass. New input arms a stopped merge pass again,
    // but must not bring the refinement timer back.
    engine->add(turn(kLocal, QStringLiteral("Local-3"), 3, 4, kAxis));
    bool later = false;
    QTimer::singleShot(clock.timerInterval(3 * MergeEngine::kRefinementInterval), [&] { later = true; });
    ASSERT_TRUE(testsupport::waitUntil([&] { return later; }));
    EXPECT_EQ(log.matching(QStringLiteral("Merging")).size(), 1);
}

} // namespace
