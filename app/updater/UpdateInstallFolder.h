#pragma once

#include <sys/types.h>

#include <chrono>

#include <QString>

#include "Expected.h"
#include "updater/UpdateError.h"

// The installation folder of the running program and the steps that replace it: an unpack folder beside it (same
// file system, so the swap is a rename), the atomic exchange of the two folders, and the clean-up the new program
// does after it.
//
// Only a folder Orvane has to itself is ever replaced: the release archive's top folder, unpacked where the user
// chose. It carries a marker file that names every file of the folder; a prefix shared with other programs
// (`cmake --install --prefix ~/.local`, /usr) has none, or holds files the marker does not name.
//
// Thread rule: functions of their arguments and the file system; any thread.
namespace UpdateInstallFolder
{

/// The folder the running program was installed to: the parent of the folder holding the executable.
QString ofRunningProgram();

/// The marker's name, in the folder's top.
inline const QString kMarkerName = QStringLiteral(".orvane-install");
/// The marker's first line; each line after it is the path of one file or link of the folder, relative to it.
inline const QByteArray kMarkerHeader
    = QByteArrayLiteral("# Orvane installation folder: every file below is Orvane's.");

/// Whether `folder` is Orvane's alone: its marker is there, names "bin/orvane" and "VERSION", and names every file,
/// link and other entry in the folder (a folder counts as named when a named path lies in it). Nothing is followed
/// out of the folder. notOwnFolder when not, with the first thing found wrong.
Expected<void, UpdateError> checkOwnFolder(const QString& folder);

/// Whether the program can replace `installFolder`: it and its parent writable (else notWritable: a system
/// package is not ours to swap), and checkOwnFolder() holds for it (else notOwnFolder).
Expected<void, UpdateError> checkReplaceable(const QString& installFolder);

/// A new empty 0700 folder beside `installFolder`, named after it: "." + its name + "-update-" + six characters.
Expected<QString, UpdateError> makeUnpackFolder(const QString& installFolder);

/// Exchanges the two folders' contents atomically (renameat2 with RENAME_EXCHANGE); where the file system cannot,
/// with renames through a third name, put back as they were when one fails.
Expected<void, UpdateError> exchange(const QString& a, const QString& b);

/// After an update: removes the unpack folders left beside `installFolder` (they hold the old program) and every
/// update archive and signature in `downloadFolder`. Returns how many entries went.
int removeLeftovers(const QString& installFolder, const QString& downloadFolder);

/// Waits until process `pid` has ended, at most `timeout`; true when it has (or never was).
bool waitForExit(pid_t pid, std::chrono::milliseconds timeout);

} // namespace UpdateInstallFolder
