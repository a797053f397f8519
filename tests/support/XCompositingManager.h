#pragma once

#include <QByteArray>

// Xlib last: its macros (Status, None, Bool) clash with other headers.
#include <X11/Xlib.h>

namespace testsupport
{

// The part of a compositing manager that other programs see, on the test's X server: a client of its own that owns
// "_NET_WM_CM_S<screen>" of the default screen with a window of its own, as a compositor does while it runs. It
// composites nothing. stop() ends it the way a compositor usually goes (its connection closed); release() the way
// some give the selection up (the window destroyed, the client still there).
//
// Thread rule: the test's thread.
class XCompositingManager
{
public:
    explicit XCompositingManager(const QByteArray& display)
        : m_name(display)
    { }
    ~XCompositingManager() { stop(); }
    XCompositingManager(const XCompositingManager&) = delete;
    XCompositingManager& operator=(const XCompositingManager&) = delete;

    /// Takes the selection; false when the display cannot be opened.
    bool start()
    {
        stop();
        m_display = XOpenDisplay(m_name.constData());
        if (!m_display)
            return false;
        const QByteArray selection = "_NET_WM_CM_S" + QByteArray::number(DefaultScreen(m_display));
        m_window = XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), -1, -1, 1, 1, 0, 0, 0);
        XSetSelectionOwner(m_display, XInternAtom(m_display, selection.constData(), False), m_window, CurrentTime);
        XSync(m_display, False);
        return true;
    }
    /// Destroys the owning window and keeps the connection.
    void release()
    {
        if (!m_display || !m_window)
            return;
        XDestroyWindow(m_display, m_window);
        m_window = 0;
        XSync(m_display, False);
    }
    void stop()
    {
        if (m_display)
            XCloseDisplay(m_display);
        m_display = nullptr;
        m_window = 0;
    }

private:
    QByteArray m_name;
    Display* m_display = nullptr;
    Window m_window = 0;
};

} // namespace testsupport
