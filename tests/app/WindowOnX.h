#pragma once

#include <QString>

// The X server of the window tests, as their main() started it.
struct WindowOnX
{
    static inline QString display; // ":N"; empty when there is none
    static inline QString skipReason; // why there is none
};
