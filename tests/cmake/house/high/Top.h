/*
 * Adds one to ground() of the low folder, giving 2.
 */
#pragma once

#include "low/Ground.h"

inline int top()
{
    return ground() + 1;
}
