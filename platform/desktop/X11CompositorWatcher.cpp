#include "X11CompositorWatcher.h"

#include <QSocketNotifier>

#include "base/Logging.h"

// Xlib last: its macros (Bool, Status, None) clash with Qt's headers.
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

X11CompositorWatcher::X11CompositorWatcher(const QByteArray& displayName, bool watch, QObject* parent)
    : QObject(parent)
{
    if (!watch)
        return;
    Display* display = XOpenDisplay(displayName.isEmpty() ? nullptr : displayName.constData());
    if (!display) {
        qCInfo(lcApp, "Compositing check: the X11 display could not be opened");
        return;
    }
    m_display = display;
    const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(DefaultScreen(display));
    m_selection = XInternAtom(display, name.constData(), False);

    int errorBase = 0;
    if (XFixesQueryExtension(display, &m_fixesEventBase, &errorBase)) {
        XFixesSelectSelectionInput(display, DefaultRootWindow(display), m_selection,
            XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask
                | XFixesSelectionClientCloseNotifyMask);
        m_notifier = new QSocketNotifier(ConnectionNumber(display), QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, &X11CompositorWatcher::readEvents);
    } else {
        // Without the extension the answer at the start is kept: a later change goes unnoticed.
        qCInfo(lcApp, "Compositing check: the X server has no XFIXES, changes of the compositor are not followed");
    }
    m_compositing = ownerExists();
    qCInfo(lcApp, "Compositing manager: %s", m_compositing ? "running" : "none");
}

X11CompositorWatcher::~X11CompositorWatcher()
{
    delete m_notifier;
    if (m_display)
        XCloseDisplay(m_display);
}

void X11CompositorWatcher::readEvents()
{
    bool ownerChanged = false;
    // XPending reads what the socket holds; events an earlier reply brought along are in the queue already.
    while (XPending(m_display) > 0) {
        XEvent event;
        XNextEvent(m_display, &event);
        if (event.type == m_fixesEventBase + XFixesSelectionNotify)
            ownerChanged = true;
    }
    if (ownerChanged)
        update();
}

bool X11CompositorWatcher::ownerExists()
{
    const bool owned = XGetSelectionOwner(m_display, m_selection) != 0;
    // The reply may have brought events along into Xlib's queue, where the socket notifier does not see them.
    if (m_notifier && XEventsQueued(m_display, QueuedAlready) > 0)
        QMetaObject::invokeMethod(this, &X11CompositorWatcher::readEvents, Qt::QueuedConnection);
    return owned;
}

void X11CompositorWatcher::update()
{
    // The owner itself, not the event's subtype: a compositor replaced by another gives two events in a row.
    const bool compositing = ownerExists();
    if (compositing == m_compositing)
        return;
    m_compositing = compositing;
    qCInfo(lcApp, "Compositing manager: %s", compositing ? "started" : "stopped");
    emit compositingChanged(compositing);
}
