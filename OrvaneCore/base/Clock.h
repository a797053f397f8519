#pragma once

#include <chrono>

#include <QDateTime>

// The seam for time. Services ask their Clock for "now" and for the length of their timers, so tests can set the
// wall clock and shorten long intervals (a 15 s refinement pass, a 6 h update check) without sleeping.
//
// Thread rule: every member may be called from any thread.
class Clock
{
public:
    virtual ~Clock() = default;

    /// The current wall-clock time.
    virtual QDateTime now() const = 0;

    /// Seconds on a monotonic clock with an arbitrary origin; never goes backwards.
    virtual double monotonicSeconds() const = 0;

    /// The interval a timer should really use for a specified interval (the same, outside tests).
    virtual std::chrono::milliseconds timerInterval(std::chrono::milliseconds specified) const = 0;

    /// The clock of the real world, shared by every service that is not given another.
    static Clock& system();
};

class SystemClock final : public Clock
{
public:
    QDateTime now() const override;
    double monotonicSeconds() const override;
    std::chrono::milliseconds timerInterval(std::chrono::milliseconds specified) const override;
};
