#pragma once

#include <QByteArray>
#include <QString>

// The menu entry of an installation folder that updates itself. The release archive carries its desktop entry and
// icons inside the folder, where no desktop looks and with an Exec that names a program on PATH; so at each start
// the folder copies them into the user's data folder (applications/ and icons/ of $XDG_DATA_HOME), the entry
// naming the folder's own program by its absolute path. Written only when something changed (a first start, an
// update, a moved folder), always under the one name, so there is never a second entry.
//
// An entry at that name that another installation wrote (a `cmake --install` copy, the user's own) carries no
// installation key and is left as it is, with the icons.
//
// Thread rule: functions of their arguments and the file system; any thread.
namespace DesktopLauncher
{

/// The entry's file name, the desktop file name the program gives itself.
inline const QString kEntryName = QStringLiteral("app.orvane.Orvane.desktop");
/// The key naming the installation folder an entry was written for.
inline const QByteArray kInstallationKey = QByteArrayLiteral("X-Orvane-Installation");

/// `text` as a desktop entry string value: backslash, newline, tab and carriage return escaped.
QByteArray escapedString(const QString& text);

/// `program` as the first word of an Exec value: in double quotes, with `"`, `` ` ``, `$` and `\` escaped inside
/// them and `%` doubled, then escaped as a string value (so a backslash in the path is four in the file).
QByteArray execArgument(const QString& program);

/// `installed` (the folder's own entry) made to start `program` of `installationFolder`: the program word of each
/// Exec replaced by execArgument(), and in the [Desktop Entry] group a TryExec naming the program (a removed
/// folder's entry hides itself) and the installation key. Everything else as it was.
QByteArray entryFor(const QByteArray& installed, const QString& program, const QString& installationFolder);

struct Result
{
    enum class Kind {
        written, ///< the entry, an icon or both were new or out of date and are written
        unchanged, ///< entry and icons were already as this folder has them
        leftAlone, ///< an entry another installation wrote holds the name; nothing written
        notOwnFolder, ///< the folder is no installation folder of Orvane's own; nothing written
        failed, ///< `text` says what could not be read or written
    };
    Kind kind = Kind::failed;
    QString text;
};

/// Writes the entry and icons of `installationFolder` (a folder holding bin/orvane, its desktop entry in
/// share/applications/ and icons in share/icons/) into `dataHome`'s applications/ and icons/, each file atomically
/// and only when its bytes differ. notOwnFolder unless the folder carries the marker of the release archive.
Result writeFor(const QString& installationFolder, const QString& dataHome);

/// The user's data folder: $XDG_DATA_HOME, else ~/.local/share.
QString userDataHome();

} // namespace DesktopLauncher
