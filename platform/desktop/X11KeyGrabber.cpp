/*
 * Registers one system-wide key combination with the X server and turns its key events into
 * balanced pressed and released signals. grab() opens the connection on first use, drops the
 * earlier combination, translates the Qt key and modifiers into a keycode and mask, and asks for
 * the new one. Grab requests fail asynchronously, so the error handler leaves the code in a
 * thread-local that grab() reads after a sync. From then on the socket notifier drives
 * readEvents(), where m_held decides which events become signals. A zero m_keycode means nothing
 * is grabbed, which ungrab() and readEvents() both rely on.
 */
#include "X11KeyGrabber.h"

#include <array>
#include <mutex>

#include <QSocketNotifier>

#include "base/Logging.h"

// Xlib last: its macros (Status, None, KeyPress) clash with Qt names.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace
{

// Xlib has one error handler for the process (Qt's xcb platform installs one that ignores everything). Errors of
// this grabber's connection are caught here, in the thread that syncs it; every other one goes on to the handler
// that was there before.
thread_local Display* t_display = nullptr;
// Code of the latest error on this thread's grabber connection; 0 means none since grab() last
// cleared it.
thread_local int t_lastError = 0;
XErrorHandler g_previousHandler = nullptr;
std::once_flag g_handlerInstalled;

int onXError(Display* display, XErrorEvent* event)
{
    if (display == t_display) {
        t_lastError = event->error_code;
        return 0;
    }
    return g_previousHandler ? g_previousHandler(display, event) : 0;
}

struct NamedKey
{
    int qtKey;
    KeySym keysym;
};

constexpr std::array kNamedKeys { NamedKey { Qt::Key_Escape, XK_Escape }, NamedKey { Qt::Key_Tab, XK_Tab },
    NamedKey { Qt::Key_Backspace, XK_BackSpace }, NamedKey { Qt::Key_Return, XK_Return },
    NamedKey { Qt::Key_Enter, XK_KP_Enter }, NamedKey { Qt::Key_Insert, XK_Insert },
    NamedKey { Qt::Key_Delete, XK_Delete }, NamedKey { Qt::Key_Pause, XK_Pause }, NamedKey { Qt::Key_Print, XK_Print },
    NamedKey { Qt::Key_Home, XK_Home }, NamedKey { Qt::Key_End, XK_End }, NamedKey { Qt::Key_Left, XK_Left },
    NamedKey { Qt::Key_Up, XK_Up }, NamedKey { Qt::Key_Right, XK_Right }, NamedKey { Qt::Key_Down, XK_Down },
    NamedKey { Qt::Key_PageUp, XK_Page_Up }, NamedKey { Qt::Key_PageDown, XK_Page_Down } };

// X keysyms for Latin-1 characters equal their code points, so Qt::Key_A (0x41) becomes 0x61,
// XK_a. F keys run consecutively in both numberings: Key_F5 gives XK_F1 + 4. NoSymbol means the
// key has no translation here.
KeySym keysymOf(Qt::Key key)
{
    if (key >= Qt::Key_F1 && key <= Qt::Key_F35)
        return XK_F1 + (key - Qt::Key_F1);
    // Qt names Latin-1 keys by their upper-case character; X by the lower-case one.
    if (key >= 0x20 && key <= 0xff)
        return QChar(key).toLower().unicode();
    for (const NamedKey& named : kNamedKeys) {
        if (named.qtKey == key)
            return named.keysym;
    }
    return NoSymbol;
}

// Alt is taken as Mod1 and Meta as Mod4, the usual X layout. Other Qt bits, such as the keypad's,
// add nothing.
unsigned modifierMaskOf(Qt::KeyboardModifiers modifiers)
{
    unsigned mask = 0;
    if (modifiers & Qt::ShiftModifier)
        mask |= ShiftMask;
    if (modifiers & Qt::ControlModifier)
        mask |= ControlMask;
    if (modifiers & Qt::AltModifier)
        mask |= Mod1Mask;
    if (modifiers & Qt::MetaModifier)
        mask |= Mod4Mask;
    return mask;
}

} // namespace

X11KeyGrabber::X11KeyGrabber(QByteArray displayName)
    : m_displayName(std::move(displayName))
{ }

X11KeyGrabber::~X11KeyGrabber()
{
    if (!m_display)
        return;
    // Needs the connection still open. It also emits released() if the key is down, so a receiver
    // is not left with a press that never ends.
    ungrab();
    // Goes before the connection closes, because it watches that connection's socket.
    delete m_notifier;
    XCloseDisplay(m_display);
    t_display = nullptr;
}

