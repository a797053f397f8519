/*
 * Picks the largest fitting unit by a ladder of limits and rounds down within it. Below 24 hours
 * the elapsed seconds decide; from there on the local calendar dates do. The order of the tests
 * matters, since each relies on the smaller ranges having returned already.
 */
#include "sidebar/RelativeDate.h"

#include <QCoreApplication>

namespace
{

QString ago(qint64 count, const char* one, const char* many)
{
    return count == 1 ? QCoreApplication::translate("RelativeDate", one)
                      : QCoreApplication::translate("RelativeDate", many).arg(count);
}

} // namespace

QString RelativeDate::text(const QDateTime& date, const QDateTime& now)
{
    const qint64 seconds = date.secsTo(now);
    // Negative differences land here too, which is how a future date reads as "now".
    if (seconds < 60)
        return QCoreApplication::translate("RelativeDate", "now");
    if (seconds < 3600)
        return ago(seconds / 60, "1 minute ago", "%1 minutes ago");
    // Seen at 08:00, 22:00 of the evening before is 36000 seconds back and reads "10 hours ago".
    if (seconds < 86400)
        return ago(seconds / 3600, "1 hour ago", "%1 hours ago");
    // Days count by the calendar, so last evening is "yesterday" this morning.
    const qint64 days = date.toLocalTime().date().daysTo(now.toLocalTime().date());
    // Zero is possible: on a 25-hour day, when clocks go back, 24 hours can pass within one date.
    if (days <= 1)
        return QCoreApplication::translate("RelativeDate", "yesterday");
    if (days < 7)
        return ago(days, "1 day ago", "%1 days ago");
    if (days < 30)
        return ago(days / 7, "1 week ago", "%1 weeks ago");
    // Months are 30 days flat: 59 days read "1 month ago", 364 days "12 months ago".
    if (days < 365)
        return ago(days / 30, "1 month ago", "%1 months ago");
    return ago(days / 365, "1 year ago", "%1 years ago");
}
