#pragma once

#include <atomic>
#include <mutex>
#include <thread>

#include <poll.h>

#include <QByteArray>

// Xlib last: its macros (Status, None, Bool) clash with other headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace testsupport
{

// Another application on the test's X server: a client of its own with one mapped top-level window, which takes
// the keyboard focus and the PRIMARY selection when told, stamped with the server's time as real programs do,
// and answers TARGETS, TIMESTAMP and text requests from a thread of its own while the test waits in its check.
// Before each step the server's clock is moved on by a millisecond, so steps taken one after the other have times
// one after the other.
//
// Thread rule: its functions on the test's thread; every Xlib call, here or on the answering thread, holds m_lock.
class XSelectionClient
{
public:
    explicit XSelectionClient(const QByteArray& display)
        : m_display(XOpenDisplay(display.constData()))
    {
        if (!m_display)
            return;
        m_window = XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), 0, 0, 200, 100, 0, 0, 0);
        XSelectInput(m_display, m_window, PropertyChangeMask);
        XMapWindow(m_display, m_window);
        XSync(m_display, False);
        m_thread = std::thread([this] { serve(); });
    }
    ~XSelectionClient()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_display)
            XCloseDisplay(m_display);
    }
    XSelectionClient(const XSelectionClient&) = delete;
    XSelectionClient& operator=(const XSelectionClient&) = delete;

    bool isOpen() const { return m_display != nullptr; }
    Window window() const { return m_window; }

    /// Whether selection requests are answered: false plays a program that is stopped or busy (requests wait).
    void setAnswering(bool answering) { m_answering = answering; }

    /// Gives this client's window the keyboard focus.
    void focus()
    {
        const std::lock_guard lock(m_lock);
        moveClockOn();
        XSetInputFocus(m_display, m_window, RevertToParent, CurrentTime);
        XSync(m_display, False);
    }

    /// Takes PRIMARY with `text` at the server's time now; `answersTimestamp` false plays an owner that cannot
    /// say when.
    void select(const QByteArray& text, bool answersTimestamp = true)
    {
        const std::lock_guard lock(m_lock);
        moveClockOn();
        m_text = text;
        m_answersTimestamp = answersTimestamp;
        m_selectedAt = serverTime();
        XSetSelectionOwner(m_display, XA_PRIMARY, m_window, m_selectedAt);
        XSync(m_display, False);
    }

private:
    // The server's time, from the PropertyNotify of a zero-length append to this client's window.
    Time serverTime()
    {
        const Atom stamp = XInternAtom(m_display, "_TEST_STAMP", False);
        XChangeProperty(m_display, m_window, stamp, XA_STRING, 8, PropModeAppend, nullptr, 0);
        XEvent event;
        do
            XWindowEvent(m_display, m_window, PropertyChangeMask, &event);
        while (event.xproperty.atom != stamp);
        return event.xproperty.time;
    }
    void moveClockOn()
    {
        const Time now = serverTime();
        while (serverTime() == now) { }
    }

    void serve()
    {
        pollfd fd { ConnectionNumber(m_display), POLLIN, 0 };
        while (!m_stop) {
            if (!m_answering) {
                ::poll(nullptr, 0, 20); // the requests wait on the connection
                continue;
            }
            {
                const std::lock_guard lock(m_lock);
                while (XPending(m_display) > 0)
                    answer();
            }
            ::poll(&fd, 1, 20);
        }
    }
    void answer()
    {
        XEvent event;
        // Only selection requests: property events belong to serverTime(), which reads them under the same lock.
        if (!XCheckTypedEvent(m_display, SelectionRequest, &event)) {
            XEvent other;
            XNextEvent(m_display, &other);
            return;
        }
        const Atom targets = XInternAtom(m_display, "TARGETS", False);
        const Atom timestamp = XInternAtom(m_display, "TIMESTAMP", False);
        const Atom utf8 = XInternAtom(m_display, "UTF8_STRING", False);
        const XSelectionRequestEvent& request = event.xselectionrequest;
        XSelectionEvent reply {};
        reply.type = SelectionNotify;
        reply.requestor = request.requestor;
        reply.selection = request.selection;
        reply.target = request.target;
        reply.time = request.time;
        reply.property = request.property;
        if (request.target == targets) {
            const Atom offered[] = { targets, timestamp, utf8, XA_STRING };
            XChangeProperty(m_display, request.requestor, request.property, XA_ATOM, 32, PropModeReplace,
                reinterpret_cast<const unsigned char*>(offered), 4);
        } else if (request.target == timestamp && m_answersTimestamp) {
            // Format 32 items are longs in Xlib.
            const long when = long(m_selectedAt);
            XChangeProperty(m_display, request.requestor, request.property, XA_INTEGER, 32, PropModeReplace,
                reinterpret_cast<const unsigned char*>(&when), 1);
        } else if (request.target == utf8 || request.target == XA_STRING) {
            XChangeProperty(m_display, request.requestor, request.property, request.target, 8, PropModeReplace,
                reinterpret_cast<const unsigned char*>(m_text.constData()), int(m_text.size()));
        } else {
            reply.property = 0;
        }
        XSendEvent(m_display, request.requestor, False, 0, reinterpret_cast<XEvent*>(&reply));
        XFlush(m_display);
    }

    Display* m_display = nullptr;
    Window m_window = 0;
    std::mutex m_lock;
    QByteArray m_text;
    bool m_answersTimestamp = true;
    Time m_selectedAt = CurrentTime;
    std::thread m_thread;
    std::atomic<bool> m_stop { false };
    std::atomic<bool> m_answering { true };
};

} // namespace testsupport
