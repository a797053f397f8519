/*
 * One event filter sits on two objects: the native window, whose mouse moves are passed to both
 * edge detectors, and the top-level widget, whose WinIdChange tells when the filter must move to
 * another native window.
 */
#include "shell/WindowMouseTracker.h"

#include <QMouseEvent>
#include <QWidget>
#include <QWindow>

#include "widgets/BottomEdgeDetector.h"
#include "widgets/SidebarEdgeDetector.h"

WindowMouseTracker::WindowMouseTracker(BottomEdgeDetector& bottom, SidebarEdgeDetector& sidebar, QObject* parent)
    : QObject(parent)
    , m_bottom(bottom)
    , m_sidebar(sidebar)
{ }

void WindowMouseTracker::track(QWindow* window)
{
    if (m_window == window)
        return;
    // The old window is released first; otherwise its moves would still arrive here.
    if (m_window)
        m_window->removeEventFilter(this);
    m_window = window;
    if (m_window)
        m_window->installEventFilter(this);
}

void WindowMouseTracker::follow(QWidget* topLevel)
{
    if (m_topLevel != topLevel) {
        if (m_topLevel)
            m_topLevel->removeEventFilter(this);
        m_topLevel = topLevel;
        if (m_topLevel)
            m_topLevel->installEventFilter(this);
    }
    // The handle is null as long as the widget has no native window. WinIdChange brings the window
    // in later.
    track(m_topLevel ? m_topLevel->windowHandle() : nullptr);
}

bool WindowMouseTracker::eventFilter(QObject* watched, QEvent* event)
{
    // A replaced native window comes with a new QWindow: the widget is told by WinIdChange.
    if (watched == m_topLevel && event->type() == QEvent::WinIdChange) {
        track(m_topLevel->windowHandle());
        return QObject::eventFilter(watched, event);
    }
    if (watched == m_window && event->type() == QEvent::MouseMove) {
        const QPointF position = static_cast<QMouseEvent*>(event)->position();
        // In a window 600 high, a pointer at y 590 is 10 from the bottom.
        m_bottom.update(m_window->height() - position.y());
        m_sidebar.update(position.x());
    }
    return QObject::eventFilter(watched, event);
}
