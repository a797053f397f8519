#include "base/DurationText.h"

#include <cmath>

namespace DurationText
{

QString minutesSeconds(double seconds, Minutes minutes)
{
    // No number, or a time before the start, is shown as the start; a time past the largest 32-bit count of seconds
    // (a damaged file) as that count, so an absurd time still reads as late rather than as the beginning.
    constexpr qint64 kLargest = 2147483647;
    qint64 whole = 0;
    if (!std::isfinite(seconds) || seconds <= 0)
        whole = 0;
    else if (seconds >= double(kLargest))
        whole = kLargest;
    else
        whole = static_cast<qint64>(seconds);
    return QStringLiteral("%1:%2")
        .arg(whole / 60, minutes == Minutes::TwoDigits ? 2 : 0, 10, QLatin1Char('0'))
        .arg(whole % 60, 2, 10, QLatin1Char('0'));
}

} // namespace DurationText
