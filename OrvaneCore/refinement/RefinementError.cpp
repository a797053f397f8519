/*
 * Picks the user's text: a fixed sentence for UnsupportedLocale, otherwise the stored detail.
 */
#include "refinement/RefinementError.h"

QString RefinementError::description() const
{
    if (kind == Kind::UnsupportedLocale)
        return QStringLiteral("No supported locale for offline speech transcription.");
    return detail;
}
