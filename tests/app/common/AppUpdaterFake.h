/*
 * Stands in for the real updater: each overridden action appends one word to calls, so a test can
 * compare both which actions a view asked for and their order. setState() is made public to put
 * the view into a chosen state first.
 */
#pragma once

#include <QStringList>
#include <QTemporaryDir>

#include "ManualClock.h"
#include "updater/AppUpdater.h"

// An updater whose state the test sets and whose actions only record their names, for the views' tests.
class AppUpdaterFake : public AppUpdater
{
public:
    explicit AppUpdaterFake(const QString& version = QStringLiteral("1.2.0"))
        : AppUpdater(config(version), {}, clock())
    { }

    using AppUpdater::setState;

    void checkForUpdates(bool silent) override
    {
        calls << (silent ? QStringLiteral("silentCheck") : QStringLiteral("check"));
    }
    void dismissUpdate() override { calls << QStringLiteral("dismiss"); }
    void downloadUpdate() override { calls << QStringLiteral("download"); }
    void cancelDownload() override { calls << QStringLiteral("cancel"); }
    void installUpdate() override { calls << QStringLiteral("install"); }
    void cancelInstall() override { calls << QStringLiteral("cancelInstall"); }

    QStringList calls;

private:
    // Static, because it runs before the base class is constructed. The folder is shared by all
    // fakes in the process and lasts until it exits, so the paths stay valid for each of them.
    static AppUpdater::Config config(const QString& version)
    {
        static QTemporaryDir folder;
        AppUpdater::Config config;
        config.runningVersion = version;
        config.settingsFile = folder.filePath(QStringLiteral("settings.ini"));
        config.downloadFolder = folder.filePath(QStringLiteral("updates"));
        return config;
    }
    static ManualClock& clock()
    {
        static ManualClock shared;
        return shared;
    }
};
