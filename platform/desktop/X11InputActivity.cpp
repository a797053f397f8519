#include "X11InputActivity.h"

#include <functional>
#include <mutex>

#include <QSocketNotifier>

// Xlib last: its macros (Status, None, Bool) clash with other headers.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>

namespace
{

// Xlib has one error handler for the process. Errors of these connections (a window gone between the pointer query
// and the next) are dropped here; every other one goes on to the handler that was there before.
std::mutex g_displaysLock;
std::set<Display*> g_displays;
XErrorHandler g_previousHandler = nullptr;
std::once_flag g_handlerInstalled;

int onXError(Display* display, XErrorEvent* event)
{
    {
        const std::lock_guard lock(g_displaysLock);
        if (g_displays.contains(display))
            return 0;
    }
    return g_previousHandler ? g_previousHandler(display, event) : 0;
}

enum class KeyKind {
    other,
    control,
    shift,
    altOrSuper,
    lock, // Caps Lock, NumLock, AltGr and the like: they change what a key types, not the selection
};

KeyKind kindOf(KeySym keysym)
{
    switch (keysym) {
    case XK_Control_L:
    case XK_Control_R:
        return KeyKind::control;
    case XK_Shift_L:
    case XK_Shift_R:
        return KeyKind::shift;
    case XK_Alt_L:
    case XK_Alt_R:
    case XK_Meta_L:
    case XK_Meta_R:
    case XK_Super_L:
    case XK_Super_R:
    case XK_Hyper_L:
    case XK_Hyper_R:
        return KeyKind::altOrSuper;
    case XK_Caps_Lock:
    case XK_Shift_Lock:
    case XK_Num_Lock:
    case XK_ISO_Level3_Shift:
    case XK_ISO_Level5_Shift:
    case XK_Mode_switch:
        return KeyKind::lock;
    default:
        return KeyKind::other;
    }
}

} // namespace

X11InputActivity::X11InputActivity(const QByteArray& displayName, QObject* parent)
    : QObject(parent)
{
    Display* display = XOpenDisplay(displayName.isEmpty() ? nullptr : displayName.constData());
    if (!display)
        return;
    std::call_once(g_handlerInstalled, [] { g_previousHandler = XSetErrorHandler(onXError); });
    {
        const std::lock_guard lock(g_displaysLock);
        g_displays.insert(display);
    }
    int event = 0;
    int error = 0;
    // Raw events of the master devices come with XInput 2.1 and later.
    int major = 2;
    int minor = 2;
    if (!XQueryExtension(display, "XInputExtension", &m_opcode, &event, &error)
        || XIQueryVersion(display, &major, &minor) != Success || (major == 2 && minor < 1)) {
        {
            const std::lock_guard lock(g_displaysLock);
            g_displays.erase(display);
        }
        XCloseDisplay(display);
        return;
    }
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawKeyPress);
    XISetMask(bits, XI_RawKeyRelease);
    XISetMask(bits, XI_RawButtonPress);
    XIEventMask mask { XIAllMasterDevices, int(sizeof bits), bits };
    XISelectEvents(display, DefaultRootWindow(display), &mask, 1);
    m_wmState = XInternAtom(display, "WM_STATE", False);
    XSync(display, False);
    m_display = display;
    m_notifier = new QSocketNotifier(ConnectionNumber(m_display), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &X11InputActivity::readEvents);
}

X11InputActivity::~X11InputActivity()
{
    delete m_notifier;
    if (!m_display)
        return;
    XCloseDisplay(m_display);
    const std::lock_guard lock(g_displaysLock);
    g_displays.erase(m_display);
}

void X11InputActivity::catchUp()
{
    if (!m_display)
        return;
    XSync(m_display, False);
    readEvents();
}

void X11InputActivity::readEvents()
{
    while (XPending(m_display) > 0) {
        XEvent event;
        XNextEvent(m_display, &event);
        XGenericEventCookie* cookie = &event.xcookie;
        if (cookie->type != GenericEvent || cookie->extension != m_opcode || !XGetEventData(m_display, cookie))
            continue;
        const auto* raw = static_cast<const XIRawEvent*>(cookie->data);
        switch (cookie->evtype) {
        case XI_RawKeyPress:
            if (!(raw->flags & XIKeyRepeat))
                keyPressed(unsigned(raw->detail), std::uint32_t(raw->time));
            break;
        case XI_RawKeyRelease:
            keyReleased(unsigned(raw->detail));
            break;
        case XI_RawButtonPress:
            buttonPressed(unsigned(raw->detail), std::uint32_t(raw->time));
            break;
        default:
            break;
        }
        XFreeEventData(m_display, cookie);
    }
}

