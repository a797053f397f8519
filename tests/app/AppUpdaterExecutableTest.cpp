// The program an update's install starts: "--after-update --wait-pid <pid>" waits for the old program to end
// before it claims the single instance, then removes what the update left behind.

#include <sys/prctl.h>

#include <csignal>
#include <memory>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include "Require.h"
#include "Wait.h"
#include "XvfbServer.h"

namespace
{

using namespace std::chrono_literals;

class AfterUpdateOnX : public testing::Test
{
protected:
    void SetUp() override
    {
        ORVANE_REQUIRE(!QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty(),
            "xdotool (scripts/setup installs it)");
        const bool started = m_xvfb.start();
        ORVANE_REQUIRE(started, "a private X server (Xvfb): " << m_xvfb.errorText().toStdString());
    }

    std::unique_ptr<QProcess> launch(const QStringList& arguments) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        env.insert(QStringLiteral("DISPLAY"), m_xvfb.display());
        env.insert(QStringLiteral("PULSE_SERVER"), QStringLiteral("unix:/nonexistent/orvane-test"));
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent/orvane-test"));
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(env);
        process->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        process->start(QStringLiteral(ORVANE_EXECUTABLE), arguments);
        EXPECT_TRUE(process->waitForStarted());
        return process;
    }

    // Whether process `holder` has a process descriptor (pidfd) of process `target` open.
    static bool waitsOn(qint64 holder, qint64 target)
    {
        const QDir fdinfo(QStringLiteral("/proc/%1/fdinfo").arg(holder));
        const QByteArray line = "Pid:\t" + QByteArray::number(target) + '\n';
        for (const QString& name : fdinfo.entryList(QDir::Files)) {
            QFile info(fdinfo.filePath(name));
            if (info.open(QIODevice::ReadOnly) && info.readAll().contains(line))
                return true;
        }
        return false;
    }

    static bool ended(QProcess& process, std::chrono::milliseconds timeout = 30s)
    {
        return testsupport::waitUntil([&] { return process.state() == QProcess::NotRunning; }, timeout);
    }

    testsupport::XvfbServer m_xvfb;
};

TEST_F(AfterUpdateOnX, WaitsForTheOldProgramThenTakesOverAndRemovesTheArchive)
{
    // The archive the install used, in the download folder of this test's home.
    const QString downloads = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation)
        + QStringLiteral("/Orvane/Orvane/updates");
    ASSERT_TRUE(QDir().mkpath(downloads));
    const QString archive = downloads + QStringLiteral("/Orvane-9.9.9-linux-x86_64.tar.xz");
    QFile file(archive);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();

    auto old = launch({});
    const QString socket
        = QDir(qEnvironmentVariable("XDG_RUNTIME_DIR")).filePath(QStringLiteral("app.orvane.Orvane.sock"));
    ASSERT_TRUE(testsupport::waitUntil([&] { return QFile::exists(socket); }, 30s));
    auto updated
        = launch({ QStringLiteral("--after-update"), QStringLiteral("--wait-pid"), QString::number(old->processId()) });
    // A plain second launch would hand over to the running one and end; this one waits on a process descriptor
    // of the old program, the archive still there.
    ASSERT_TRUE(testsupport::waitUntil([&] { return waitsOn(updated->processId(), old->processId()); }, 30s));
    EXPECT_EQ(updated->state(), QProcess::Running);
    EXPECT_TRUE(QFile::exists(archive));

    old->terminate();
    ASSERT_TRUE(ended(*old));
    // Then it claims the single instance and cleans up.
    ASSERT_TRUE(testsupport::waitUntil([&] { return !QFile::exists(archive); }, 30s))
        << updated->readAllStandardError().toStdString();
    EXPECT_EQ(updated->state(), QProcess::Running);
    updated->terminate();
    ASSERT_TRUE(ended(*updated));
    EXPECT_EQ(updated->exitCode(), 0);
}

} // namespace
