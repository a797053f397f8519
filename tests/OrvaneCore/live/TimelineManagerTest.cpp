/*
 * Checks that a timeline keeps two separate times: host time, read from the clock since the last
 * start, and audio time, counted from the samples passed to advance(). A start resets both, and
 * neither drives the other. The first tests move a manual clock by hand to get exact values; the
 * last uses the system clock and several threads to check that concurrent calls lose no samples.
 */
#include "live/TimelineManager.h"

#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ManualClock.h"
#include "SampleRate.h"
#include "base/Clock.h"

namespace
{

using namespace std::chrono_literals;

TEST(TimelineManager, BeforeAnyStartTheStartTimeIsZeroAndNothingIsCounted)
{
    ManualClock clock;
    clock.advance(2500ms);
    TimelineManager timeline(clock);
    EXPECT_DOUBLE_EQ(timeline.currentAudioTime(), 2.5);
    EXPECT_DOUBLE_EQ(timeline.cumulativeAudioSeconds(), 0.0);
    // The media time follows the sample count, so it stays at 0 although the clock already reads
    // 2.5 s.
    EXPECT_EQ(timeline.cmTimeNow(), (TimelineManager::MediaTime { 0, 1000 }));
}

TEST(TimelineManager, CountsSamplesAsSecondsAndMilliseconds)
{
    ManualClock clock;
    TimelineManager timeline(clock);
    timeline.start();
    timeline.advance(0);
    EXPECT_DOUBLE_EQ(timeline.cumulativeAudioSeconds(), 0.0);
    timeline.advance(16);
    EXPECT_EQ(timeline.cmTimeNow(), (TimelineManager::MediaTime { 1, 1000 }));
    timeline.advance(kStreamSampleRate - 16);
    EXPECT_EQ(timeline.cumulativeAudioSeconds(), 1.0);
    EXPECT_EQ(timeline.cmTimeNow(), (TimelineManager::MediaTime { 1000, 1000 }));
    timeline.advance(24); // 1.5 ms more rounds to the nearest millisecond
    EXPECT_EQ(timeline.cmTimeNow().value, 1002);
}

TEST(TimelineManager, HostTimeRunsOnWithoutBuffersAndAStartResetsBoth)
{
    ManualClock clock;
    TimelineManager timeline(clock);
    clock.advance(10s);
    timeline.start();
    // 8000 samples are half a second of audio, while the clock moves 1.2 s; the two results below
    // must differ.
    timeline.advance(8000);
    clock.advance(1200ms);
    EXPECT_DOUBLE_EQ(timeline.currentAudioTime(), 1.2);
    EXPECT_DOUBLE_EQ(timeline.cumulativeAudioSeconds(), 0.5);

    clock.advance(800ms);
    timeline.start();
    EXPECT_DOUBLE_EQ(timeline.recordingStartHostTime(), 12.0);
    EXPECT_DOUBLE_EQ(timeline.currentAudioTime(), 0.0);
    EXPECT_DOUBLE_EQ(timeline.cumulativeAudioSeconds(), 0.0);
}

// Two capture paths advance and read while the recording engine restarts the clock: every count is kept, and
// (under the sanitizers) the shared start time is no data race.
TEST(TimelineManager, CaptureThreadsShareTheClock)
{
    TimelineManager timeline(Clock::system());
    timeline.start();
    constexpr int kBuffers = 20000;
    std::atomic<bool> done { false };
    std::thread reader([&] {
        while (!done.load()) {
            // A restart can land while this value is being worked out, so a slightly negative
            // result is allowed.
            EXPECT_GE(timeline.currentAudioTime(), -1.0);
            (void)timeline.recordingStartHostTime();
        }
    });
    std::vector<std::thread> capture;
    for (int path = 0; path < 2; ++path) {
        capture.emplace_back([&] {
            for (int i = 0; i < kBuffers; ++i) {
                timeline.advance(160);
                EXPECT_GE(timeline.cumulativeAudioSeconds(), 0.0);
                (void)timeline.currentAudioTime();
            }
        });
    }
    for (int i = 0; i < 1000; ++i)
        timeline.start(); // writes the start time while the readers run; the count restarts with each
    for (std::thread& t : capture)
        t.join();
    done.store(true);
    reader.join();
    // Restarts throw away samples counted so far, so just an upper bound holds: 2 * 20000 * 160
    // samples at 16000 a second are 400 s.
    EXPECT_LE(timeline.cumulativeAudioSeconds(), 2.0 * kBuffers * 160 / kStreamSampleRate);

    timeline.start();
    std::vector<std::thread> counters;
    for (int path = 0; path < 4; ++path)
        counters.emplace_back([&] {
            for (int i = 0; i < kBuffers; ++i)
                timeline.advance(3);
        });
    for (std::thread& t : counters)
        t.join();
    // With no restart running, the count must be exact: 240000 samples are 15000 ms. Adding 8
    // before dividing by 16 rounds to the nearest millisecond. Rounding each 3-sample step by
    // itself would give 0.
    EXPECT_EQ(timeline.cmTimeNow().value, (4 * kBuffers * 3 + 8) / 16);
    EXPECT_DOUBLE_EQ(timeline.cumulativeAudioSeconds(), 4.0 * kBuffers * 3 / kStreamSampleRate);
}

} // namespace
