#pragma once

#include <QStringList>

// The files a default QSettings of this program reads: "<config>/<organization>/<application>.conf", which it also
// writes, and "<config>/<organization>.conf", its fallback (<config> is the XDG configuration folder). QSettings
// reads them with a plain open and read, and writes the first through a link: a pipe there would hold the start
// for good, a device or a huge file would fill the memory, and a save would rewrite whatever file the link leads to.
//
// Thread rule: plain functions that block on the file system; secure() runs before the first QSettings is made.
namespace SettingsFiles
{

/// Far above what the settings ever hold.
constexpr qint64 kMaxFileBytes = 4 * 1024 * 1024;

/// The two files for the application and organisation names set now, the one QSettings writes first.
QStringList userFiles();

/// Makes each of userFiles() safe to hand to QSettings. Anything but a regular file of at most kMaxFileBytes (a
/// pipe, a device, a folder, a larger file, or a link to any of those or to nothing) is moved aside as
/// "<name>.unreadable.conf" (numbered when taken), so the settings start from their defaults and nothing of the
/// user's is lost. The written file as a link to a readable file is replaced by a file of its own with the same
/// text: the settings stay, and what the link led to is never written. Returns what it did, each ready to show;
/// empty when every file was as it should be.
QStringList secure();

} // namespace SettingsFiles
