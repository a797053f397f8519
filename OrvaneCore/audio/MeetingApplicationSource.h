#pragma once

#include <functional>

#include <QFuture>
#include <QList>

#include "audio/MeetingApplication.h"

class QObject;

// Where a recording learns which meeting applications to capture, and as they start and end while it runs, and
// tells that it has ended (so the next recording starts from an inventory taken after this one).
//
// Thread rule: every member is called on the GUI thread; the future finishes there, and `changed` is called there.
class MeetingApplicationSource
{
public:
    virtual ~MeetingApplicationSource() = default;
    /// The running meeting applications whose sound can be captured now (possibly none); never fails.
    virtual QFuture<QList<MeetingApplication>> runningMeetingApplications() = 0;
    /// Forgets the cached inventory and schedules a new one.
    virtual void resetCache() = 0;
    /// Calls `changed` each time a meeting application starts or ends, until `context` is destroyed; a
    /// runningMeetingApplications() asked from there answers with the change.
    virtual void onMeetingApplicationsChanged(QObject* context, std::function<void()> changed) = 0;
};
