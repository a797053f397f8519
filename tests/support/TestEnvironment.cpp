/*
 * Keeps one temporary home folder for the process and points the environment and QSettings at it.
 * runAllTests() registers the listener, whose OnTestStart calls resetHome(), so each test starts
 * with a new folder. home() reads the same shared folder and is empty until the first resetHome().
 */
#include "TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QSettings>

std::unique_ptr<QTemporaryDir>& TestEnvironment::current()
{
    static std::unique_ptr<QTemporaryDir> dir;
    return dir;
}

void TestEnvironment::resetHome()
{
    auto& dir = current();
    // The assignment destroys the previous QTemporaryDir, which removes the last test's folder, so
    // paths from an earlier test must not be kept.
    dir = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/orvane-test-XXXXXX"));
    if (!dir->isValid())
        qFatal("could not create a temporary home folder");
    const QString root = dir->path();
    const auto set = [&](const char* name, const QString& sub) {
        const QString path = sub.isEmpty() ? root : root + u'/' + sub;
        QDir().mkpath(path);
        // Owner-only access is what the XDG rules demand of the runtime folder.
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        qputenv(name, QFile::encodeName(path));
    };
    set("HOME", {});
    set("XDG_CONFIG_HOME", QStringLiteral(".config"));
    set("XDG_DATA_HOME", QStringLiteral(".local/share"));
    set("XDG_CACHE_HOME", QStringLiteral(".cache"));
    set("XDG_STATE_HOME", QStringLiteral(".local/state"));
    set("XDG_RUNTIME_DIR", QStringLiteral("runtime"));
    // QSettings fixes its folder at first use in the process: point it at this test's folder explicitly.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, root + u"/.config");
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, root + u"/.config");
    // The documents folder comes from user-dirs.dirs when present, else ~/Documents.
    QDir(root).mkpath(QStringLiteral("Documents"));
}

QString TestEnvironment::home()
{
    return current() ? current()->path() : QString();
}

int runAllTests()
{
    // The listener list takes ownership of the object, so it is not deleted here.
    testing::UnitTest::GetInstance()->listeners().Append(new TestEnvironment);
    return RUN_ALL_TESTS();
}
