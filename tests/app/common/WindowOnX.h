#pragma once

#include <QString>

#include "Require.h"

// The X server of the window tests, as their main() started it.
struct WindowOnX
{
    static inline QString display; // ":N"; empty when there is none
    static inline QString skipReason; // why there is none
};

/// Stops a test that needs the private X server when main() could not start one: a skip, or a failure under CI=true.
#define ORVANE_REQUIRE_X_SERVER()                                                                                      \
    ORVANE_REQUIRE(!WindowOnX::display.isEmpty(), "a private X server (Xvfb): " << WindowOnX::skipReason.toStdString())
