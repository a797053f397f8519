/*
 * Runs the whole-file diarizer on a WAV file assembled from two synthesised voices, and on a path
 * with no file. The first test notes where each turn begins while it builds the audio, then
 * compares those times with the changes of speaker in the result.
 */
#include "OfflineDiarizer.h"

#include <cmath>
#include <set>

#include <gtest/gtest.h>

#include "SampleRate.h"
#include "Voices.h"

using namespace diarizer;

TEST(OfflineDiarizer, TwoVoicesGiveTwoSpeakersWithTurnChangesNearTheReference)
{
    SKIP_WITHOUT_ESPEAK();
    std::vector<float> audio(8000, 0.0f);
    std::vector<double> changes;
    const bool order[] = { false, true, false, true };
    for (int i = 0; i < 4; ++i) {
        // With i / 2 the recordings run 0, 0, 1, 1, so each voice speaks twice with different
        // speech.
        const auto& s = diarizertest::speech(order[i], i / 2);
        // Taken before the turn is appended, so the reference is the start of the new voice, after
        // the 6400-sample pause that ends the previous turn.
        if (i > 0)
            changes.push_back(double(audio.size()) / kStreamSampleRate);
        audio.insert(audio.end(), s.begin(), s.end());
        audio.insert(audio.end(), 6400, 0.0f);
    }
    const std::string path = ::testing::TempDir() + "/two-voices.wav";
    ASSERT_TRUE(testspeech::writeWav(path, audio));

    OfflineDiarizer offline;
    ASSERT_TRUE(offline.prepareModels().hasValue());
    auto result = offline.process(path);
    ASSERT_TRUE(result.hasValue()) << result.error().description();
    std::set<std::string> speakers;
    for (const auto& s : result->segments)
        speakers.insert(s.speakerId);
    EXPECT_EQ(speakers, (std::set<std::string> { "1", "2" }));
    ASSERT_TRUE(result->speakerDatabase.has_value());
    EXPECT_EQ(result->speakerDatabase->size(), 2u);

    std::vector<double> found;
    // Neighbouring segments of one speaker are not a change, so a turn split by a pause adds
    // nothing to the list.
    for (std::size_t i = 1; i < result->segments.size(); ++i) {
        if (result->segments[i].speakerId != result->segments[i - 1].speakerId)
            found.push_back(result->segments[i].start);
    }
    // Must stop the test on a mismatch, since the loop below indexes both lists together.
    ASSERT_EQ(found.size(), changes.size());
    for (std::size_t i = 0; i < changes.size(); ++i)
        EXPECT_NEAR(found[i], changes[i], 1.0);
}

TEST(OfflineDiarizer, UnreadableFileIsAnError)
{
    OfflineDiarizer offline;
    ASSERT_TRUE(offline.prepareModels().hasValue());
    auto result = offline.process(std::filesystem::path(::testing::TempDir()) / "no-such.wav");
    ASSERT_FALSE(result.hasValue());
    EXPECT_EQ(result.error().kind, DiarizerError::Kind::FileUnreadable);
}
