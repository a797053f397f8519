#include <optional>

#include <QSignalSpy>
#include <QTimer>

#include "Wait.h"
#include "live/MergeEngineFixture.h"

namespace
{

using namespace std::chrono_literals;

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
    EXPECT_EQ(published.count(), 1);
    EXPECT_FALSE(engine->registry().contains(QStringLiteral("Local-2")));
    EXPECT_TRUE(engine->registry().contains(QStringLiteral("Remote-1")));
    EXPECT_EQ(engine->registry().profile(QStringLiteral("Local-1"))->totalSpeechDuration, 3.0);

    // Later turns of the absorbed label arrive under the kept one.
    engine->add(turn(kLocal, QStringLiteral("Local-2"), 5, 6));
    EXPECT_FALSE(engine->registry().contains(QStringLiteral("Local-2")));

    // A pass that changes nothing logs and publishes nothing.
    log.clear();
    engine->refinementPass();
    EXPECT_TRUE(log.lines().isEmpty());
    EXPECT_EQ(published.count(), 1);
}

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

TEST_F(MergeEngineTest, OnlyTheFirstCorrectionOfAPassIsApplied)
{
    engine->add(turn(kLocal, QStringLiteral("Local-1"), 30, 31, kAxis));
    engine->addASR(finalText(kLocal, QStringLiteral("waiting"), 0, 1));
    engine->mergePass();
    engine->add(turn(kLocal, QStringLiteral("Local-2"), 40, 41, kAxis)); // merge candidate
    engine->add(turn(kLocal, QStringLiteral("Local-3"), 0, 1)); // would resolve the waiting segment
    engine->refinementPass();
    EXPECT_EQ(rows(), QStringList { QStringLiteral("Speaker-?: waiting") });
    engine->refinementPass();
    EXPECT_EQ(rows(), QStringList { QStringLiteral("Local-3: waiting") });
}

TEST_F(MergeEngineTest, RegistrySpeakersTakeEnrolledNames)
{
    voices.voices[QStringLiteral("alice")] = { 1, 0 };
    voices.voices[QStringLiteral("bob")] = { 0, 1 };
    engine->add(turn(kLocal, QStringLiteral("Local-1"), 0, 2, { 1, 0 }));
    engine->add(turn(kLocal, QStringLiteral("Local-2"), 2, 4)); // no vector yet: examined later
    engine->add(turn(kLocal, QStringLiteral("bob"), 4, 6, { 0, 1 })); // already its own name
    engine->addASR(finalText(kLocal, QStringLiteral("hello"), 0, 2));
    engine->mergePass();
    engine->refinementPass();
    EXPECT_EQ(log.matching(QStringLiteral("enrolled voice")),
        QStringList { QStringLiteral("[REFINEMENT] 'Local-1' matches enrolled voice 'alice' (similarity 1.000)") });
    EXPECT_EQ(rows(), QStringList { QStringLiteral("alice: hello") });
    EXPECT_TRUE(engine->registry().contains(QStringLiteral("bob")));

    // Local-2 gets a vector like alice's (0.8, too far for a registry merge) and is examined now.
    engine->add(turn(kLocal, QStringLiteral("Local-2"), 6, 9, { 0.8f, 0.6f }));
    engine->refinementPass();
    EXPECT_EQ(log.matching(QStringLiteral("enrolled voice")).size(), 2);
    EXPECT_FALSE(engine->registry().contains(QStringLiteral("Local-2")));

    // No rename entry: a late turn under the old label forms a new speaker again.
    engine->add(turn(kLocal, QStringLiteral("Local-1"), 10, 11));
    EXPECT_TRUE(engine->registry().contains(QStringLiteral("Local-1")));
}

struct ReattributionCase
{
    const char* name;
    QList<float> embedding;
    std::optional<float> storedThreshold;
    QString expectedSpeaker;
};

class MergeEngineReattribution : public MergeEngineTest, public testing::WithParamInterface<ReattributionCase>
{ };

