#include "SpeakerManager.h"

#include <gtest/gtest.h>

#include "Embedding.h"
#include "SampleRate.h"
#include "Voices.h"
#include "WindowedDiarizer.h"

using namespace diarizer;

namespace
{

std::vector<float> direction(float x, float y)
{
    return l2Normalized(std::vector<float> { x, y, 0.0f });
}

KnownSpeaker enrolled(const std::string& id, std::vector<float> embedding)
{
    KnownSpeaker s;
    s.id = id;
    s.name = id;
    s.currentEmbedding = std::move(embedding);
    s.isPermanent = true;
    return s;
}

} // namespace

TEST(SpeakerManager, ThresholdDecidesBetweenKnownAndNewSpeakers)
{
    SpeakerManager manager(0.35f);
    EXPECT_EQ(manager.assign(direction(1, 0), 3.0, 0.0), "1");
    // cos 0.8 is distance 0.2: the same speaker; cos 0.6 is distance 0.4: a new one.
    EXPECT_EQ(manager.assign(direction(0.8f, 0.6f), 3.0, 1.0), "1");
    EXPECT_EQ(manager.assign(direction(0, 1), 3.0, 2.0), "2");
    manager.setSpeakerThreshold(1.0f);
    EXPECT_EQ(manager.knownSpeakers().size(), 2u);
    EXPECT_FALSE(manager.assign(direction(-1, 0.1f), 1.0, 3.0).empty());
    EXPECT_EQ(manager.knownSpeakers().size(), 2u);
}

TEST(SpeakerManager, AVoiceToldApartFromTheOnesNamedBesideItGetsItsOwnName)
{
    SpeakerManager manager(0.35f);
    manager.initializeKnownSpeakers({ enrolled("Ada", direction(1, 0)) }, SpeakerManager::InitMode::Skip, true);
    EXPECT_EQ(manager.assign(direction(0, 1), 3.0, 0.0), "1");
    // Within the threshold of both, but both were named in the same stretch: a new speaker.
    EXPECT_EQ(manager.assign(direction(0.9f, 0.4f), 3.0, 1.0, { "Ada", "1" }), "2");
    // Only the nearest is excluded: the next one within the threshold is taken.
    EXPECT_EQ(manager.assign(direction(0.3f, 1.0f), 3.0, 2.0, { "2" }), "1");
}

// A strict naming threshold for enrolled voices leaves the voices of the meeting told apart as before: a voice
// near the enrolled one but outside its threshold goes to the nearest meeting speaker, or becomes a new one.
TEST(SpeakerManager, EnrolledVoicesHaveAThresholdOfTheirOwn)
{
    struct Case
    {
        const char* what;
        std::vector<float> voice;
        const char* expected;
    };
    // Ada is enrolled at (1, 0) and must be within distance 0.1 (cos 0.9); speaker "1" was met at (0.6, 0.8).
    const Case cases[] = {
        { "within the enrolled threshold", direction(0.95f, 0.312f), "Ada" }, // cos 0.95 to Ada
        { "near Ada, outside hers, within the meeting speaker's", direction(0.85f, 0.527f), "1" }, // Ada 0.85, 1 0.93
        { "near Ada only, outside hers", direction(0.8f, -0.6f), "2" }, // Ada 0.8, 1 0.0
    };
    for (const Case& c : cases) {
        SpeakerManager manager(0.35f);
        manager.setPermanentSpeakerThreshold(0.1f);
        manager.initializeKnownSpeakers({ enrolled("Ada", direction(1, 0)) }, SpeakerManager::InitMode::Skip, true);
        ASSERT_EQ(manager.assign(direction(0.6f, 0.8f), 1.0, 0.0), "1");
        EXPECT_EQ(manager.assign(c.voice, 1.0, 1.0), c.expected) << c.what;
    }
    SpeakerManager manager(0.35f);
    EXPECT_FLOAT_EQ(manager.permanentSpeakerThreshold(), 0.35f) << "until set, the speaker threshold";
}

TEST(SpeakerManager, PermanentSpeakersKeepIdentifierAndEmbedding)
{
    SpeakerManager manager(0.35f);
    manager.initializeKnownSpeakers({ enrolled("Ada", direction(1, 0)) }, SpeakerManager::InitMode::Skip, true);
    // Skip mode keeps the known entry and drops the new one for the same identifier.
    manager.initializeKnownSpeakers({ enrolled("Ada", direction(0, 1)), enrolled("Bo", std::vector<float> {}) },
        SpeakerManager::InitMode::Skip, true);
    ASSERT_EQ(manager.knownSpeakers().size(), 1u);
    EXPECT_EQ(manager.assign(direction(0.9f, 0.3f), 10.0, 0.0), "Ada");
    EXPECT_EQ(manager.knownSpeakers().at("Ada").currentEmbedding, direction(1, 0));
    EXPECT_EQ(manager.assign(direction(0, 1), 10.0, 1.0), "1");
    manager.reset();
    EXPECT_EQ(manager.knownSpeakers().size(), 1u);
    EXPECT_EQ(manager.assign(direction(0, 1), 10.0, 2.0), "1");
}

TEST(WindowedDiarizer, AnEnrolledVoiceKeepsItsIdentifierAcrossWindows)
{
    SKIP_WITHOUT_ESPEAK();
    const auto models = loadDiarizerModels().value();
    WindowedDiarizer extractor;
    extractor.initialize(models);
    auto enrolment = extractor.diarize(diarizertest::speech(true, 2), kStreamSampleRate, 0.0);
    ASSERT_TRUE(enrolment.hasValue());
    ASSERT_FALSE(enrolment->speakerDatabase->empty());

    WindowedDiarizer live;
    live.initialize(models);
    live.speakerManager().setSpeakerThreshold(1.0f - 0.65f);
    live.speakerManager().initializeKnownSpeakers(
        { enrolled("Ada", enrolment->speakerDatabase->begin()->second) }, SpeakerManager::InitMode::Skip, true);
    std::map<std::string, double> labels;
    for (int part = 0; part < 2; ++part) {
        for (bool high : { true, false }) {
            auto result = live.diarize(diarizertest::speech(high, part), kStreamSampleRate, 10.0 * part);
            ASSERT_TRUE(result.hasValue());
            for (const auto& s : result->segments) {
                EXPECT_GE(s.start, 10.0f * float(part));
                labels[(high ? "high:" : "low:") + s.speakerId] += s.end - s.start;
            }
        }
    }
    EXPECT_GT(labels["high:Ada"], 5.0);
    EXPECT_EQ(labels.count("low:Ada"), 0u);
    EXPECT_GT(labels["low:1"], 5.0);
}
