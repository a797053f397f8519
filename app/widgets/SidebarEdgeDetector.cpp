/*
 * Turns pointer positions into a shown flag with a narrow zone to enter and a wide one to stay in.
 */
#include "widgets/SidebarEdgeDetector.h"

#include "base/Clock.h"

SidebarEdgeDetector::SidebarEdgeDetector(Clock& clock, QObject* parent)
    : QObject(parent)
    , m_clock(clock)
{
    m_hideTimer.setSingleShot(true);
    connect(&m_hideTimer, &QTimer::timeout, this, [this] { setNearLeftEdge(false); });
}

// Leaves the edge flag and a pending hide as they are; reset() clears those too.
void SidebarEdgeDetector::setSidebarCollapsedByUser(bool collapsed)
{
    if (m_sidebarCollapsedByUser == collapsed)
        return;
    m_sidebarCollapsedByUser = collapsed;
    emit sidebarCollapsedByUserChanged(collapsed);
}

void SidebarEdgeDetector::update(double x)
{
    if (!m_sidebarCollapsedByUser)
        return;
    // At x = 100 a hidden sidebar stays hidden, while a shown one stays until x reaches 250.
    const bool inZone = m_isNearLeftEdge ? x < kSidebarWidth : x < kTriggerDistance;
    if (inZone) {
        m_hideTimer.stop();
        if (!m_isNearLeftEdge)
            setNearLeftEdge(true);
        return;
    }
    // A running timer is not restarted, so further moves outside do not postpone the hide.
    if (m_isNearLeftEdge && !m_hideTimer.isActive())
        m_hideTimer.start(m_clock.timerInterval(kHideDelay));
}

void SidebarEdgeDetector::reset()
{
    setSidebarCollapsedByUser(false);
    m_hideTimer.stop();
    if (m_isNearLeftEdge)
        setNearLeftEdge(false);
}

void SidebarEdgeDetector::setNearLeftEdge(bool value)
{
    m_isNearLeftEdge = value;
    emit isNearLeftEdgeChanged(value);
}
