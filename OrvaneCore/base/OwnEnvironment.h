#pragma once

#include <optional>

#include <QByteArray>

// The environment variables this program sets for Qt, its platform plugin and the web engine, with the values it
// was given. Programs it starts inherit the process's environment (QProcess, QDesktopServices, posix_spawn with
// environ), so each variable is put back once what it was set for has read it.
//
// Thread rule: main() and the GUI thread only; the environment is the process's, and no other thread starts
// programs.
namespace OwnEnvironment
{

/// Sets `name` to `value` in this process. The first time since it was last given back, the value the program had
/// (or that it had none) is remembered.
void set(const char* name, const QByteArray& value);

/// Puts back the value the program had for `name` before set() (unset when it had none) and returns the value it
/// had here until now; none when set() did not change it.
std::optional<QByteArray> giveBack(const char* name);

} // namespace OwnEnvironment
