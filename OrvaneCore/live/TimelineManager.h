#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "SampleRate.h"
#include "base/SharedInstance.h"

class Clock;

// The recording's sample clock: counts the 16 kHz samples captured since the current recording started and
// remembers the host (monotonic) time of that start.
//
// Thread rule: every member may be called from any thread. The count is guarded by a mutex held only for one
// load or one add; the start time is an atomic, so a capture path reading it while start() runs on another
// thread is no data race. Nothing here blocks beyond that, allocates or calls out.
class TimelineManager : public SharedInstance<TimelineManager>
{
public:
    /// A time as an integer count of units of 1/timescale seconds.
    struct MediaTime
    {
        std::int64_t value = 0;
        std::int32_t timescale = 1000;

        double seconds() const { return double(value) / double(timescale); }
        friend bool operator==(const MediaTime&, const MediaTime&) = default;
    };

    static constexpr double sampleRate = kStreamSampleRate;

    explicit TimelineManager(const Clock& clock);
    TimelineManager(const TimelineManager&) = delete;
    TimelineManager& operator=(const TimelineManager&) = delete;

    /// Marks the start of a recording: the start time becomes the current host time and the count 0.
    void start();
    /// Adds `samples` to the count.
    void advance(std::uint32_t samples);
    /// Seconds of audio counted since the last start().
    double cumulativeAudioSeconds() const;
    /// Host seconds since the last start() (before any start(), the host time itself).
    double currentAudioTime() const;
    /// The counted audio as a time of millisecond resolution (timescale 1000), rounded to the nearest unit.
    MediaTime cmTimeNow() const;
    /// Host time, in seconds, of the last start(); 0 before any.
    double recordingStartHostTime() const { return m_recordingStartHostTime.load(std::memory_order_acquire); }

private:
    std::uint64_t sampleCount() const;

    const Clock& m_clock;
    std::atomic<double> m_recordingStartHostTime { 0.0 };
    mutable std::mutex m_lock;
    std::uint64_t m_sampleCount = 0; // guarded by m_lock
};
