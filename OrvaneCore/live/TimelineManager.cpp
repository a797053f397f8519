/*
 * Measures a recording in two ways: by the samples that advance() counts and by the host time
 * passed since start(). cumulativeAudioSeconds() and cmTimeNow() follow the samples, while
 * currentAudioTime() follows the clock and so moves on even when no samples are counted.
 */
#include "live/TimelineManager.h"

#include "base/Clock.h"

TimelineManager::TimelineManager(const Clock& clock)
    : m_clock(clock)
{ }

void TimelineManager::start()
{
    m_recordingStartHostTime.store(m_clock.monotonicSeconds(), std::memory_order_release);
    std::lock_guard lock(m_lock);
    m_sampleCount = 0;
}

void TimelineManager::advance(std::uint32_t samples)
{
    std::lock_guard lock(m_lock);
    m_sampleCount += samples;
}

std::uint64_t TimelineManager::sampleCount() const
{
    std::lock_guard lock(m_lock);
    return m_sampleCount;
}

double TimelineManager::cumulativeAudioSeconds() const
{
    return double(sampleCount()) / sampleRate;
}

double TimelineManager::currentAudioTime() const
{
    return m_clock.monotonicSeconds() - recordingStartHostTime();
}

TimelineManager::MediaTime TimelineManager::cmTimeNow() const
{
    // Integer arithmetic: 16 samples are exactly one millisecond; a remainder rounds to the nearest one.
    const std::uint64_t count = sampleCount();
    // Adding 8 rounds a half up: 1000 samples are 62.5 ms, and 1008 / 16 gives 63.
    return MediaTime { std::int64_t((count + 8) / 16), 1000 };
}