TEST_P(MergeEngineReattribution, Table)
{
    const ReattributionCase& c = GetParam();
    if (c.storedThreshold)
        QSettings().setValue(QStringLiteral("embeddingMatchThreshold"), *c.storedThreshold);
    engine->reset(); // the threshold is read when a recording starts
    engine->add(turn(kLocal, QStringLiteral("A"), 10, 20, { 1, 0 }));
    engine->add(turn(kLocal, QStringLiteral("B"), 30, 40, { 0, 1 }));
    engine->add(turn(kLocal, QStringLiteral("A"), 0, 2, c.embedding));
    engine->addASR(finalText(kLocal, QStringLiteral("words"), 0, 2));
    engine->mergePass();
    engine->refinementPass();
    EXPECT_EQ(rows(), QStringList { c.expectedSpeaker + QStringLiteral(": words") });
}

TEST_F(MergeEngineTest, TheThresholdChangedDuringARecordingHoldsFromTheNextOne)
{
    QSettings().setValue(QStringLiteral("embeddingMatchThreshold"), 0.99f);
    engine->reset();
    QSettings().setValue(QStringLiteral("embeddingMatchThreshold"), 0.3f);
    engine->add(turn(kLocal, QStringLiteral("A"), 10, 20, { 1, 0 }));
    engine->add(turn(kLocal, QStringLiteral("B"), 30, 40, { 0, 1 }));
    engine->add(turn(kLocal, QStringLiteral("A"), 0, 2, { 0.3f, 0.954f }));
    engine->addASR(finalText(kLocal, QStringLiteral("words"), 0, 2));
    engine->mergePass();
    engine->refinementPass();
    EXPECT_EQ(rows(), QStringList { QStringLiteral("A: words") });
    QSettings().remove(QStringLiteral("embeddingMatchThreshold"));
}

INSTANTIATE_TEST_SUITE_P(Cases, MergeEngineReattribution,
    testing::Values(ReattributionCase { "ClearlyBetter", { 0.3f, 0.954f }, std::nullopt, QStringLiteral("B") },
        ReattributionCase { "NoMoreThanTheMargin", { 0.7f, 0.7f }, std::nullopt, QStringLiteral("A") },
        ReattributionCase { "BelowAStoredThreshold", { 0.3f, 0.954f }, 0.99f, QStringLiteral("A") },
        ReattributionCase { "BelowTheDefault", { -0.94f, 0.34f }, -1.0f, QStringLiteral("A") },
        ReattributionCase { "AboveALowerStoredThreshold", { -0.94f, 0.34f }, 0.3f, QStringLiteral("B") }),
    [](const auto& info) { return std::string(info.param.name); });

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
    std::optional<QString> speakerAfter;
    bool resolved;
};

class MergeEngineNeighbours : public MergeEngineTest, public testing::WithParamInterface<NeighbourCase>
{ };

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
    engine->mergePass();
    engine->refinementPass();
    const QStringList shortLines = log.matching(QStringLiteral("Short segment"));
    if (GetParam().resolved) {
        EXPECT_EQ(shortLines,
            QStringList {
                QStringLiteral("[REFINEMENT] Short segment [5.2s-5.8s] → 'Local-1' (same speaker before & after): "
                               "\"short\"") });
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

TEST_F(MergeEngineTest, RefinementTimerRunsUntilStopped)
{
    clock.setTimerSpeedUp(1000);
    engine->startRefinementTimer();
    engine->add(turn(kLocal, QStringLiteral("Local-1"), 0, 1, kAxis));
    engine->add(turn(kLocal, QStringLiteral("Local-2"), 1, 3, kAxis));
    ASSERT_TRUE(testsupport::waitUntil([&] { return !log.matching(QStringLiteral("Pass complete")).isEmpty(); }));

    engine->stopTimers();
    engine->stopTimers(); // harmless twice
    engine->add(turn(kLocal, QStringLiteral("Local-3"), 3, 4, kAxis));
    bool later = false;
    QTimer::singleShot(clock.timerInterval(3 * MergeEngine::kRefinementInterval), [&] { later = true; });
    ASSERT_TRUE(testsupport::waitUntil([&] { return later; }));
    EXPECT_EQ(log.matching(QStringLiteral("Merging")).size(), 1);
}

} // namespace
