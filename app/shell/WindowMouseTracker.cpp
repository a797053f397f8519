#include "shell/WindowMouseTracker.h"

#include <QMouseEvent>
#include <QWindow>

#include "shell/BottomEdgeDetector.h"
#include "shell/SidebarEdgeDetector.h"

WindowMouseTracker::WindowMouseTracker(BottomEdgeDetector& bottom, SidebarEdgeDetector& sidebar, QObject* parent)
    : QObject(parent)
    , m_bottom(bottom)
    , m_sidebar(sidebar)
{ }

void WindowMouseTracker::track(QWindow* window)
{
    if (m_window == window)
        return;
    if (m_window)
        m_window->removeEventFilter(this);
    m_window = window;
    if (m_window)
        m_window->installEventFilter(this);
}

bool WindowMouseTracker::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_window && event->type() == QEvent::MouseMove) {
        const QPointF position = static_cast<QMouseEvent*>(event)->position();
        m_bottom.update(m_window->height() - position.y());
        m_sidebar.update(position.x());
    }
    return QObject::eventFilter(watched, event);
}
