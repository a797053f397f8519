#include "audio/MeetingApplication.h"

bool MeetingApplication::matches(const PlaybackStreamInfo& stream) const
{
    // The client names itself: the binary is the surest sign, then the process. The name it gives counts only
    // for a stream that names no program at all: embedded browser engines call their streams "Chromium" or
    // "Firefox" whatever program they play in.
    if (!stream.processBinary.isEmpty() && processBinaries.contains(stream.processBinary))
        return true;
    if (stream.processId > 0 && processIds.contains(stream.processId))
        return true;
    if (!stream.processBinary.isEmpty() || stream.processId > 0)
        return false;
    return !stream.applicationName.isEmpty() && applicationNames.contains(stream.applicationName, Qt::CaseInsensitive);
}
