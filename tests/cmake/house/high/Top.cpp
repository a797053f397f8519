/*
 * Doubles top() from its own folder's header, giving 4.
 */
#include "high/Top.h"

int topTwice()
{
    return 2 * top();
}
