/*
 * Turns pointer distances into one shown flag: entering the zone sets it at once, leaving it
 * clears it through a single-shot timer, and the force calls skip both.
 */
#include "widgets/BottomEdgeDetector.h"

#include "base/Clock.h"

BottomEdgeDetector::BottomEdgeDetector(Clock& clock, QObject* parent)
    : QObject(parent)
    , m_clock(clock)
{
    m_hideTimer.setSingleShot(true);
    connect(&m_hideTimer, &QTimer::timeout, this, [this] { setNearBottom(false); });
}

void BottomEdgeDetector::update(double distanceFromBottom)
{
    if (distanceFromBottom < kTriggerDistance) {
        // Stopped before the flag is checked, so a return at 59 px during the delay cancels the
        // hide without emitting anything.
        m_hideTimer.stop();
        if (!m_isNearBottom)
            setNearBottom(true);
        return;
    }
    // Several moves outside start one hide: a pending one is not restarted.
    if (m_isNearBottom && !m_hideTimer.isActive())
        m_hideTimer.start(m_clock.timerInterval(kHideDelay));
}

void BottomEdgeDetector::forceShow()
{
    m_hideTimer.stop();
    setNearBottom(true);
}

void BottomEdgeDetector::forceHide()
{
    m_hideTimer.stop();
    setNearBottom(false);
}

void BottomEdgeDetector::setNearBottom(bool value)
{
    m_isNearBottom = value;
    emit isNearBottomChanged(value);
}
