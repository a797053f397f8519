#pragma once

#include <cstdio>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

// A benchmark runs with a home folder of its own, so it never reads or writes the user's settings or data. Call
// before the application object is made; false when the folder could not be created (the reason is printed).
inline bool useTemporaryHome(const QTemporaryDir& home)
{
    if (!home.isValid()) {
        std::fprintf(stderr, "could not create a temporary home folder\n");
        return false;
    }
    for (const char* name : { "HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME" })
        qputenv(name, QFile::encodeName(home.path()));
    QCoreApplication::setOrganizationName(QStringLiteral("Orvane"));
    QCoreApplication::setApplicationName(QStringLiteral("Orvane"));
    return true;
}
