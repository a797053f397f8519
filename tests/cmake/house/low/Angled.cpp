/*
 * Code in low that reaches high through an angle-bracket include.
 */
#include <high/Top.h>

int fromAngled()
{
    return top();
}
