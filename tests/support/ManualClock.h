#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>

#include <QDateTime>

#include "base/Clock.h"

// A clock for tests: "now" stands still until set or advanced, and timer intervals are divided by a factor, held, or
// replaced one by one where a test decides when a deadline passes.
//
// Thread rule: every member may be called from any thread.
class ManualClock final : public Clock
{
public:
    explicit ManualClock(QDateTime start = QDateTime(QDate(2026, 1, 15), QTime(9, 30), Qt::UTC));

    QDateTime now() const override;
    double monotonicSeconds() const override;
    std::chrono::milliseconds timerInterval(std::chrono::milliseconds specified) const override;

    /// Sets the wall clock; the monotonic clock is not moved.
    void setNow(const QDateTime& now);
    /// Moves both clocks forward.
    void advance(std::chrono::milliseconds by);
    /// Timers run this many times faster than specified (at least 1 ms each).
    void setTimerSpeedUp(int factor);
    /// While held, every timer started asks for kHeldInterval, so none runs out before the test makes it (it
    /// sends the timer its QTimerEvent): what happens before a delay ends no longer depends on the machine's speed.
    void holdTimers(bool held);

    static constexpr std::chrono::milliseconds kHeldInterval = std::chrono::hours(1);
    /// Timers specified as `specified` run for `actual` instead, whatever the speed-up: a product deadline that
    /// would race what a test waits for is lengthened, or shortened for the test of the deadline itself.
    void setTimerInterval(std::chrono::milliseconds specified, std::chrono::milliseconds actual);

private:
    std::atomic<qint64> m_nowMsecs;
    std::atomic<qint64> m_monotonicMsecs { 0 };
    std::atomic<int> m_speedUp { 1 };
    std::atomic<bool> m_held { false };
    mutable std::mutex m_intervalsMutex;
    std::map<std::chrono::milliseconds, std::chrono::milliseconds> m_intervals;
};
