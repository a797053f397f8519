/*
 * Checks that saving, reading and deleting a key each fail with their own error kind and the
 * noService flag when no session bus can be reached. The environment is changed before the test
 * runs, and the saved text is then searched for in the files under the test home folder.
 */
#include <QDir>
#include <QDirIterator>

#include <gtest/gtest.h>

#include "KeychainManager.h"
#include "TestEnvironment.h"

namespace
{

// No keyring at all: the Secret Service backend with a session bus address that leads nowhere.
class NoServiceEnvironment : public testing::Environment
{
public:
    void SetUp() override
    {
        qputenv("SECRET_BACKEND", "service");
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/orvane-test-bus");
        // Leaves no X display through which a session bus could be found or started.
        qunsetenv("DISPLAY");
    }
};

const auto* const kEnvironment = testing::AddGlobalTestEnvironment(new NoServiceEnvironment);

TEST(KeychainNoServiceTest, EveryCallReportsTheErrorAndNothingFallsBackToAFile)
{
    KeychainManager keychain;
    auto saved = keychain.saveAPIKey(QStringLiteral("sk-secret"));
    ASSERT_FALSE(saved.hasValue());
    EXPECT_EQ(saved.error().kind, KeychainError::Kind::SaveFailed);
    EXPECT_FALSE(saved.error().detail.isEmpty());
    EXPECT_TRUE(saved.error().noService);
    EXPECT_TRUE(saved.error().message().contains(QStringLiteral("gnome-keyring")));

    auto read = keychain.getAPIKey();
    ASSERT_FALSE(read.hasValue());
    EXPECT_EQ(read.error().kind, KeychainError::Kind::ReadFailed);
    EXPECT_TRUE(read.error().noService);
    EXPECT_FALSE(keychain.hasAPIKey());

    auto deleted = keychain.deleteAPIKey();
    ASSERT_FALSE(deleted.hasValue());
    EXPECT_EQ(deleted.error().kind, KeychainError::Kind::DeleteFailed);
    EXPECT_TRUE(deleted.error().noService);

    // Hidden entries are included because per-user data usually lies in dot folders, which the
    // iterator would otherwise pass over.
    QDirIterator files(TestEnvironment::home(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile file(files.next());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_FALSE(file.readAll().contains("sk-secret")) << file.fileName().toStdString();
    }
}

} // namespace
