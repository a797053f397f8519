/*
 * Feeds fixed text pieces and sample blocks to two static functions of the transcriber, with no
 * microphone or recogniser involved. The text test is one running session in which each step
 * builds on the strings the step before left behind, while the level test treats each block on its
 * own.
 */
#include <vector>

#include <gtest/gtest.h>

#include "voice/VoiceCommandTranscriber.h"

namespace
{

using namespace Qt::StringLiterals;

struct FoldStep
{
    const char* text;
    bool isFinal;
    const char* transcript;
    const char* finalized;
};

// Final pieces join with one space and only grow; each provisional tail replaces the one before; white space
// around a result never shows; an empty final piece adds no space.
TEST(VoiceCommandTranscriber, FoldsResultsIntoTheTranscript)
{
    const std::vector<FoldStep> steps = {
        { "  A\n", true, "A", "A" },
        { "B", true, "A B", "A B" },
        { "C", false, "A B C", "A B" },
        { "D d", false, "A B D d", "A B" },
        { "", true, "A B", "A B" },
        { " \n", true, "A B", "A B" },
        { "E", true, "A B E", "A B E" },
        { "", false, "A B E", "A B E" },
    };
    // Both strings carry over from row to row, so rows cannot be reordered or run alone: D d gives
    // A B D d only because A B was already final.
    QString finalized;
    QString transcript;
    for (const FoldStep& step : steps) {
        SCOPED_TRACE(step.text);
        VoiceCommandTranscriber::fold(finalized, transcript, QString::fromUtf8(step.text), step.isFinal);
        EXPECT_EQ(transcript, QString::fromUtf8(step.transcript));
        EXPECT_EQ(finalized, QString::fromUtf8(step.finalized));
    }
}

TEST(VoiceCommandTranscriber, LevelIsEightTimesTheRmsCappedAtOne)
{
    struct Case
    {
        float magnitude;
        int count;
        float level;
    };
    // 0.05 gives 8 x 0.05 = 0.4, 0.125 just reaches the cap, and the block with no samples must
    // give 0 although it has no mean.
    for (const Case& c : { Case { 0.05f, 4096, 0.4f }, Case { 0.125f, 4096, 1.0f }, Case { 0.5f, 10, 1.0f },
             Case { 0.0f, 4096, 0.0f }, Case { 0.3f, 0, 0.0f } }) {
        std::vector<float> samples(size_t(c.count), c.magnitude);
        // Alternating signs bring the plain mean to zero but leave the RMS at the magnitude.
        for (size_t i = 0; i < samples.size(); i += 2)
            samples[i] = -c.magnitude;
        EXPECT_NEAR(VoiceCommandTranscriber::levelOf(samples), c.level, 1e-5) << c.magnitude << " x " << c.count;
    }
}

} // namespace
