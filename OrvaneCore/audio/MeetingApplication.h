#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

#include "audio/PlaybackStreamSource.h"

// A running meeting application whose sound a recording captures: what the capture needs to find its playback
// streams, now and as they come.
struct MeetingApplication
{
    QString bundleID;
    QString applicationName;
    QSet<qint64> processIds;
    QStringList processBinaries;
    QStringList applicationNames;

    /// Whether `stream` is this application's: its process binary is one of ours, else its process id is one of
    /// ours, else, for a stream that names neither a binary nor a process, its application name is one of ours
    /// ignoring case.
    bool matches(const PlaybackStreamInfo& stream) const;
    bool operator==(const MeetingApplication&) const = default;
};
