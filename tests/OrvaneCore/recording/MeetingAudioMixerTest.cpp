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

// Only samples beyond what the mixer holds are dropped and counted, never written out of place.
TEST(MeetingAudioMixerTest, CountsWhatGoesBeyondWhatItHolds)
{
    MeetingAudioMixer mixer;
    mixer.add(1, block(MeetingAudioMixer::kMaxPendingFrames + 800, 0.5f), MeetingAudioMixer::kMaxPendingFrames + 800);
    EXPECT_EQ(mixer.droppedFrames(), 800);
    const QList<float> out = mixer.flush(MeetingAudioMixer::kMaxPendingFrames + 800);
    EXPECT_EQ(countOf(out, 0.5f), MeetingAudioMixer::kMaxPendingFrames);
}

namespace
{

// A capture's first fragment that came late, in one piece longer than what is still open before the present.
struct BurstCase
{
    const char* name;
    bool withTime; // it brings its capture time (and the present's on that time base)
    bool afterAnother; // another capture placed by its time came first, so the time base is set
};

void PrintTo(const BurstCase& c, std::ostream* out)
{
    *out << c.name;
}

class MeetingAudioMixerBurstTest : public testing::TestWithParam<BurstCase>
{ };

} // namespace

// A capture that starts while its thread was held (on a starved machine) brings its first audio in one burst
// after more than the allowance: it is kept whole, right after the output already released, and its next
// fragments follow on; add() says how far it went past its place.
TEST_P(MeetingAudioMixerBurstTest, KeepsALateFirstBurstWhole)
{
    const BurstCase& c = GetParam();
    constexpr qint64 kTimeBase = 1'000'000;
    constexpr qint64 kBurst = 3840; // 240 ms: 90 ms more than the allowance
    MeetingAudioMixer mixer;
    mixer.reset(0);
    qint64 now = 8000;
    if (c.afterAnother) {
        // Recorded where the time base puts position 0.
        mixer.add(1, block(320, 0.25f), 320, kTimeBase, kTimeBase + 320);
        mixer.removeCapture(1);
    }
    QList<float> out = mixer.take(now);
    const qint64 released = mixer.releasedUpTo();
    ASSERT_EQ(released, now - kLatency);
    // Recorded from `now - kBurst` on, it reaches back 1440 frames into the released output.
    const qint64 recordedAt = kTimeBase + now - kBurst;
    const auto capturedAt = [&](qint64 at) { return c.withTime ? std::optional(at) : std::nullopt; };
    const qint64 moved = mixer.add(2, block(kBurst, 0.5f), now, capturedAt(recordedAt), capturedAt(kTimeBase + now));
    EXPECT_EQ(moved, kBurst - kLatency);
    EXPECT_EQ(
        mixer.add(2, block(320, 0.5f), now + 320, capturedAt(recordedAt + kBurst), capturedAt(kTimeBase + now + 320)),
        0);
    out += mixer.flush(now + 8000);

    EXPECT_EQ(mixer.droppedFrames(), 0);
    EXPECT_EQ(countOf(out, 0.5f), kBurst + 320) << "captured audio lost";
    EXPECT_EQ(out.indexOf(0.5f), released);
    EXPECT_EQ(out.lastIndexOf(0.5f), released + kBurst + 320 - 1) << "not one piece";
}

INSTANTIATE_TEST_SUITE_P(Captures, MeetingAudioMixerBurstTest,
    testing::Values(BurstCase { "FirstCaptureWithItsTime", true, false },
        BurstCase { "LaterCaptureByItsTime", true, true }, BurstCase { "WithoutCaptureTime", false, false }),
    [](const auto& info) { return std::string(info.param.name); });

namespace
{

// One capture's 20 ms fragments (a constant value), replayed against a 10 ms consumer tick; each fragment arrives
// once it has been recorded, plus its delay, and never ahead of its predecessor.
struct TimedCase
{
    const char* name;
    qint64 lateFragment = -1; // this one arrives `lateBy` frames after it was recorded
    qint64 lateBy = 0;
    qint64 merged = 0; // the late one brings this many of its successors along, as one long fragment
    qint64 stallFrom = -1; // the consumer thread does nothing in [stallFrom, stallFrom + stallFor)
    bool paceStalls = false; // only the pace stops there (the microphone's thread stalled)
    qint64 stallFor = 0;
    qint64 gapAfter = -1; // the capture ends after this many fragments and another starts a second later
    bool exact = false; // every fragment lands where it was recorded
};

void PrintTo(const TimedCase& c, std::ostream* out)
{
    *out << c.name;
}

class MeetingAudioMixerTimedTest : public testing::TestWithParam<TimedCase>
{ };

} // namespace

