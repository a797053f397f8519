#pragma once

#include <QFuture>
#include <QList>

#include "audio/MeetingApplication.h"

// Where a recording learns which meeting applications to capture, and tells that it has ended (so the next
// recording starts from an inventory taken after this one).
//
// Thread rule: both members are called on the GUI thread; the future finishes there.
class MeetingApplicationSource
{
public:
    virtual ~MeetingApplicationSource() = default;
    /// The running meeting applications whose sound can be captured now (possibly none); never fails.
    virtual QFuture<QList<MeetingApplication>> runningMeetingApplications() = 0;
    /// Forgets the cached inventory and schedules a new one.
    virtual void resetCache() = 0;
};
