/*
 * Code in low that reaches high through a quoted include.
 */
#include "high/Top.h"

int fromQuoted()
{
    return top();
}
