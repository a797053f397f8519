#pragma once

#include <sys/stat.h>

#include <QByteArray>
#include <QFile>
#include <QString>

// What a test reads back from a file it made the code under test write.
namespace testsupport
{

/// The file's bytes; empty when it cannot be read.
inline QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

/// The file's permission bits (0 when it cannot be stat'ed).
inline mode_t fileMode(const QString& path)
{
    struct stat st
    { };
    ::stat(QFile::encodeName(path).constData(), &st);
    return st.st_mode & 0777;
}

} // namespace testsupport
