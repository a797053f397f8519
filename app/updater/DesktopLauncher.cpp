/*
 * Makes a desktop entry that starts one installation folder's own program by absolute path, and
 * copies it with the folder's icons into a data folder. writeFor() runs the sequence: it checks
 * the folder and the entry already present, reads the folder's own entry, has entryFor() rewrite
 * it, then hands the icons and last the entry to writeIfChanged(). The installation key that
 * entryFor() adds is what carriesInstallationKey() looks for on the next run, so the two must
 * agree. Nothing is kept in memory between calls; the files on disk are the state.
 */
#include "updater/DesktopLauncher.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QList>
#include <QStandardPaths>

#include "base/FileOps.h"
#include "updater/UpdateInstallFolder.h"

namespace DesktopLauncher
{

namespace
{

constexpr qint64 kMaxEntryBytes = 64 * 1024;
constexpr qint64 kMaxIconBytes = 4 * 1024 * 1024;

const QString kEntryFolder = QStringLiteral("share/applications");
const QString kIconFolder = QStringLiteral("share/icons");

// A line without '=' gives an empty key, so blank lines and group headers match no key. A
// commented-out "#Exec=x" gives "#Exec", which does not match either.
QByteArray keyOf(const QByteArray& line)
{
    const qsizetype equals = line.indexOf('=');
    return equals < 0 ? QByteArray() : line.left(equals).trimmed();
}

// What follows the program word of an Exec value (its arguments, with the space before them); the word itself may
// be quoted.
QByteArray argumentsAfterProgram(const QByteArray& value)
{
    // `end` becomes the index just past the program word. For `"/opt/a b/x" %U` the closing quote
    // is at 11, `end` is 12 and ` %U` remains.
    qsizetype end = 0;
    if (value.startsWith('"')) {
        end = 1;
        // A backslash takes the next character with it, so an escaped quote does not end the word.
        while (end < value.size() && value[end] != '"')
            end += value[end] == '\\' ? 2 : 1;
        // Steps over the closing quote. When there is none, `end` lies past the value and mid()
        // returns nothing.
        ++end;
    } else {
        end = value.indexOf(' ');
        if (end < 0)
            end = value.size();
    }
    return value.mid(end);
}

// Only the key's presence counts, not its folder: an entry written for an earlier place of the
// installation is still replaced after a move.
bool carriesInstallationKey(const QByteArray& entry)
{
    for (const QByteArray& line : entry.split('\n')) {
        if (keyOf(line) == kInstallationKey)
            return true;
    }
    return false;
}

enum class Copy { same, written, failed };

// Writes `data` at `path` (its folders made as needed) unless the file there holds it already.
Copy writeIfChanged(const QString& path, const QByteArray& data, qint64 maxBytes, QString& failure)
{
    // A failed read counts as a difference, so a missing file goes on to be written.
    const Expected<QByteArray, FileError> existing = FileOps::readRegularFile(path, maxBytes);
    if (existing && *existing == data)
        return Copy::same;
    if (const Expected<void, FileError> folder
        = FileOps::ensureFolder(QFileInfo(path).absolutePath(), FileOps::Privacy::Shared);
        !folder) {
        failure = folder.error().message;
        return Copy::failed;
    }
    // A link at the name is replaced, never written through: it could lead into another program's files.
    if (const Expected<void, FileError> written = FileOps::writeAtomically(path, data, FileOps::AtLink::Replace);
        !written) {
        failure = written.error().message;
        return Copy::failed;
    }
    return Copy::written;
}

} // namespace

QByteArray escapedString(const QString& text)
{
    // Working on bytes is sound here: in UTF-8 no byte of a multi-byte character equals one of
    // these ASCII characters.
    QByteArray escaped;
    for (const char c : text.toUtf8()) {
        switch (c) {
        case '\\':
            escaped += "\\\\";
            break;
        case '\n':
            escaped += "\\n";
            break;
        case '\t':
            escaped += "\\t";
            break;
        case '\r':
            escaped += "\\r";
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

QByteArray execArgument(const QString& program)
{
    QString quoted = QStringLiteral("\"");
    // Two layers of escaping: `/a$b%c` becomes `"/a\$b%%c"` here, and escapedString() then doubles
    // the backslash to give `"/a\\$b%%c"`.
    for (const QChar c : program) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            quoted += u'\\';
        quoted += c;
        // A single percent sign would start a field code such as %U.
        if (c == u'%')
            quoted += u'%';
    }
    quoted += u'"';
    return escapedString(quoted);
}

QByteArray entryFor(const QByteArray& installed, const QString& program, const QString& installationFolder)
{
    QList<QByteArray> lines;
    QByteArray group;
    bool mainExec = false;
    // Text ending in a newline yields a last empty piece, which the join at the end turns back
    // into that newline.
    for (const QByteArray& line : installed.split('\n')) {
        const QByteArray trimmed = line.trimmed();
        if (trimmed.startsWith('[')) {
            group = trimmed;
            lines << line;
            continue;
        }
        const QByteArray key = keyOf(line);
        const bool mainGroup = group == "[Desktop Entry]";
        // The old values are dropped wherever they stand in the group, because new ones follow the
        // Exec line; keeping them would leave duplicate keys.
        if (mainGroup && (key == "TryExec" || key == kInstallationKey))
            continue;
        // Exec lines of other groups, such as actions, pass this test too and are pointed at the
        // same program.
        if (key != "Exec") {
            lines << line;
            continue;
        }
        const QByteArray value = line.mid(line.indexOf('=') + 1).trimmed();
        // With the program /opt/orvane/bin/orvane, `Exec=orvane %U` becomes
        // `Exec="/opt/orvane/bin/orvane" %U`.
        lines << "Exec=" + execArgument(program) + argumentsAfterProgram(value);
        if (mainGroup) {
            mainExec = true;
            lines << "TryExec=" + escapedString(program);
            lines << kInstallationKey + '=' + escapedString(installationFolder);
        }
    }
    // An Exec in another group alone is not enough: the result is then empty, which writeFor()
    // reports as failed.
    return mainExec ? lines.join('\n') : QByteArray();
}

Result writeFor(const QString& installationFolder, const QString& dataHome)
{
    if (const Expected<void, UpdateError> own = UpdateInstallFolder::checkOwnFolder(installationFolder); !own)
        return { Result::Kind::notOwnFolder, own.error().description() };
    // A desktop entry is UTF-8: a path that is not has no name there.
    if (FileOps::hasNativeBytes(installationFolder)) {
        return { Result::Kind::failed,
            QStringLiteral("The folder %1 has a name that is not UTF-8, which a desktop entry cannot hold.")
                .arg(FileOps::displayName(installationFolder)) };
    }
    const QDir folder(installationFolder);
    const QDir data(dataHome);
    const QString entryPath = data.filePath(QStringLiteral("applications/") + kEntryName);
    const Expected<QByteArray, FileError> present = FileOps::readRegularFile(entryPath, kMaxEntryBytes);
    if (present && !carriesInstallationKey(*present))
        return { Result::Kind::leftAlone, entryPath };
    // Only a missing file leaves the name free. After any other read error it cannot be told who
    // wrote the entry, so it stays.
    if (!present && present.error().kind != FileError::Kind::NotFound)
        return { Result::Kind::leftAlone, present.error().message };

    const Expected<QByteArray, FileError> installed
        = FileOps::readRegularFile(folder.filePath(kEntryFolder + u'/' + kEntryName), kMaxEntryBytes);
    if (!installed)
        return { Result::Kind::failed, installed.error().message };
    const QByteArray entry = entryFor(*installed, folder.filePath(QStringLiteral("bin/orvane")), folder.absolutePath());
    if (entry.isEmpty())
        return { Result::Kind::failed, QStringLiteral("The folder's desktop entry names no program (no Exec).") };

    // The icons first, so the entry never shows without its icon.
    bool wrote = false;
    QString failure;
    const QString icons = folder.filePath(kIconFolder);
    // A folder without icons gives an empty walk, and the entry is still written.
    QDirIterator walk(icons, QDir::Files | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (walk.hasNext()) {
        const QString source = walk.next();
        const Expected<QByteArray, FileError> icon = FileOps::readRegularFile(source, kMaxIconBytes);
        // Icons copied before a failure stay; the next call finds them the same and carries on
        // from there.
        if (!icon)
            return { Result::Kind::failed, icon.error().message };
        // The path below share/icons is kept: hicolor/48x48/apps/a.png lands in
        // icons/hicolor/48x48/apps/a.png.
        const QString target = data.filePath(QStringLiteral("icons/") + QDir(icons).relativeFilePath(source));
        const Copy copied = writeIfChanged(target, *icon, kMaxIconBytes, failure);
        if (copied == Copy::failed)
            return { Result::Kind::failed, failure };
        wrote = wrote || copied == Copy::written;
    }
    const Copy copied = writeIfChanged(entryPath, entry, kMaxEntryBytes, failure);
    if (copied == Copy::failed)
        return { Result::Kind::failed, failure };
    wrote = wrote || copied == Copy::written;
    return { wrote ? Result::Kind::written : Result::Kind::unchanged, entryPath };
}

QString userDataHome()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
}

} // namespace DesktopLauncher
