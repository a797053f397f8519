/*
 * Checks that turning the engine's diarization result into the application's record keeps the
 * stream and the segments, and gives a speaker database that is empty when the engine has none.
 */
#include "refinement/DiarizationResult.h"

#include <gtest/gtest.h>

namespace
{

TEST(DiarizationResult, AnAbsentSpeakerDatabaseBecomesAnEmptyOne)
{
    diarizer::DiarizationResult engine;
    engine.segments = { { "S1", 0.5f, 2.0f, {} }, { "S2", 2.0f, 3.5f, {} } };
    const DiarizationResult record = DiarizationResult::from(StreamType::Meeting, engine);
    EXPECT_EQ(record.stream, StreamType::Meeting);
    ASSERT_EQ(record.segments.size(), 2u);
    EXPECT_EQ(record.segments[1].speakerId, "S2");
    EXPECT_TRUE(record.speakerDatabase.isEmpty());
}

TEST(DiarizationResult, TheSpeakerDatabaseIsKeptPerSpeaker)
{
    diarizer::DiarizationResult engine;
    engine.segments = { { "S1", 0.0f, 1.0f, {} } };
    engine.speakerDatabase = diarizer::SpeakerDatabase { { "S1", { 0.25f, 0.5f } }, { "S2", {} } };
    const DiarizationResult record = DiarizationResult::from(StreamType::Mic, engine);
    EXPECT_EQ(record.speakerDatabase.value(QStringLiteral("S1")), QList<float>({ 0.25f, 0.5f }));
    // An empty list is also what value() returns for a missing key, so contains() is what proves
    // that S2 was kept.
    EXPECT_TRUE(record.speakerDatabase.contains(QStringLiteral("S2")));
    EXPECT_TRUE(record.speakerDatabase.value(QStringLiteral("S2")).isEmpty());
}

} // namespace
