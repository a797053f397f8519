/*
 * Checks what KeychainManager reports when a session bus answers but no Secret Service is on it.
 * The environment writes a bus configuration, starts a private dbus-daemon from it and passes the
 * address the daemon prints to libsecret through the process environment. When a step of that
 * fails, it leaves a reason in s_skipReason, which the test checks before it makes a
 * KeychainManager.
 */
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "KeychainManager.h"
#include "Require.h"
#include "TestEnvironment.h"

namespace
{

// A session bus of our own on which nothing provides or can start the Secret Service: the configuration names no
// service folder, so a keyring installed on the machine stays out of it.
class PrivateBusEnvironment : public testing::Environment
{
public:
    void SetUp() override
    {
        if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty()) {
            s_skipReason = QStringLiteral("dbus-daemon (scripts/setup installs it)");
            // Returning here leaves the bus address as it was, so the test has to look at
            // s_skipReason before it touches the keychain.
            return;
        }
        const QString config = QDir(m_folder.path()).filePath(QStringLiteral("session.conf"));
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly)) {
            s_skipReason = QStringLiteral("a writable temporary folder");
            return;
        }
        // The daemon creates its socket in the folder that replaces %1, so the socket goes away
        // with the temporary folder.
        file.write(QStringLiteral(R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=%1</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)")
                       .arg(m_folder.path())
                       .toUtf8());
        // Closing flushes the text to disk before the daemon reads it.
        file.close();
        // With --nofork the daemon stays our direct child, which lets TearDown stop it;
        // --print-address makes it write its address to standard output.
        m_daemon.start(QStringLiteral("dbus-daemon"),
            { QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                QStringLiteral("--print-address") });
        // The printed address is also the sign that the daemon is listening; it gets 10000 ms to
        // appear.
        if (!m_daemon.waitForStarted() || !m_daemon.waitForReadyRead(10000)) {
            s_skipReason = QStringLiteral("a private dbus-daemon: ") + m_daemon.errorString();
            return;
        }
        // The line ends in a newline, which must not become part of the address.
        const QByteArray address = m_daemon.readLine().trimmed();
        qputenv("SECRET_BACKEND", "service");
        qputenv("DBUS_SESSION_BUS_ADDRESS", address);
    }
    void TearDown() override
    {
        m_daemon.terminate();
        m_daemon.waitForFinished();
    }

    // Static, because the test body has no pointer to the environment object.
    static inline QString s_skipReason;

private:
    QTemporaryDir m_folder;
    // Declared after the folder and therefore destroyed before it, so the daemon is gone when its
    // socket's folder is removed.
    QProcess m_daemon;
};

const auto* const kEnvironment = testing::AddGlobalTestEnvironment(new PrivateBusEnvironment);

// A bus that answers but has no keyring on it: every call says that no keyring service runs, and names what to
// install; the key is written nowhere.
TEST(KeychainPrivateBusTest, ABusWithoutASecretServiceSaysWhatToInstall)
{
    ORVANE_REQUIRE(PrivateBusEnvironment::s_skipReason.isEmpty(), qPrintable(PrivateBusEnvironment::s_skipReason));
    KeychainManager keychain;
    auto saved = keychain.saveAPIKey(QStringLiteral("sk-secret"));
    ASSERT_FALSE(saved.hasValue());
    EXPECT_EQ(saved.error().kind, KeychainError::Kind::SaveFailed);
    EXPECT_TRUE(saved.error().noService) << qPrintable(saved.error().detail);
    const QString message = saved.error().message();
    for (const char* word : { "Secret Service", "gnome-keyring", "KeePassXC" })
        EXPECT_TRUE(message.contains(QString::fromLatin1(word))) << word << " in " << qPrintable(message);
    EXPECT_FALSE(message.contains(QStringLiteral("sk-secret")));

    auto read = keychain.getAPIKey();
    ASSERT_FALSE(read.hasValue());
    EXPECT_TRUE(read.error().noService);
    auto deleted = keychain.deleteAPIKey();
    ASSERT_FALSE(deleted.hasValue());
    EXPECT_TRUE(deleted.error().noService);

    QDirIterator files(TestEnvironment::home(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile file(files.next());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_FALSE(file.readAll().contains("sk-secret")) << file.fileName().toStdString();
    }
}

} // namespace
