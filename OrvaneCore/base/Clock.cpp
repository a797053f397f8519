/*
 * Takes wall time from Qt and monotonic time from steady_clock, passes timer lengths through
 * unchanged, and hands every system() caller one function-local static.
 */
#include "base/Clock.h"

Clock& Clock::system()
{
    static SystemClock clock;
    return clock;
}

QDateTime SystemClock::now() const
{
    return QDateTime::currentDateTime();
}

double SystemClock::monotonicSeconds() const
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

std::chrono::milliseconds SystemClock::timerInterval(std::chrono::milliseconds specified) const
{
    return specified;
}
