/*
 * Builds file URLs inside a meeting's folder and supplies its fallback date value.
 */
#include "meetings/SavedMeeting.h"

#include <QDir>

QDateTime SavedMeeting::distantPast()
{
    return QDateTime(QDate(1, 1, 1), QTime(0, 0), Qt::UTC);
}

QUrl SavedMeeting::fileURL(const QString& name) const
{
    return QUrl::fromLocalFile(QDir(folderPath()).filePath(name));
}
