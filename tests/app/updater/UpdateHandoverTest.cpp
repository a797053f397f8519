#include <csignal>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "AppUpdaterInstallFixture.h"
#include "updater/UpdateInstallFolder.h"

// The hand-over to the installed version: it reports its start and takes over, or it is stopped and the old
// version is put back and started again.
using namespace updatertest;
using Kind = UpdateState::Kind;

namespace
{

TEST_F(AppUpdaterInstallTest, NewProgramThatReportsItsStartTakesOver)
{
    make(QStringLiteral("1.2.0"), m_key.publicRaw);
    m_calls.realLaunch = true;
    download(programEntries(QStringLiteral("1.3.0")));
    m_updater->installUpdate();
    ASSERT_TRUE(testsupport::waitUntil([&] { return m_calls.quits == 1; })) << qPrintable(m_updater->state().message);
    ASSERT_TRUE(m_updater->hasHandover());
    const AppUpdater::HandoverResult result = m_updater->finishHandover(std::chrono::seconds(30));
    EXPECT_EQ(result.kind, AppUpdater::HandoverResult::Kind::started) << qPrintable(result.text);
    EXPECT_EQ(installedVersion(), QStringLiteral("1.3.0"));
    // The old copy waits for the new program to remove it.
    EXPECT_EQ(besideInstall().size(), 1);
    EXPECT_FALSE(QFileInfo::exists(relaunchedFile()));
    EXPECT_FALSE(m_updater->hasHandover());
}

struct FailedStartCase
{
    const char* name;
    QByteArray program;
    QString reason;
};

class AppUpdaterFailedStartTest : public AppUpdaterInstallTest, public testing::WithParamInterface<FailedStartCase>
{ };

TEST_P(AppUpdaterFailedStartTest, OldVersionIsPutBackAndStartedAgain)
{
    make(QStringLiteral("1.2.0"), m_key.publicRaw);
    const auto before = snapshot(installFolder());
    m_calls.realLaunch = true;
    download(programEntries(QStringLiteral("1.3.0"), {}, GetParam().program));
    m_updater->installUpdate();
    ASSERT_TRUE(testsupport::waitUntil([&] { return m_calls.quits == 1; })) << qPrintable(m_updater->state().message);
    EXPECT_EQ(installedVersion(), QStringLiteral("1.3.0"));

    const AppUpdater::HandoverResult result = m_updater->finishHandover(std::chrono::seconds(3));
    const QString text
        = QStringLiteral("Version 1.3.0 did not start (%1), so Orvane put version 1.2.0 back.").arg(GetParam().reason);
    EXPECT_EQ(result.kind, AppUpdater::HandoverResult::Kind::rolledBack);
    EXPECT_EQ(result.text, text);
    // Byte for byte the old installation, and nothing left: no copy beside it, no archive.
    EXPECT_EQ(snapshot(installFolder()), before);
    EXPECT_TRUE(besideInstall().isEmpty()) << qPrintable(besideInstall().join(u' '));
    EXPECT_TRUE(QDir(downloadFolder()).isEmpty());
    // The old version runs again and is told; silent checks do not offer the version again.
    ASSERT_TRUE(testsupport::waitUntil([&] { return readFile(relaunchedFile()).endsWith('\n'); }));
    EXPECT_EQ(readFile(relaunchedFile()), "--update-failed\n" + text.toUtf8() + '\n');
    EXPECT_EQ(setting(AppUpdater::kDismissedVersionKey).toString(), QStringLiteral("1.3.0"));
    m_updater->reportRolledBack(text);
    EXPECT_EQ(m_updater->state(), UpdateState::failed(QStringLiteral("Install failed: ") + text));
}

INSTANTIATE_TEST_SUITE_P(Cases, AppUpdaterFailedStartTest,
    testing::Values(
        // A library the new program needs is missing: the dynamic loader ends it so.
        FailedStartCase { "MissingLibrary", "#!/bin/sh\nexit 127\n", QStringLiteral("it ended with exit status 127") },
        FailedStartCase {
            "Crash", "#!/bin/sh\nkill -SEGV $$\n", QStringLiteral("it ended on signal 11 (Segmentation fault)") },
        FailedStartCase {
            "NeverReports", "#!/bin/sh\nexec sleep 600\n", QStringLiteral("it did not start within 3 seconds") },
        FailedStartCase { "SaysSomethingElse",
            "#!/bin/sh\nwhile [ $# -gt 0 ]; do [ \"$1\" = --report-fd ] && fd=$2; shift; done\n"
            "eval \"echo hello >&$fd\"\nexec sleep 600\n",
            QStringLiteral("it did not report its start") }),
    [](const testing::TestParamInfo<FailedStartCase>& info) { return std::string(info.param.name); });

// A new version that hangs before its window has started programs of its own: they go with it.
TEST_F(AppUpdaterInstallTest, ANewVersionStoppedForItsSilenceTakesWhatItStartedWithIt)
{
    QTemporaryDir record;
    ASSERT_TRUE(record.isValid());
    const QString childFile = record.filePath(QStringLiteral("child.pid"));
    make(QStringLiteral("1.2.0"), m_key.publicRaw);
    m_calls.realLaunch = true;
    download(programEntries(QStringLiteral("1.3.0"), {},
        "#!/bin/sh\nsleep 600 &\necho $! > '" + QFile::encodeName(childFile) + "'\nexec sleep 600\n"));
    m_updater->installUpdate();
    ASSERT_TRUE(testsupport::waitUntil([&] { return m_calls.quits == 1; })) << qPrintable(m_updater->state().message);

    const AppUpdater::HandoverResult result = m_updater->finishHandover(std::chrono::seconds(3));
    EXPECT_EQ(result.kind, AppUpdater::HandoverResult::Kind::rolledBack);
    const pid_t child = readFile(childFile).trimmed().toInt();
    ASSERT_GT(child, 0);
    // Ended: gone, or a zombie for its new parent to reap.
    const auto ended = [child] {
        const QByteArray stat = readFile(QStringLiteral("/proc/%1/stat").arg(child));
        return stat.isEmpty() || stat.mid(stat.lastIndexOf(')') + 2, 1) == "Z";
    };
    EXPECT_TRUE(testsupport::waitUntil(ended)) << "the new version's child " << child << " still runs";
    if (!ended())
        ::kill(child, SIGKILL);
}

TEST(UpdateInstallFolderTest, WaitForExitSeesTheProcessEnd)
{
    QProcess process;
    process.start(QStringLiteral("cat"), {});
    ASSERT_TRUE(process.waitForStarted());
    const pid_t pid = static_cast<pid_t>(process.processId());
    EXPECT_FALSE(UpdateInstallFolder::waitForExit(pid, std::chrono::milliseconds(0)));
    process.closeWriteChannel();
    EXPECT_TRUE(UpdateInstallFolder::waitForExit(pid, std::chrono::seconds(20)));
    process.waitForFinished();
}

} // namespace
