#include "recording/MeetingAudioMixer.h"

#include <gtest/gtest.h>

namespace
{

std::vector<float> block(qsizetype frames, float value)
{
    return std::vector<float>(size_t(frames), value);
}

qsizetype countOf(const QList<float>& samples, float value)
{
    return std::count(samples.begin(), samples.end(), value);
}

constexpr qint64 kLatency = MeetingAudioMixer::kLatencyFrames;

} // namespace

// Two captures are summed where they overlap, and the places neither covered are silence: the output is as long
// as the time that passed, however little the captures delivered.
TEST(MeetingAudioMixerTest, SumsCapturesAndPadsWithSilenceByTheClock)
{
    MeetingAudioMixer mixer;
    mixer.reset(0);
    mixer.add(1, block(320, 0.25f), 1000);
    mixer.add(2, block(320, 0.5f), 1000);
    QList<float> out = mixer.take(1000 + kLatency);
    out += mixer.flush(5000);
    ASSERT_EQ(out.size(), 5000);
    EXPECT_EQ(countOf(out, 0.75f), 320);
    EXPECT_EQ(out[680], 0.75f);
    EXPECT_EQ(countOf(out, 0.0f), 5000 - 320);
    EXPECT_EQ(mixer.droppedFrames(), 0);
}

// A capture that paused (a corked application on PipeWire delivers nothing) resumes at the present, not right
// after its last fragment; fragments that come a little late still land after their predecessor.
TEST(MeetingAudioMixerTest, PlacesAResumedCaptureAtThePresent)
{
    MeetingAudioMixer mixer;
    mixer.add(1, block(320, 0.5f), 320);
    mixer.add(1, block(320, 0.5f), 640 + kLatency / 2); // late, within the allowance: follows on
    EXPECT_TRUE(mixer.take(640).isEmpty());
    const QList<float> first = mixer.take(16000);
    EXPECT_EQ(countOf(first, 0.5f), 640);
    EXPECT_EQ(first[0], 0.5f);
    mixer.add(1, block(320, 0.25f), 32000); // after a pause of about a second
    const QList<float> rest = mixer.flush(32000);
    ASSERT_EQ(first.size() + rest.size(), 32000);
    EXPECT_EQ(rest.indexOf(0.25f) + first.size(), 32000 - 320);
    EXPECT_EQ(mixer.droppedFrames(), 0);
}

// Samples for places already released are dropped and counted, never written out of place.
TEST(MeetingAudioMixerTest, CountsWhatCameTooLate)
{
    MeetingAudioMixer mixer;
    mixer.add(1, block(3200, 0.5f), 3200);
    const QList<float> out = mixer.take(3200);
    EXPECT_EQ(out.size(), 3200 - kLatency);
    EXPECT_EQ(mixer.droppedFrames(), 0);
    mixer.add(2, block(4000, 0.25f), 3200); // longer than the time passed: its head is before the released part
    EXPECT_EQ(mixer.droppedFrames(), 800 + (3200 - kLatency));
}