// However a capture's fragments reach the mixer (late, in a burst after a stall, across a gap), every frame is in
// the output once: none lost, none summed onto another, and the output is as long as the clock.
TEST_P(MeetingAudioMixerTimedTest, LosesAndOverlapsNothing)
{
    const TimedCase& c = GetParam();
    constexpr qint64 kFragment = 320;
    constexpr qint64 kTick = 160;
    constexpr qint64 kFragments = 60;
    constexpr qint64 kTimeBase = 1'000'000'000; // the capture times' own zero is anywhere
    const qint64 gap = c.gapAfter >= 0 ? kStreamSampleRate : 0;
    const qint64 end = (kFragments + 1) * kFragment + gap + 2 * kLatency + c.stallFor + c.lateBy;

    struct Fragment
    {
        quint32 capture;
        qint64 recordedAt; // when its first frame was recorded
        qint64 frames;
        qint64 arrival;
    };
    std::vector<Fragment> fragments;
    qint64 previousArrival = 0;
    for (qint64 k = 0; k < kFragments; ++k) {
        const bool second = c.gapAfter >= 0 && k >= c.gapAfter;
        const qint64 recordedAt = k * kFragment + (second ? gap : 0);
        const qint64 frames = (k == c.lateFragment ? 1 + c.merged : 1) * kFragment;
        qint64 arrival = recordedAt + frames + (k == c.lateFragment ? c.lateBy : 0);
        arrival = std::max(arrival, previousArrival);
        previousArrival = arrival;
        fragments.push_back({ second ? 2u : 1u, recordedAt, frames, arrival });
        k += frames / kFragment - 1;
    }

    MeetingAudioMixer mixer;
    mixer.reset(0);
    QList<float> out;
    size_t next = 0;
    for (qint64 now = kTick; now <= end; now += kTick) {
        const bool stalled = c.stallFrom >= 0 && now >= c.stallFrom && now < c.stallFrom + c.stallFor;
        if (stalled && !c.paceStalls)
            continue;
        const qint64 pace = stalled ? c.stallFrom : now;
        for (; next < fragments.size() && fragments[next].arrival <= now; ++next) {
            const Fragment& f = fragments[next];
            if (f.capture == 2 && next > 0 && fragments[next - 1].capture == 1)
                mixer.removeCapture(1);
            mixer.add(f.capture, block(f.frames, 0.5f), pace, kTimeBase + f.recordedAt);
        }
        out += mixer.take(pace);
    }
    out += mixer.flush(end);

    ASSERT_EQ(out.size(), end);
    EXPECT_EQ(mixer.droppedFrames(), 0);
    EXPECT_EQ(countOf(out, 0.5f), kFragments * kFragment) << "frames lost or summed";
    EXPECT_EQ(countOf(out, 0.5f) + countOf(out, 0.0f), end) << "frames summed onto each other";
    if (c.exact) {
        const qsizetype first = out.indexOf(0.5f);
        EXPECT_EQ(out.lastIndexOf(0.5f) - first + 1, kFragments * kFragment) << "a fragment out of its place";
    }
    if (gap > 0) {
        const qsizetype firstEnd = out.indexOf(0.5f) + c.gapAfter * kFragment;
        const qsizetype second = out.indexOf(0.5f, firstEnd);
        EXPECT_NEAR(double(second - firstEnd), double(gap), double(kFragment)) << "the gap is not its length";
    }
}

INSTANTIATE_TEST_SUITE_P(Arrivals, MeetingAudioMixerTimedTest,
    testing::Values(TimedCase { .name = "OnTime", .exact = true },
        // Its place was partly released when it came: it goes on at the present.
        TimedCase { .name = "LateJustPastItsPlace", .lateFragment = 10, .lateBy = kLatency },
        TimedCase { .name = "LateFarBeyondTheAllowance", .lateFragment = 10, .lateBy = 3 * kLatency },
        // 320 ms in one piece, a little late: it starts long before what is still open.
        TimedCase { .name = "LongFragmentLate", .lateFragment = 10, .lateBy = kLatency / 2, .merged = 15 },
        // The capture's first 260 ms come in one piece, later than the allowance.
        TimedCase { .name = "FirstFragmentLongAndLate", .lateFragment = 0, .lateBy = kLatency, .merged = 12 },
        TimedCase { .name = "BurstAfterAStall", .stallFrom = 4000, .stallFor = 6400, .exact = true },
        TimedCase {
            .name = "BurstAfterALongStall", .stallFrom = 4000, .stallFor = 3 * kStreamSampleRate / 2, .exact = true },
        TimedCase { .name = "PaceStalls", .stallFrom = 4000, .paceStalls = true, .stallFor = 6400, .exact = true },
        TimedCase { .name = "GapBetweenCaptures", .gapAfter = 20 },
        // The next capture starts while the present lags (the microphone's silence for the gap is still due).
        TimedCase {
            .name = "GapWhileThePaceLags", .stallFrom = 19200, .paceStalls = true, .stallFor = 6400, .gapAfter = 20 }),
    [](const auto& info) { return std::string(info.param.name); });
