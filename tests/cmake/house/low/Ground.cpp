/*
 * Doubles ground() from its own folder's header, giving 2.
 */
#include "low/Ground.h"

int groundTwice()
{
    return 2 * ground();
}
