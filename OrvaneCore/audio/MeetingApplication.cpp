#include "audio/MeetingApplication.h"

bool MeetingApplication::matches(const PlaybackStreamInfo& stream) const
{
    // The client names itself: the binary is the surest sign, then the process, then the name it gives.
    if (!stream.processBinary.isEmpty() && processBinaries.contains(stream.processBinary))
        return true;
    if (stream.processId > 0 && processIds.contains(stream.processId))
        return true;
    return !stream.applicationName.isEmpty() && applicationNames.contains(stream.applicationName, Qt::CaseInsensitive);
}
