/*
 * Lowest header here: it includes nothing and supplies the 1.
 */
#pragma once

inline int ground()
{
    return 1;
}
