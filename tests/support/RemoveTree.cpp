/*
 * Deletes a folder tree for tests, but only after a chain of checks finds no reason against it.
 * whyNotRemovable() looks at the path as written, then at the folders that must be kept, then at
 * the temporary area, and returns the first objection or an empty string. Paths are compared both
 * as written and with symbolic links resolved, since either form alone can hide where a path
 * leads.
 */
#include "RemoveTree.h"

#include <utility>

#include <pwd.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace testsupport
{
namespace
{

/// Whether `folder` is `path` or one of its ancestors.
bool holds(const QString& folder, const QString& path)
{
    // The added slash keeps siblings apart: /tmp/ab is not inside /tmp/a.
    return path == folder || folder == u"/" || path.startsWith(folder + u'/');
}

bool strictlyInside(const QString& path, const QString& folder)
{
    return path != folder && holds(folder, path);
}

/// Empty when nothing is there.
QString canonical(const QString& path)
{
    return path.isEmpty() ? QString() : QFileInfo(path).canonicalFilePath();
}

/// The home folder of the account, whatever HOME says (the test mains point HOME at a temporary folder).
QString accountHome()
{
    const passwd* entry = ::getpwuid(::getuid());
    return entry && entry->pw_dir ? QDir::cleanPath(QFile::decodeName(entry->pw_dir)) : QString();
}

} // namespace

QString whyNotRemovable(const QString& path, const QString& area)
{
    if (path.isEmpty())
        return QStringLiteral("the path is empty, which QDir takes for the working folder");
    if (!QDir::isAbsolutePath(path))
        return QStringLiteral("the path is relative, so it names a folder under the working folder");
    if (QDir::cleanPath(path) != path)
        return QStringLiteral("the path is not clean (it holds \"..\", \".\", \"//\" or ends in \"/\")");
    if (path == u"/")
        return QStringLiteral("the path is the root folder");

    // Empty when the path does not exist; the checks on resolved paths are then skipped and the
    // written form decides.
    const QString realPath = canonical(path);
    const std::pair<QString, const char*> kept[] = {
        { QDir::homePath(), "the home folder" },
        { accountHome(), "the account's home folder" },
        { QDir::currentPath(), "the working folder" },
    };
    for (const auto& [folder, name] : kept) {
        if (folder.isEmpty())
            continue;
        const QString realFolder = canonical(folder);
        // Ancestors are refused too: with a home of /home/u, both /home/u and /home are turned
        // down.
        if (holds(path, folder) || (!realPath.isEmpty() && !realFolder.isEmpty() && holds(realPath, realFolder)))
            return QStringLiteral("the path is %1 (%2) or holds it").arg(QLatin1String(name), folder);
    }

    const QString realArea = canonical(area);
    const QString realTemp = canonical(QDir::tempPath());
    if (area.isEmpty() || !QDir::isAbsolutePath(area) || QDir::cleanPath(area) != area || realArea.isEmpty())
        return QStringLiteral("there is no temporary area to remove from (\"%1\")").arg(area);
    if (realTemp.isEmpty() || !strictlyInside(realArea, realTemp))
        return QStringLiteral("the area %1 is not inside the temporary folder %2").arg(area, QDir::tempPath());
    // Either spelling of the area will do, as the temporary folder may itself be reached through a
    // link.
    if (!strictlyInside(path, area) && !strictlyInside(path, realArea))
        return QStringLiteral("the path is not inside the temporary area %1").arg(area);
    // Catches a link inside the area: /tmp/a/link pointing to /srv/x passes the check above but
    // resolves outside.
    if (!realPath.isEmpty() && !strictlyInside(realPath, realArea))
        return QStringLiteral("the path leads out of the temporary area %1, to %2").arg(area, realPath);
    return {};
}

bool removeTree(const QString& path, const QString& area)
{
    // A refusal also fails the running test, so it shows even where the caller ignores the result.
    if (const QString why = whyNotRemovable(path, area); !why.isEmpty()) {
        ADD_FAILURE() << "refused to remove \"" << path.toStdString() << "\": " << why.toStdString();
        return false;
    }
    return QDir(path).removeRecursively();
}

} // namespace testsupport
