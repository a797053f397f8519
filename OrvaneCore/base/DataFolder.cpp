#include "base/DataFolder.h"

#include <QDir>
#include <QSettings>
#include <QStandardPaths>

QString DataFolder::settingsKey()
{
    return QStringLiteral("orvaneFolder");
}

DataFolder::DataFolder(QObject* parent)
    : QObject(parent)
{ }

QString DataFolder::root() const
{
    const QString stored = QSettings().value(settingsKey()).toString();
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

void DataFolder::setRoot(const QString& path)
{
    QSettings().setValue(settingsKey(), QDir(path).absolutePath());
    emit rootChanged();
}
