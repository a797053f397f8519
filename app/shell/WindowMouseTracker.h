#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <QWindow>

class BottomEdgeDetector;
class SidebarEdgeDetector;

// Feeds the two edge detectors from every pointer move over a top-level window. It filters the window's own
// QWindow, which the platform tells of each move over any of its children (whether or not they track the mouse,
// the web view included) and also while another application is active. Positions are the window's own: x from
// its left edge, and the distance from the bottom edge is the window's height minus y (Qt's y grows downwards).
// It never consumes an event. Given the top-level widget (follow()), it moves to the widget's new QWindow whenever
// Qt replaces its native window.
//
// Thread rule: GUI thread only. The detectors outlive the tracker; the window may go first.
class WindowMouseTracker : public QObject
{
    Q_OBJECT

public:
    WindowMouseTracker(BottomEdgeDetector& bottom, SidebarEdgeDetector& sidebar, QObject* parent = nullptr);

    /// Watches `window` instead of the window watched before; null watches none.
    void track(QWindow* window);
    /// Watches the QWindow of the top-level widget `topLevel`, now and after each change of its native window.
    void follow(QWidget* topLevel);
    QWindow* trackedWindow() const { return m_window; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    BottomEdgeDetector& m_bottom;
    SidebarEdgeDetector& m_sidebar;
    QPointer<QWindow> m_window;
    QPointer<QWidget> m_topLevel;
};
