/*
 * Checks what a refinement progress object reports for the state written to it: a status text, an
 * optional fraction and an active flag. A table of states runs through one parameterized test,
 * which reads every value both through its C++ accessor and through its Qt property, so the two
 * views cannot drift apart. The plain tests then follow a whole run of writes with their change
 * signals, compare states for equality, and look up the shared instance. No progress object is
 * shared between tests; those that need one build their own.
 */
#include "refinement/RefinementProgress.h"

#include <optional>

#include <gtest/gtest.h>

#include <QSignalSpy>

namespace
{

using State = RefinementProgress::State;

// An empty `fraction` means that progress cannot be measured, which is a different answer from
// 0.0, the start of the work.
struct ProgressCase
{
    const char* name;
    State state;
    QString text;
    std::optional<double> fraction;
    bool active;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of ProgressCase. Failure messages then show the case's name.
void PrintTo(const ProgressCase& c, std::ostream* out)
{
    *out << c.name;
}

class RefinementProgressTable : public testing::TestWithParam<ProgressCase>
{ };

TEST_P(RefinementProgressTable, TextFractionAndActivity)
{
    const ProgressCase& c = GetParam();
    RefinementProgress progress;
    progress.setState(c.state);
    EXPECT_EQ(progress.statusText(), c.text);
    if (c.fraction) {
        // Stops the test before the next line would dereference an empty optional.
        ASSERT_TRUE(progress.fraction().has_value());
        EXPECT_DOUBLE_EQ(*progress.fraction(), *c.fraction);
        EXPECT_DOUBLE_EQ(progress.property("fraction").toDouble(), *c.fraction);
    } else {
        EXPECT_FALSE(progress.fraction().has_value());
        EXPECT_FALSE(progress.property("fraction").isValid());
    }
    EXPECT_EQ(progress.isActive(), c.active);
    EXPECT_EQ(progress.property("isActive").toBool(), c.active);
    EXPECT_EQ(progress.property("statusText").toString(), c.text);
}

// The file in work does not count as done: with a span of 0.4 per stage, diarizing 2 of 2 gives
// 0.4 * (2 - 1) / 2 = 0.2, and transcribing 2 of 2 gives 0.4 + 0.2 = 0.6. A file count of 0 leaves
// no fraction but still a text. The case names become test names, so they must be unique and hold
// no spaces.
INSTANTIATE_TEST_SUITE_P(States, RefinementProgressTable,
    testing::Values(ProgressCase { "Idle", State::idle(), QString(), std::nullopt, false },
        ProgressCase { "PreparingModels", State::preparingModels(), QStringLiteral("Preparing refinement models..."),
            std::nullopt, true },
        ProgressCase { "DiarizingFirstOfOne", State::diarizing(QStringLiteral("Local"), 1, 1),
            QStringLiteral("Diarizing Local audio (1/1)..."), 0.0, true },
        ProgressCase { "DiarizingSecondOfTwo", State::diarizing(QStringLiteral("Remote"), 2, 2),
            QStringLiteral("Diarizing Remote audio (2/2)..."), 0.2, true },
        ProgressCase { "DiarizingNoFiles", State::diarizing(QStringLiteral("Local"), 3, 0),
            QStringLiteral("Diarizing Local audio (3/0)..."), std::nullopt, true },
        ProgressCase { "TranscribingFirstOfOne", State::transcribing(QStringLiteral("Local"), 1, 1),
            QStringLiteral("Transcribing Local audio (1/1)..."), 0.4, true },
        ProgressCase { "TranscribingSecondOfTwo", State::transcribing(QStringLiteral("Remote"), 2, 2),
            QStringLiteral("Transcribing Remote audio (2/2)..."), 0.6, true },
        ProgressCase { "TranscribingNoFiles", State::transcribing(QStringLiteral("Remote"), 1, 0),
            QStringLiteral("Transcribing Remote audio (1/0)..."), std::nullopt, true },
        ProgressCase { "BuildingTranscript", State::buildingTranscript(),
            QStringLiteral("Building refined transcript..."), 0.8, true },
        ProgressCase {
            "CompressingAudio", State::compressingAudio(), QStringLiteral("Compressing audio to Opus..."), 0.9, true },
        ProgressCase { "CompleteEmpty", State::complete(0, 0),
            QStringLiteral("Refinement complete: 0 segments (was 0)"), 1.0, false },
        ProgressCase { "Complete", State::complete(12, 9), QStringLiteral("Refinement complete: 12 segments (was 9)"),
            1.0, false },
        ProgressCase { "Failed", State::failed(QStringLiteral("x")), QStringLiteral("Refinement failed: x"),
            std::nullopt, false }),
    [](const testing::TestParamInfo<ProgressCase>& info) { return std::string(info.param.name); });

TEST(RefinementProgress, StartsIdleAndTellsObserversOfEveryWrite)
{
    RefinementProgress progress;
    EXPECT_EQ(progress.state(), State::idle());
    // The spy counts signals from here on, so it must exist before the first write.
    QSignalSpy changed(&progress, &RefinementProgress::stateChanged);

    // A full run over both streams, as the post-recording work writes it.
    const QList<State> run { State::preparingModels(), State::diarizing(QStringLiteral("Local"), 1, 2),
        State::diarizing(QStringLiteral("Remote"), 2, 2), State::transcribing(QStringLiteral("Local"), 1, 2),
        State::transcribing(QStringLiteral("Remote"), 2, 2), State::buildingTranscript(), State::compressingAudio(),
        State::complete(3, 2), State::idle() };
    QStringList texts;
    for (const State& state : run) {
        progress.setState(state);
        EXPECT_EQ(progress.state(), state);
        // Read inside the loop because the next write replaces the text.
        texts.append(progress.statusText());
    }
    // Nine writes give nine signals, the final return to idle included.
    EXPECT_EQ(changed.count(), run.size());
    EXPECT_EQ(texts,
        QStringList({ QStringLiteral("Preparing refinement models..."),
            QStringLiteral("Diarizing Local audio (1/2)..."), QStringLiteral("Diarizing Remote audio (2/2)..."),
            QStringLiteral("Transcribing Local audio (1/2)..."), QStringLiteral("Transcribing Remote audio (2/2)..."),
            QStringLiteral("Building refined transcript..."), QStringLiteral("Compressing audio to Opus..."),
            QStringLiteral("Refinement complete: 3 segments (was 2)"), QStringLiteral("") }));
}

TEST(RefinementProgress, StatesAreEqualOnlyWithTheSameCaseAndPayload)
{
    EXPECT_EQ(State::diarizing(QStringLiteral("Local"), 1, 2), State::diarizing(QStringLiteral("Local"), 1, 2));
    EXPECT_NE(State::diarizing(QStringLiteral("Local"), 1, 2), State::transcribing(QStringLiteral("Local"), 1, 2));
    EXPECT_NE(State::diarizing(QStringLiteral("Local"), 1, 2), State::diarizing(QStringLiteral("Remote"), 1, 2));
    // The same two numbers swapped: the position of each counts, not just the pair.
    EXPECT_NE(State::complete(1, 2), State::complete(2, 1));
    EXPECT_NE(State::failed(QStringLiteral("a")), State::failed(QStringLiteral("b")));
    // Neither state carries any visible text, so only the case tells them apart.
    EXPECT_NE(State::idle(), State::failed(QStringLiteral("")));
}

TEST(RefinementProgress, OneSharedInstanceWhileInstalled)
{
    RefinementProgress progress;
    // Declared after the progress object and therefore destroyed before it, so the installation
    // never outlasts the object it refers to.
    const RefinementProgress::Installer installed(progress);
    EXPECT_EQ(&RefinementProgress::shared(), &progress);
}

} // namespace
