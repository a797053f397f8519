#pragma once

#include <chrono>

#include <QObject>
#include <QTimer>

class Clock;

// Decides when a sidebar the user collapsed comes back: at once when the pointer comes closer than
// kTriggerDistance to the window's left edge; it stays while the pointer is within kSidebarWidth of that edge
// and goes kHideDelay after the pointer has moved further right. While the user has not collapsed the sidebar
// (sidebarCollapsedByUser false) every pointer move is ignored.
//
// Thread rule: GUI thread only; the hide timer runs there. The clock outlives the detector.
class SidebarEdgeDetector : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isNearLeftEdge READ isNearLeftEdge NOTIFY isNearLeftEdgeChanged)
    Q_PROPERTY(bool sidebarCollapsedByUser READ sidebarCollapsedByUser WRITE setSidebarCollapsedByUser NOTIFY
            sidebarCollapsedByUserChanged)

public:
    static constexpr double kTriggerDistance = 10;
    static constexpr double kSidebarWidth = 250;
    static constexpr std::chrono::milliseconds kHideDelay { 350 };

    explicit SidebarEdgeDetector(Clock& clock, QObject* parent = nullptr);

    bool isNearLeftEdge() const { return m_isNearLeftEdge; }
    bool sidebarCollapsedByUser() const { return m_sidebarCollapsedByUser; }
    void setSidebarCollapsedByUser(bool collapsed);
    bool isHidePending() const { return m_hideTimer.isActive(); }

    /// The pointer moved; `x` is its distance from the window's left edge.
    void update(double x);
    /// Not collapsed by the user, nothing pending, hidden.
    void reset();

signals:
    void isNearLeftEdgeChanged(bool isNearLeftEdge);
    void sidebarCollapsedByUserChanged(bool collapsed);

private:
    void setNearLeftEdge(bool value);

    Clock& m_clock;
    bool m_isNearLeftEdge = false;
    bool m_sidebarCollapsedByUser = false;
    QTimer m_hideTimer;
};