void X11InputActivity::keyPressed(unsigned keycode, std::uint32_t time)
{
    const KeySym keysym = XkbKeycodeToKeysym(m_display, KeyCode(keycode), 0, 0);
    switch (kindOf(keysym)) {
    case KeyKind::control:
        m_control.insert(keycode);
        return;
    case KeyKind::shift:
        m_shift.insert(keycode);
        return;
    case KeyKind::altOrSuper:
        m_altOrSuper.insert(keycode);
        return;
    case KeyKind::lock:
        return;
    case KeyKind::other:
        break;
    }
    if (!m_altOrSuper.empty())
        return;
    if (!m_control.empty() && (keysym == XK_c || keysym == XK_Insert))
        return;
    const unsigned modifiers = (m_control.empty() ? 0 : kControl) | (m_shift.empty() ? 0 : kShift);
    m_presses.push_back(Press { time, true, 0, keycode, modifiers, false });
    if (m_presses.size() > kKept)
        m_presses.pop_front();
}

void X11InputActivity::keyReleased(unsigned keycode)
{
    m_control.erase(keycode);
    m_shift.erase(keycode);
    m_altOrSuper.erase(keycode);
    for (Press& press : m_presses) {
        if (press.isKey && press.keycode == keycode)
            press.released = true;
    }
}

void X11InputActivity::buttonPressed(unsigned button, std::uint32_t time)
{
    // Buttons 4 to 7 are the wheel's steps; 8 and up go back and forth in browsers.
    if (button < 1 || button > 3)
        return;
    const std::uint32_t topLevel = contentUnderPointer();
    if (topLevel == 0)
        return;
    m_presses.push_back(Press { time, false, topLevel, 0, 0, true });
    if (m_presses.size() > kKept)
        m_presses.pop_front();
}

// The top-level under the pointer when the pointer is on that program's own window: none on a window manager's
// frame around it (its title bar, its borders). The program's window is the one with WM_STATE; a top-level without
// one anywhere below it (no window manager, or a window it does not manage) is the program's own.
std::uint32_t X11InputActivity::contentUnderPointer()
{
    const Window root = DefaultRootWindow(m_display);
    Window rootReturn = 0;
    Window child = 0;
    int rootX = 0;
    int rootY = 0;
    int x = 0;
    int y = 0;
    unsigned mask = 0;
    if (!XQueryPointer(m_display, root, &rootReturn, &child, &rootX, &rootY, &x, &y, &mask) || child == 0)
        return 0;
    const Window top = child;
    const auto hasState = [this](Window window) {
        Atom type = 0;
        int format = 0;
        unsigned long items = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        const bool found = XGetWindowProperty(m_display, window, m_wmState, 0, 0, False, AnyPropertyType, &type,
                               &format, &items, &after, &data)
                == Success
            && type != 0;
        if (data)
            XFree(data);
        return found;
    };
    // Down the windows under the pointer, at most a few levels (frames nest one or two).
    Window window = top;
    for (int depth = 0; depth < 4 && window != 0; ++depth) {
        if (hasState(window))
            return std::uint32_t(top);
        Window next = 0;
        if (!XQueryPointer(m_display, window, &rootReturn, &next, &rootX, &rootY, &x, &y, &mask))
            return 0;
        window = next;
    }
    // Nothing managed under the pointer: a frame's decoration when the program's window is somewhere inside.
    const std::function<bool(Window, int)> managedInside = [&](Window parent, int depth) {
        Window parentReturn = 0;
        Window* children = nullptr;
        unsigned count = 0;
        if (depth > 3 || !XQueryTree(m_display, parent, &rootReturn, &parentReturn, &children, &count))
            return false;
        bool found = false;
        for (unsigned i = 0; i < count && !found; ++i)
            found = hasState(children[i]) || managedInside(children[i], depth + 1);
        if (children)
            XFree(children);
        return found;
    };
    return managedInside(top, 0) ? 0 : std::uint32_t(top);
}
