/*
 * Decides by elimination whether synthetic input can work: the environment variables come first,
 * as they need no connection, and only then is the display opened and asked for XTEST.
 */
#include "X11AccessibilityProbe.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
// Xlib names a type "Status" by a macro; ours is the permission manager's.
#undef Status

#include <QByteArray>

#include "base/Logging.h"

PermissionManager::Status X11AccessibilityProbe::accessibility()
{
    using Status = PermissionManager::Status;
    // Tested before DISPLAY, which Xwayland sets too: the checks further down could pass there.
    if (!qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
        || qEnvironmentVariable("XDG_SESSION_TYPE").compare(u"wayland", Qt::CaseInsensitive) == 0) {
        qCInfo(lcPermissions, "Accessibility probe: a Wayland session lets no application send input to others");
        return Status::denied;
    }
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        qCInfo(lcPermissions, "Accessibility probe: no X11 display");
        return Status::denied;
    }
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        qCInfo(lcPermissions, "Accessibility probe: the X11 display %s could not be opened",
            qgetenv("DISPLAY").constData());
        return Status::denied;
    }
    // The query needs somewhere to write these four; only its return value counts here.
    int eventBase = 0;
    int errorBase = 0;
    int major = 0;
    int minor = 0;
    const bool hasXTest = XTestQueryExtension(display, &eventBase, &errorBase, &major, &minor) == True;
    // Closed before the result is looked at, so both outcomes give the connection back.
    XCloseDisplay(display);
    if (!hasXTest) {
        qCInfo(lcPermissions, "Accessibility probe: the X11 server has no XTEST extension");
        return Status::denied;
    }
    return Status::granted;
}
