/*
 * Runs KeychainManager against a real libsecret file keyring, and checks the texts KeychainError
 * builds from its kind, status and noService flag. The environment points libsecret at a keyring
 * file in the temporary folder before the first test, the fixture empties it before each keyring
 * test, and the tests then save, read and delete through the manager. Two helpers of the checks go
 * past the manager and call libsecret with the same schema and attributes: one counts items, the
 * other plants bytes that are not text.
 */
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include "KeychainManager.h"
#include "KeychainSchema.h"

namespace
{

// libsecret's file backend, at one keyring file for the whole run (the backend is opened once per process).
class FileKeyringEnvironment : public testing::Environment
{
public:
    // The process id keeps test processes that run at the same time on separate files; within one
    // process each call gives the same path.
    static QString path() { return QDir::tempPath() + QStringLiteral("/orvane-keyring-%1").arg(getpid()); }

    void SetUp() override
    {
        // These have to be set before the first libsecret call, since a backend that is already
        // open does not pick up a later change.
        qputenv("SECRET_BACKEND", "file");
        qputenv("SECRET_FILE_TEST_PATH", QFile::encodeName(path()));
        qputenv("SECRET_FILE_TEST_PASSWORD", "test-password");
    }
    void TearDown() override { QFile::remove(path()); }
};

// Registered during static initialisation, before the tests run. GoogleTest owns and deletes the
// environment; the variable is there to make the call happen.
const auto* const kEnvironment = testing::AddGlobalTestEnvironment(new FileKeyringEnvironment);

class KeychainManagerTest : public testing::Test
{
protected:
    // A failed ASSERT here skips the test body, so no test runs on a key left by the one before.
    void SetUp() override { ASSERT_TRUE(keychain.deleteAPIKey().hasValue()); }

    int itemCount()
    {
        GError* error = nullptr;
        // SECRET_SEARCH_ALL asks for each match instead of just the first, so a duplicate item
        // would show in the count. On an error the list is null and counts 0, which the check on
        // the error tells apart from an empty keyring.
        GList* items = secret_password_search_sync(keychainSchema(), SECRET_SEARCH_ALL, nullptr, &error, "service",
            KeychainManager::kService, "account", KeychainManager::kAccount, nullptr);
        EXPECT_EQ(error, nullptr);
        const int count = static_cast<int>(g_list_length(items));
        g_list_free_full(items, g_object_unref);
        return count;
    }