bool X11KeyGrabber::open(QString& status)
{
    if (m_display)
        return true;
    m_display = XOpenDisplay(m_displayName.isEmpty() ? nullptr : m_displayName.constData());
    if (!m_display) {
        status = QStringLiteral("Push-to-talk cannot reach the X server.");
        return false;
    }
    // Installing twice would save onXError as its own predecessor, and a forwarded error would
    // then recurse without end.
    std::call_once(g_handlerInstalled, [] { g_previousHandler = XSetErrorHandler(onXError); });
    t_display = m_display;
    Bool supported = False;
    // Without this, auto-repeat sends a release before each repeated press, and a held key would
    // flip m_held again and again.
    XkbSetDetectableAutoRepeat(m_display, True, &supported);
    if (!supported)
        qCWarning(lcVoiceCommand) << "The X server cannot report held keys without repeats.";
    m_notifier = new QSocketNotifier(ConnectionNumber(m_display), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &X11KeyGrabber::readEvents);
    return true;
}

// The modifier bit NumLock is mapped to, or 0 when it has no keycode or modifier. The map holds
// max_keypermod slots per modifier: with 4 slots, a match at index 17 belongs to modifier 4,
// giving 1 << 4 = 0x10 (Mod2). Unused slots hold 0, hence the check that numLock is not 0.
unsigned X11KeyGrabber::numLockMask() const
{
    const KeyCode numLock = XKeysymToKeycode(m_display, XK_Num_Lock);
    XModifierKeymap* map = XGetModifierMapping(m_display);
    unsigned mask = 0;
    for (int modifier = 0; map && numLock != 0 && modifier < 8; ++modifier) {
        for (int k = 0; k < map->max_keypermod; ++k) {
            if (map->modifiermap[modifier * map->max_keypermod + k] == numLock)
                mask = 1U << modifier;
        }
    }
    if (map)
        XFreeModifiermap(map);
    return mask;
}

QString X11KeyGrabber::grab(Qt::Key key, Qt::KeyboardModifiers modifiers, const QString& name)
{
    QString status;
    if (!open(status))
        return status;
    // Must run before m_numLock is recomputed, since the old grabs are released with the old mask.
    // If the new grab then fails, no combination is held.
    ungrab();
    if (key == Qt::Key_unknown)
        return QString();
    const KeySym keysym = keysymOf(key);
    const KeyCode keycode = keysym == NoSymbol ? 0 : XKeysymToKeycode(m_display, keysym);
    if (keycode == 0) {
        status = QStringLiteral("%1 cannot be used as a global shortcut on this keyboard.").arg(name);
        qCWarning(lcVoiceCommand).noquote() << status;
        return status;
    }
    m_numLock = numLockMask();
    const unsigned mask = modifierMaskOf(modifiers);
    const Window root = DefaultRootWindow(m_display);
    t_lastError = 0;
    // For Control (0x4) with NumLock on 0x10 the masks are 0x4, 0x6, 0x14 and 0x16. With no
    // NumLock modifier the last two repeat the first two.
    for (const unsigned locks : { 0U, unsigned(LockMask), m_numLock, m_numLock | LockMask })
        XGrabKey(m_display, keycode, mask | locks, root, False, GrabModeAsync, GrabModeAsync);
    // Waits until the server has handled all the requests, so any error has reached t_lastError.
    XSync(m_display, False);
    if (t_lastError != 0) {
        // Some of the mixes may have been granted although another was refused; all are given
        // back, so a failure leaves no partial grab.
        for (const unsigned locks : { 0U, unsigned(LockMask), m_numLock, m_numLock | LockMask })
            XUngrabKey(m_display, keycode, mask | locks, root);
        XSync(m_display, False);
        status = t_lastError == BadAccess
            ? QStringLiteral("%1 is already used by another application.").arg(name)
            : QStringLiteral("%1 could not be grabbed (X error %2).").arg(name).arg(t_lastError);
        t_lastError = 0;
        qCWarning(lcVoiceCommand).noquote() << "Push-to-talk shortcut not registered:" << status;
        return status;
    }
    m_keycode = keycode;
    m_modifiers = mask;
    qCInfo(lcVoiceCommand).noquote() << "Push-to-talk shortcut registered:" << name;
    return QString();
}

void X11KeyGrabber::ungrab()
{
    if (m_keycode == 0)
        return;
    const Window root = DefaultRootWindow(m_display);
    for (const unsigned locks : { 0U, unsigned(LockMask), m_numLock, m_numLock | LockMask })
        XUngrabKey(m_display, m_keycode, m_modifiers | locks, root);
    XSync(m_display, False);
    m_keycode = 0;
    if (m_held) {
        m_held = false;
        emit released();
    }
}

void X11KeyGrabber::readEvents()
{
    // Drains the queue: one socket read can bring in several events, and the notifier does not
    // fire for those already in Xlib's queue.
    while (XPending(m_display) > 0) {
        XEvent event;
        XNextEvent(m_display, &event);
        if (m_keycode == 0 || (event.type != KeyPress && event.type != KeyRelease))
            continue;
        if (int(event.xkey.keycode) != m_keycode)
            continue;
        if (event.type == KeyPress) {
            // Strips the locks before comparing: state 0x16 with NumLock on 0x10 leaves 0x4, which
            // matches Control alone.
            const unsigned held = event.xkey.state & ~(unsigned(LockMask) | m_numLock);
            if (!m_held && held == m_modifiers) {
                m_held = true;
                emit pressed();
            }
        } else if (m_held) {
            m_held = false;
            emit released();
        }
    }
}
