#include "base/DurationText.h"

#include <cmath>

namespace DurationText
{

QString minutesSeconds(double seconds, Minutes minutes)
{
    // 2^62 keeps the cast defined whatever the rounding of the bound.
    const qint64 whole = std::isfinite(seconds) && seconds > 0 && seconds < 4.6e18 ? static_cast<qint64>(seconds) : 0;
    return QStringLiteral("%1:%2")
        .arg(whole / 60, minutes == Minutes::TwoDigits ? 2 : 0, 10, QLatin1Char('0'))
        .arg(whole % 60, 2, 10, QLatin1Char('0'));
}

} // namespace DurationText
