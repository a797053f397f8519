// The program an update's install starts: "--after-update --wait-pid <pid> --report-fd <n>" waits for the old
// program to hand over the single instance, reports its start on the channel once its window is up, then removes
// what the update left behind.

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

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

    /// `channel`, when valid, is handed to the program as descriptor 3.
    std::unique_ptr<QProcess> launch(const QStringList& arguments, int channel = -1) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        env.insert(QStringLiteral("DISPLAY"), m_xvfb.display());
        env.insert(QStringLiteral("PULSE_SERVER"), QStringLiteral("unix:/nonexistent/orvane-test"));
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent/orvane-test"));
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(env);
        process->setChildProcessModifier([channel] {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (channel >= 0)
                ::dup2(channel, 3);
        });
        process->start(QStringLiteral(ORVANE_EXECUTABLE), arguments);
        EXPECT_TRUE(process->waitForStarted());
        return process;
    }

    // What arrived on `channel` within `timeout`; empty when nothing did.
    static QByteArray readChannel(int channel, std::chrono::milliseconds timeout)
    {
        pollfd descriptor { channel, POLLIN, 0 };
        if (::poll(&descriptor, 1, static_cast<int>(timeout.count())) <= 0)
            return {};
        char buffer[64];
        const ssize_t got = ::read(channel, buffer, sizeof buffer);
        return got > 0 ? QByteArray(buffer, got) : QByteArray();
    }

    static bool ended(QProcess& process, std::chrono::milliseconds timeout = 30s)
    {
        return testsupport::waitUntil([&] { return process.state() == QProcess::NotRunning; }, timeout);
    }

    testsupport::XvfbServer m_xvfb;
};

TEST_F(AfterUpdateOnX, WaitsForTheHandOverThenReportsItsStartAndRemovesTheArchive)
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
    int ends[2] = { -1, -1 };
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    const std::unique_ptr<int, void (*)(int*)> ours(new int(ends[0]), [](int* fd) {
        ::close(*fd);
        delete fd;
    });
    // Above 3, so that the child's dup2 onto 3 clears close-on-exec.
    const int theirs = ::fcntl(ends[1], F_DUPFD_CLOEXEC, 10);
    ::close(ends[1]);
    auto updated = launch({ QStringLiteral("--after-update"), QStringLiteral("--wait-pid"),
                              QString::number(old->processId()), QStringLiteral("--report-fd"), QStringLiteral("3") },
        theirs);
    ::close(theirs);
    // A plain second launch would hand over to the running one and end; this one waits for the old program to let
    // go of the single instance, reports nothing and leaves the archive.
    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return updated->readAllStandardError().contains("Waiting for the previous version to finish."); }, 30s));
    EXPECT_TRUE(readChannel(*ours, 500ms).isEmpty());
    EXPECT_EQ(updated->state(), QProcess::Running);
    EXPECT_TRUE(QFile::exists(archive));

    old->terminate();
    ASSERT_TRUE(ended(*old));
    // Then it claims the single instance, shows its window, says so, and cleans up once the old one has gone.
    EXPECT_EQ(readChannel(*ours, 60s), "started\n");
    ASSERT_TRUE(testsupport::waitUntil([&] { return !QFile::exists(archive); }, 30s))
        << updated->readAllStandardError().toStdString();
    EXPECT_EQ(updated->state(), QProcess::Running);
    updated->terminate();
    ASSERT_TRUE(ended(*updated));
    EXPECT_EQ(updated->exitCode(), 0);
}

} // namespace
