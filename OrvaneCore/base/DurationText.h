#pragma once

#include <QString>

// "m:ss" for a span of seconds, as every screen shows a time within a recording: whole seconds (cut, not
// rounded), minutes counted on past an hour (75:00, never 1:15:00). A negative, non-finite or absurdly large span
// shows as 0 seconds.
namespace DurationText
{

/// How the minutes are written: as many digits as they need ("4:05"), or at least two ("04:05", the recording
/// timer's steady width).
enum class Minutes { AsNeeded, TwoDigits };

/// `seconds` as "m:ss" (or "mm:ss").
QString minutesSeconds(double seconds, Minutes minutes = Minutes::AsNeeded);

} // namespace DurationText
