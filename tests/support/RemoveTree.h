#pragma once

#include <QString>

#include "TestEnvironment.h"

// The one way a test removes a folder tree. QDir("").removeRecursively() removes the working folder, which is the
// checkout or the build tree, so a path that came out wrong (a fixture whose SetUp stopped early, a relative or
// unresolved path) must remove nothing and fail the test. The guard allows a path only when it is absolute and
// clean, lies strictly inside a temporary area the tests made (by default the running test's home, TestEnvironment),
// also once symbolic links are resolved, and is neither the root, a home folder, the working folder nor a folder
// that holds one of them.
//
// Thread rule: any thread; the check reads the environment and the working folder, the removal runs on the caller's
// thread.
namespace testsupport
{

/// Why the tree at `path` must not be removed, or an empty string when it may. `area` is a temporary folder the
/// tests made, inside QDir::tempPath().
QString whyNotRemovable(const QString& path, const QString& area = TestEnvironment::home());

/// Removes the folder tree at `path` when whyNotRemovable() allows it and returns whether it is gone; a path it
/// refuses is left alone and fails the current test with the reason.
bool removeTree(const QString& path, const QString& area = TestEnvironment::home());

} // namespace testsupport
