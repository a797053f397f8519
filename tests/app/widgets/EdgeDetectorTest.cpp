/*
 * Feeds positions to the bottom and sidebar edge detectors and checks when they report the edge as
 * near. Showing takes effect within update(), so the tests read it straight away. Hiding runs
 * through a timer, so they look at isHidePending() first and then let a QSignalSpy run the event
 * loop until the change arrives. Each test declares its CountingClock before the detector that
 * uses it, so the clock is destroyed last.
 */
#include <atomic>

#include <QSignalSpy>

#include <gtest/gtest.h>

#include "ManualClock.h"
#include "widgets/BottomEdgeDetector.h"
#include "widgets/SidebarEdgeDetector.h"

namespace
{

// A sped-up clock that counts the timers started on it.
class CountingClock final : public Clock
{
public:
    CountingClock() { m_clock.setTimerSpeedUp(100); }
    QDateTime now() const override { return m_clock.now(); }
    double monotonicSeconds() const override { return m_clock.monotonicSeconds(); }
    // The count stands for timers started because a detector asks here for the interval of its
    // hide timer. The method is const, so the counter has to be mutable.
    std::chrono::milliseconds timerInterval(std::chrono::milliseconds specified) const override
    {
        ++timers;
        return m_clock.timerInterval(specified);
    }

    mutable std::atomic<int> timers { 0 };

private:
    ManualClock m_clock;
};

// One update() on a new detector and the state expected right after it.
struct ThresholdCase
{
    const char* name;
    double position;
    bool shown;
};

class BottomThreshold : public testing::TestWithParam<ThresholdCase>
{ };

// The bound is exclusive: 59.9 shows, 60 does not. A new detector starts hidden, or 400 would
// still read as shown until the delay ended.
TEST_P(BottomThreshold, RevealsOnlyStrictlyInside)
{
    CountingClock clock;
    BottomEdgeDetector detector(clock);
    detector.update(GetParam().position);
    EXPECT_EQ(detector.isNearBottom(), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(Table, BottomThreshold,
    testing::Values(ThresholdCase { "Inside", 59.9, true }, ThresholdCase { "AtTheLine", 60, false },
        ThresholdCase { "Far", 400, false }),
    [](const auto& info) { return std::string(info.param.name); });

class SidebarThreshold : public testing::TestWithParam<ThresholdCase>
{ };

// Here the line is at 10, and 100 reveals nothing because the wider range counts only once the
// sidebar is shown.
TEST_P(SidebarThreshold, RevealsOnlyStrictlyInsideTheEdge)
{
    CountingClock clock;
    SidebarEdgeDetector detector(clock);
    detector.setSidebarCollapsedByUser(true);
    detector.update(GetParam().position);
    EXPECT_EQ(detector.isNearLeftEdge(), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(Table, SidebarThreshold,
    testing::Values(ThresholdCase { "Inside", 9.9, true }, ThresholdCase { "AtTheLine", 10, false },
        ThresholdCase { "OverTheSidebar", 100, false }),
    [](const auto& info) { return std::string(info.param.name); });

// Showing and hiding use different bounds: 5 reveals, 249.9 keeps it shown without a pending hide,
// and 250 starts the hide.
TEST(SidebarEdgeDetector, ARevealedSidebarStaysUpToItsWidth)
{
    CountingClock clock;
    SidebarEdgeDetector detector(clock);
    detector.setSidebarCollapsedByUser(true);
    detector.update(5);
    detector.update(249.9);
    EXPECT_FALSE(detector.isHidePending());
    detector.update(250);
    EXPECT_TRUE(detector.isHidePending());
    // Attaching the spy after update(250) misses nothing, since the timer can fire only once
    // wait() runs the event loop.
    QSignalSpy hidden(&detector, &SidebarEdgeDetector::isNearLeftEdgeChanged);
    ASSERT_TRUE(hidden.wait());
    EXPECT_FALSE(detector.isNearLeftEdge());
}

TEST(BottomEdgeDetector, OutAndBackWithinTheDelayStaysShown)
{
    CountingClock clock;
    BottomEdgeDetector detector(clock);
    detector.update(10);
    // Attached after the first update(), so the signal of the reveal itself is not counted.
    QSignalSpy changes(&detector, &BottomEdgeDetector::isNearBottomChanged);
    detector.update(100);
    detector.update(20);
    EXPECT_FALSE(detector.isHidePending());
    EXPECT_TRUE(detector.isNearBottom());
    EXPECT_EQ(changes.count(), 0);
}

TEST(BottomEdgeDetector, SeveralMovesOutsideStartOneHide)
{
    CountingClock clock;
    BottomEdgeDetector detector(clock);
    detector.update(10);
    for (double distance : { 100.0, 200.0, 300.0 })
        detector.update(distance);
    // Only the move to 100 started a timer; 200 and 300 found the hide already pending.
    EXPECT_EQ(clock.timers, 1);
    QSignalSpy changes(&detector, &BottomEdgeDetector::isNearBottomChanged);
    ASSERT_TRUE(changes.wait());
    EXPECT_FALSE(detector.isNearBottom());
    EXPECT_EQ(changes.count(), 1);
}

TEST(BottomEdgeDetector, ForceShowCancelsAPendingHide)
{
    CountingClock clock;
    BottomEdgeDetector detector(clock);
    detector.update(10);
    detector.update(100);
    ASSERT_TRUE(detector.isHidePending());
    QSignalSpy changes(&detector, &BottomEdgeDetector::isNearBottomChanged);
    detector.forceShow();
    EXPECT_FALSE(detector.isHidePending());
    EXPECT_TRUE(detector.isNearBottom());
    EXPECT_EQ(changes.count(), 1); // notified although already shown
    // The next move outside hides it again after the delay.
    detector.update(100);
    // The spy already holds one signal, but wait() returns only on a further one, here that of the
    // hide.
    ASSERT_TRUE(changes.wait());
    EXPECT_FALSE(detector.isNearBottom());
}

TEST(SidebarEdgeDetector, IgnoresTheEdgeUntilCollapsedByTheUserAndAgainAfterReset)
{
    CountingClock clock;
    SidebarEdgeDetector detector(clock);
    detector.update(5);
    EXPECT_FALSE(detector.isNearLeftEdge());
    detector.setSidebarCollapsedByUser(true);
    detector.update(5);
    EXPECT_TRUE(detector.isNearLeftEdge());
    detector.update(600);
    ASSERT_TRUE(detector.isHidePending());
    // reset() drops the shown state, the pending hide and the user's collapse together, so the
    // next update(5) is ignored as at the start.
    detector.reset();
    EXPECT_FALSE(detector.isNearLeftEdge());
    EXPECT_FALSE(detector.isHidePending());
    EXPECT_FALSE(detector.sidebarCollapsedByUser());
    detector.update(5);
    EXPECT_FALSE(detector.isNearLeftEdge());
}

} // namespace
