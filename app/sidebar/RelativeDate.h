#pragma once

#include <QDateTime>
#include <QString>

// A date as the time between it and now, in words: "now", "5 minutes ago", "yesterday", "3 days ago"... Shared by
// every list that shows when something happened; the caller refreshes it (once a minute is enough).
//
// Thread rule: pure; any thread.
class RelativeDate
{
public:
    /// `date` seen from `now`; a date in the future reads as "now".
    static QString text(const QDateTime& date, const QDateTime& now);
};
