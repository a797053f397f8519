#include <QLabel>
#include <QTimer>

#include "common/MeetingDetailFixture.h"

// The delay starts when the toast comes into view; a second text while it shows keeps that delay. The clock holds
// the delay's timer, so the second text comes while the first is up however slow the machine is, and the test
// ends the delay itself. The hold is over before the second text: a delay started again would be a short one.
TEST_F(MeetingDetailTest, SecondToastKeepsTheDelayOfTheFirst)
{
    const TranscriptEntry alice = entry(u"Alice"_s, 0, 4, u"Hello"_s);
    open({ alice, entry(u"Bob"_s, 4, 9, u"Hi"_s) });
    QSignalSpy hidden(view.get(), &MeetingDetailView::toastHidden);
    clock.holdTimers(true);
    view->model().reassignSegment(alice.id, u"Carol"_s);
    clock.holdTimers(false);
    ASSERT_TRUE(view->toast()->isVisible());
    const QString first = view->toast()->text();
    constexpr int kHeld = int(ManualClock::kHeldInterval.count());
    QList<QTimer*> delays;
    for (QTimer* timer : view->findChildren<QTimer*>()) {
        if (timer->isActive() && timer->interval() == kHeld)
            delays.append(timer);
    }
    ASSERT_EQ(delays.size(), 1);
    QTimer* delay = delays.front();

    view->model().deleteSegment(view->model().entries().constLast().id);
    const QString second = view->toast()->text();
    EXPECT_NE(second, first);
    EXPECT_TRUE(view->toast()->isVisible());
    EXPECT_TRUE(delay->isActive());
    EXPECT_EQ(delay->interval(), kHeld) << "the second text started the delay again";
    EXPECT_TRUE(hidden.isEmpty());

    // The first toast's delay runs out: the toast goes, with the second text shown to the end.
    QTimerEvent due(delay->timerId());
    QCoreApplication::sendEvent(delay, &due);
    EXPECT_EQ(hidden.count(), 1);
    EXPECT_FALSE(view->toast()->isVisible());
    EXPECT_EQ(view->toast()->text(), second);
}
