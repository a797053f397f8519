#pragma once

#include <sys/types.h>

#include <chrono>

#include <QString>

#include "base/Expected.h"
#include "settings/UpdateError.h"

// The installation folder of the running program (the layout `cmake --install` gives: "bin/orvane" and
// "VERSION" under one folder) and the steps that replace it: an unpack folder beside it (same file system, so the
// swap is a rename), the atomic exchange of the two folders, and the clean-up the new program does after it.
//
// Thread rule: functions of their arguments and the file system; any thread.
namespace UpdateInstallFolder
{

/// The folder the running program was installed to: the parent of the folder holding the executable.
QString ofRunningProgram();

/// Whether the program can replace `installFolder`: it and its parent writable (else notWritable), and it holds
/// "bin/orvane" and "VERSION" (else notWritable too: a build folder or a system package is not ours to swap).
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
