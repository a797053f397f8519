#include "base/Clock.h"

#include <gtest/gtest.h>

#include "ManualClock.h"

namespace
{

using namespace std::chrono_literals;

TEST(Clock, SystemClockKeepsIntervals)
{
    EXPECT_EQ(Clock::system().timerInterval(15s), 15s);
    const double before = Clock::system().monotonicSeconds();
    EXPECT_LE(before, Clock::system().monotonicSeconds());
}

TEST(Clock, ManualClockAdvancesAndShortensTimers)
{
    ManualClock clock;
    const QDateTime start = clock.now();
    clock.advance(1500ms);
    EXPECT_EQ(start.msecsTo(clock.now()), 1500);
    EXPECT_DOUBLE_EQ(clock.monotonicSeconds(), 1.5);

    clock.setTimerSpeedUp(1000);
    EXPECT_EQ(clock.timerInterval(15s), 15ms);
    EXPECT_EQ(clock.timerInterval(250ms), 1ms); // never a zero-length timer
    EXPECT_EQ(clock.timerInterval(6h), 21600ms);

    // One deadline replaced: the speed-up leaves it alone and every other interval as it was.
    clock.setTimerInterval(10s, 1h);
    EXPECT_EQ(clock.timerInterval(10s), 1h);
    EXPECT_EQ(clock.timerInterval(15s), 15ms);
    clock.setTimerInterval(10s, 5ms);
    EXPECT_EQ(clock.timerInterval(10s), 5ms);
}

} // namespace
