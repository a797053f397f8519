/*
 * Code in low that reaches high through a parent-relative path.
 */
#include "../high/Top.h"

int fromRelative()
{
    return top();
}
