/*
 * Serves a wall clock and a monotonic clock from two atomic millisecond counters that move only
 * when told, and rewrites timer intervals so that a test decides when they run out.
 */
#include "ManualClock.h"

#include <algorithm>

ManualClock::ManualClock(QDateTime start)
    : m_nowMsecs(start.toMSecsSinceEpoch())
{ }

QDateTime ManualClock::now() const
{
    return QDateTime::fromMSecsSinceEpoch(m_nowMsecs.load());
}

double ManualClock::monotonicSeconds() const
{
    return static_cast<double>(m_monotonicMsecs.load()) / 1000.0;
}

std::chrono::milliseconds ManualClock::timerInterval(std::chrono::milliseconds specified) const
{
    if (specified.count() <= 0)
        return specified;
    // Holding wins over a replacement set for the same interval.
    if (m_held.load())
        return kHeldInterval;
    {
        std::lock_guard lock(m_intervalsMutex);
        if (const auto replaced = m_intervals.find(specified); replaced != m_intervals.end())
            return replaced->second;
    }
    // Integer division drops the remainder: at a factor of 100, 250 ms becomes 2 ms, while 50 ms
    // becomes 0 and is raised to 1 ms.
    return std::max(std::chrono::milliseconds(1), specified / m_speedUp.load());
}

void ManualClock::setNow(const QDateTime& now)
{
    m_nowMsecs.store(now.toMSecsSinceEpoch());
}

void ManualClock::advance(std::chrono::milliseconds by)
{
    m_nowMsecs.fetch_add(by.count());
    m_monotonicMsecs.fetch_add(by.count());
}

void ManualClock::setTimerSpeedUp(int factor)
{
    m_speedUp.store(std::max(1, factor));
}

void ManualClock::holdTimers(bool held)
{
    m_held.store(held);
}

void ManualClock::setTimerInterval(std::chrono::milliseconds specified, std::chrono::milliseconds actual)
{
    std::lock_guard lock(m_intervalsMutex);
    m_intervals[specified] = actual;
}
