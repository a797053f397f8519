/*
 * Derives the data folders from one stored setting, read afresh on each call, so nothing here
 * caches a path that could go stale.
 */
#include "DocumentManager.h"

#include <QDir>
#include <QSettings>
#include <QStandardPaths>

#include "MeetingStore.h"

QString DocumentManager::orvaneFolderKey()
{
    return QStringLiteral("orvaneFolder");
}

QString DocumentManager::orvaneFolder()
{
    const QString stored = QSettings().value(orvaneFolderKey()).toString();
    if (!stored.isEmpty())
        return QDir::cleanPath(stored);
    QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (documents.isEmpty())
        documents = QDir::homePath();
    return QDir(documents).filePath(QStringLiteral("Orvane"));
}

QString DocumentManager::meetingsFolder()
{
    return QDir(orvaneFolder()).filePath(QStringLiteral("Meetings"));
}

QString DocumentManager::notesFolder()
{
    return QDir(orvaneFolder()).filePath(QStringLiteral("Notes"));
}

void DocumentManager::setOrvaneFolder(const QString& path)
{
    // Stored before the reload, so that whatever asks for orvaneFolder() during it gets the new
    // root. Made absolute, because a relative path would change meaning with the working
    // directory.
    QSettings().setValue(orvaneFolderKey(), QDir(path).absolutePath());
    // The notes tree, once it has a service of its own, re-roots here before the meeting store.
    if (MeetingStore* store = MeetingStore::shared())
        store->reloadFromOrvaneFolder();
}
