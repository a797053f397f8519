/*
 * Checks the files QSettings is about to open and moves aside or rewrites the ones it should not
 * be given. secure() runs each path from userFiles() through secureFile(), which first looks at
 * the entry itself, then reads through it, and returns a line to show when it changed something or
 * failed to. The paths are built from the names held by QCoreApplication, so those must be set
 * before the call.
 */
#include "base/SettingsFiles.h"

#include <optional>
#include <sys/stat.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include "base/FileOps.h"
#include "base/Logging.h"

namespace
{

// What stands at `path`, without following a link.
enum class Entry { Missing, Regular, Link, Other };

Entry entryAt(const QString& path)
{
    struct stat info
    { };
    // Any failure counts as Missing, not just an absent entry, and secureFile() then leaves the
    // path alone.
    if (::lstat(FileOps::nativePath(path).constData(), &info) != 0)
        return Entry::Missing;
    if (S_ISLNK(info.st_mode))
        return Entry::Link;
    return S_ISREG(info.st_mode) ? Entry::Regular : Entry::Other;
}

// Moves the entry at `path` (the link itself, when it is one) aside; the line to show.
QString moveAside(const QString& path, const QString& reason)
{
    const QFileInfo info(path);
    const QString folder = info.absolutePath();
    // For app.conf the base name is "app" and the name asked for is app.unreadable.conf. Only the
    // last suffix is cut, so my.app.conf keeps "my.app". The entry stays in its own folder.
    const QString aside = QDir(folder).filePath(
        FileOps::freeName(folder, info.completeBaseName() + u".unreadable", QStringLiteral(".conf")));
    if (auto moved = FileOps::renameNoReplace(path, aside); !moved) {
        qCCritical(lcApp).noquote() << QStringLiteral("Settings file %1 cannot be used (%2) nor moved aside: %3")
                                           .arg(path, reason, moved.error().message);
        return QStringLiteral("The settings file \u201c%1\u201d cannot be used: %2. It could not be moved aside either "
                              "(%3); settings changed now may not be kept.")
            .arg(path, reason, moved.error().message);
    }
    qCWarning(lcApp).noquote()
        << QStringLiteral("Settings file %1 cannot be used (%2); moved aside to %3").arg(path, reason, aside);
    return QStringLiteral("The settings file \u201c%1\u201d cannot be used: %2. It was moved aside to \u201c%3\u201d, "
                          "and the settings start from their defaults.")
        .arg(path, reason, aside);
}

// Returns the line to show, or nothing when the entry was left as it stands. `written` marks the
// file QSettings saves to: only there is a link to a readable file replaced, as the other file is
// just read.
std::optional<QString> secureFile(const QString& path, bool written)
{
    const Entry entry = entryAt(path);
    if (entry == Entry::Missing)
        return std::nullopt;
    if (entry == Entry::Other) {
        // Not even opened: a pipe would wait for a writer.
        return moveAside(path, QStringLiteral("it is not a regular file"));
    }
    // The read goes through a link, so the errors below describe what it leads to. On success the
    // bytes also become the content of the file that replaces the link.
    auto bytes = FileOps::readRegularFile(path, SettingsFiles::kMaxFileBytes);
    if (!bytes) {
        if (bytes.error().kind == FileError::Kind::NotRegular)
            return moveAside(path, QStringLiteral("it leads to something that is not a regular file"));
        if (bytes.error().kind == FileError::Kind::TooLarge)
            return moveAside(
                path, QStringLiteral("it is larger than %1 MB").arg(SettingsFiles::kMaxFileBytes / (1024 * 1024)));
        // entryAt() has just seen an entry here, so NotFound points to the target of a link.
        if (bytes.error().kind == FileError::Kind::NotFound)
            return moveAside(path, QStringLiteral("it is a link that leads nowhere"));
        // Unreadable for the system's own reason (permissions, say): QSettings reads nothing of it either.
        qCWarning(lcApp).noquote() << bytes.error().message;
        return std::nullopt;
    }
    if (entry != Entry::Link || !written)
        return std::nullopt;
    // Taken before the link is replaced: afterwards the path has no target left to name in the
    // message.
    const QString target = QFileInfo(path).symLinkTarget();
    if (auto replaced = FileOps::writeAtomically(path, *bytes, FileOps::AtLink::Replace); !replaced) {
        qCCritical(lcApp).noquote() << replaced.error().message;
        return QStringLiteral("The settings file \u201c%1\u201d is a link to \u201c%2\u201d, which Orvane would "
                              "rewrite, and it could not be replaced by a file of its own: %3")
            .arg(path, target, replaced.error().message);
    }
    qCWarning(lcApp).noquote()
        << QStringLiteral("Settings file %1 was a link to %2; it is now a file of its own").arg(path, target);
    return QStringLiteral("The settings file \u201c%1\u201d was a link to \u201c%2\u201d. Orvane now keeps its "
                          "settings in a file of its own there, with the same settings, and leaves \u201c%2\u201d as "
                          "it is.")
        .arg(path, target);
}

} // namespace

namespace SettingsFiles
{

QStringList userFiles()
{
    const QDir config(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation));
    const QString organization = QCoreApplication::organizationName();
    const QString application = QCoreApplication::applicationName();
    // The order matters: secure() takes the first path as the one that is written.
    return { config.filePath(organization + u'/' + application + u".conf"), config.filePath(organization + u".conf") };
}

QStringList secure()
{
    QStringList done;
    const QStringList files = userFiles();
    for (qsizetype i = 0; i < files.size(); ++i) {
        if (auto line = secureFile(files[i], i == 0))
            done.append(*line);
    }
    return done;
}

} // namespace SettingsFiles