    KeychainManager keychain;
};

TEST_F(KeychainManagerTest, StoreReplaceReadDelete)
{
    auto none = keychain.getAPIKey();
    ASSERT_TRUE(none.hasValue());
    // A missing key is a success that holds an empty optional, not an error.
    EXPECT_FALSE(*none);
    EXPECT_FALSE(keychain.hasAPIKey());
    EXPECT_TRUE(keychain.deleteAPIKey().hasValue()) << "deleting nothing succeeds";

    ASSERT_TRUE(keychain.saveAPIKey(QStringLiteral("sk-first")).hasValue());
    ASSERT_TRUE(keychain.saveAPIKey(QStringLiteral(u"sk-second-\u00e9")).hasValue());
    EXPECT_EQ(itemCount(), 1);
    EXPECT_EQ(*keychain.getAPIKey().value(), QStringLiteral(u"sk-second-\u00e9"));
    EXPECT_TRUE(keychain.hasAPIKey());

    ASSERT_TRUE(keychain.saveAPIKey(QString()).hasValue());
    ASSERT_TRUE(keychain.getAPIKey().value().has_value()) << "an empty key is a key";
    EXPECT_TRUE(keychain.getAPIKey().value()->isEmpty());

    ASSERT_TRUE(keychain.deleteAPIKey().hasValue());
    EXPECT_FALSE(keychain.getAPIKey().value());
    EXPECT_EQ(itemCount(), 0);
}

TEST_F(KeychainManagerTest, AKeyThatIsNotUtf8FailsToDecodeAndCanBeReplaced)
{
    // 0xff and 0xfe occur nowhere in valid UTF-8, so decoding fails although the last byte is a
    // plain A.
    const guchar bytes[] = { 0xff, 0xfe, 0x41 };
    SecretValue* value
        = secret_value_new(reinterpret_cast<const gchar*>(bytes), sizeof bytes, "application/octet-stream");
    GError* error = nullptr;
    ASSERT_TRUE(secret_password_store_binary_sync(keychainSchema(), SECRET_COLLECTION_DEFAULT, "raw", value, nullptr,
        &error, "service", KeychainManager::kService, "account", KeychainManager::kAccount, nullptr));
    secret_value_unref(value);

    auto read = keychain.getAPIKey();
    ASSERT_FALSE(read.hasValue());
    EXPECT_EQ(read.error().kind, KeychainError::Kind::DecodingFailed);
    EXPECT_EQ(read.error().message(), QStringLiteral("Failed to decode API key from Keychain"));
    EXPECT_FALSE(keychain.hasAPIKey());

    ASSERT_TRUE(keychain.saveAPIKey(QStringLiteral("sk-new")).hasValue());
    EXPECT_EQ(*keychain.getAPIKey().value(), QStringLiteral("sk-new"));
}

TEST_F(KeychainManagerTest, AFailedStoreKeepsTheOldKey)
{
    ASSERT_TRUE(keychain.saveAPIKey(QStringLiteral("sk-old")).hasValue());
    // The keyring file cannot be rewritten while a folder stands in its place.
    const QString path = FileKeyringEnvironment::path();
    ASSERT_TRUE(QFile::rename(path, path + QStringLiteral(".aside")));
    ASSERT_TRUE(QDir().mkdir(path));
    auto failed = keychain.saveAPIKey(QStringLiteral("sk-new"));
    // Put back before the assertions on the result, which leave the test when they fail: the
    // keyring file has to be in place for the tests that follow.
    ASSERT_TRUE(QDir().rmdir(path));
    ASSERT_TRUE(QFile::rename(path + QStringLiteral(".aside"), path));
    ASSERT_FALSE(failed.hasValue());
    EXPECT_EQ(failed.error().kind, KeychainError::Kind::SaveFailed);
    EXPECT_FALSE(failed.error().noService) << "a keyring that answered is there, even when it fails";
    EXPECT_EQ(*keychain.getAPIKey().value(), QStringLiteral("sk-old"));
}

TEST(KeychainErrorTest, MessagesEndWithTheStatus)
{
    // The extra parentheses keep the macro from splitting its arguments at the commas inside the
    // braces.
    EXPECT_EQ((KeychainError { KeychainError::Kind::SaveFailed, -25299, {} }).message(),
        QStringLiteral("Keychain save failed (status: -25299)"));
    // A detail that is set stays out of this message.
    EXPECT_EQ((KeychainError { KeychainError::Kind::ReadFailed, 2, QStringLiteral("detail") }).message(),
        QStringLiteral("Keychain read failed (status: 2)"));
    EXPECT_EQ((KeychainError { KeychainError::Kind::DeleteFailed, -1, {} }).message(),
        QStringLiteral("Keychain delete failed (status: -1)"));
    EXPECT_EQ((KeychainError { KeychainError::Kind::EncodingFailed, 0, {} }).message(),
        QStringLiteral("Failed to encode API key"));
}

// Without a keyring service the text says what cannot be done and what to install, whatever the status.
TEST(KeychainErrorTest, NoServiceNamesWhatToInstall)
{
    struct Case
    {
        KeychainError::Kind kind;
        const char* says;
    };
    for (const Case& c : { Case { KeychainError::Kind::SaveFailed, "cannot be stored" },
             Case { KeychainError::Kind::ReadFailed, "cannot be read" },
             Case { KeychainError::Kind::DeleteFailed, "cannot be deleted" } }) {
        KeychainError error { c.kind, 8, QStringLiteral("Failed to execute child process \u201cdbus-launch\u201d") };
        error.noService = true;
        const QString message = error.message();
        EXPECT_TRUE(message.contains(QString::fromLatin1(c.says))) << qPrintable(message);
        EXPECT_TRUE(message.contains(QStringLiteral("gnome-keyring"))) << qPrintable(message);
        EXPECT_TRUE(message.contains(QStringLiteral("KeePassXC"))) << qPrintable(message);
        EXPECT_FALSE(message.contains(QStringLiteral("status"))) << qPrintable(message);
    }
}

} // namespace
