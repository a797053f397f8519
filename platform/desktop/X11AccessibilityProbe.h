#pragma once

#include "audio/PermissionManager.h"

// Whether Orvane can send synthetic input to other applications: on X11 any client may, through the XTEST
// extension, so it is granted when $DISPLAY opens and the server has XTEST. A Wayland session (WAYLAND_DISPLAY
// set, or XDG_SESSION_TYPE "wayland") lets no client do it, even through Xwayland, and no display at all is the
// same: denied.
//
// Xlib has no time limit of its own: a display server that accepts the connection and then stops answering
// holds the call, which the permission manager's deadline then counts as denied.
//
// Thread rule: any thread but the GUI's (it blocks); each call opens and closes its own display connection.
class X11AccessibilityProbe
{
public:
    static PermissionManager::Status accessibility();
};
