/*
 * Works out the data root afresh from QSettings on each call, so the two subfolder paths and
 * rootProblem() follow a new root as soon as setRoot() has stored it.
 */
#include "base/DataFolder.h"

#include <cerrno>

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

#include "base/FileOps.h"
#include "base/SettingsKeys.h"

DataFolder::DataFolder(QObject* parent)
    : QObject(parent)
{ }

QString DataFolder::root() const
{
    const QString stored = SettingsKeys::kDataFolder.read(QSettings());
    if (!stored.isEmpty())
        return QDir::cleanPath(stored);
    QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (documents.isEmpty())
        documents = QDir::homePath();
    return QDir(documents).filePath(QStringLiteral("Orvane"));
}

QString DataFolder::meetingsFolder() const
{
    return QDir(root()).filePath(QStringLiteral("Meetings"));
}

QString DataFolder::notesFolder() const
{
    return QDir(root()).filePath(QStringLiteral("Notes"));
}

std::optional<QString> DataFolder::rootProblem() const
{
    // The nearest part of the path that is there decides: a folder can take what is missing below it.
    for (QString path = root(); !path.isEmpty();) {
        const QFileInfo info(path);
        if (info.isDir())
            return std::nullopt;
        // isDir() follows links, so an entry found here is a file or a link that leads nowhere. A
        // name that is not there passes the question on to its parent.
        if (FileOps::entryExists(path)) {
            return QStringLiteral("Meetings and notes cannot be kept in the data folder. %1")
                .arg(FileError::fromErrno(ENOTDIR, path, QStringLiteral("create the folder")).message);
        }
        const QString parent = info.absolutePath();
        // The top of the path is its own parent; without this stop the loop would not end.
        if (parent == info.absoluteFilePath())
            break;
        path = parent;
    }
    return std::nullopt;
}

void DataFolder::setRoot(const QString& path)
{
    QSettings settings;
    // Stored before the signal, because receivers that call root() read the setting.
    SettingsKeys::kDataFolder.write(settings, QDir(path).absolutePath());
    emit rootChanged();
}
