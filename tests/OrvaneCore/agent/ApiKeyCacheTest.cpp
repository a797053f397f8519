/*
 * Tests a cache in front of a key store that reads once on another thread and answers callers
 * through callbacks tied to a context object. The in-memory store can hold its reads back and fail
 * on request, which lets a test choose the order of a read, a write and a destroyed context. The
 * cached key follows a write once the store has accepted it; a key kept for the session stays out
 * of the store.
 */
#include <memory>
#include <optional>

#include <QThread>

#include <gtest/gtest.h>

#include "InMemoryApiKeyStore.h"
#include "Wait.h"
#include "agent/ApiKeyCache.h"

namespace
{

class ApiKeyCacheTest : public testing::Test
{
protected:
    // Writes through the cache and waits; returns the store's answer.
    Expected<void, KeychainError> write(const std::optional<QString>& key)
    {
        // Stays empty until the callback has run. The callback writes to this local variable, so
        // the helper has to wait here before it returns.
        std::optional<Expected<void, KeychainError>> result;
        const auto done = [&](Expected<void, KeychainError> r) { result.emplace(std::move(r)); };
        if (key)
            cache.save(*key, &context, done);
        else
            cache.remove(&context, done);
        EXPECT_TRUE(testsupport::waitUntil([&] { return result.has_value(); }));
        return *result;
    }

    std::optional<QString> loaded()
    {
        // The outer optional tells whether the callback ran, the inner one whether there is a key.
        // An answer of no key therefore still ends the wait.
        std::optional<std::optional<QString>> key;
        cache.whenLoaded(&context, [&](const std::optional<QString>& k) { key = k; });
        EXPECT_TRUE(testsupport::waitUntil([&] { return key.has_value(); }));
        return key.value_or(std::nullopt);
    }

    InMemoryApiKeyStore store { QStringLiteral("sk-old") };
    ApiKeyCache cache { store };
    QObject context;
};

TEST_F(ApiKeyCacheTest, ReadsOnceOffThisThreadForEveryWaiter)
{
    // Holding the read keeps the cache unloaded while both waiters sign up and one of them is
    // destroyed.
    store.holdReads();
    std::optional<QString> first;
    auto gone = std::make_unique<QObject>();
    bool goneCalled = false;
    cache.whenLoaded(&context, [&](const std::optional<QString>& k) { first = k; });
    cache.whenLoaded(gone.get(), [&](const std::optional<QString>&) { goneCalled = true; });
    EXPECT_FALSE(cache.isLoaded());
    ASSERT_TRUE(testsupport::waitUntil([&] { return !store.readThreads().isEmpty(); }));
    gone.reset();
    store.releaseReads();
    ASSERT_TRUE(testsupport::waitUntil([&] { return first.has_value(); }));
    EXPECT_EQ(*first, QStringLiteral("sk-old"));
    EXPECT_FALSE(goneCalled) << "a destroyed context gets no callback";
    EXPECT_TRUE(cache.isLoaded());

    // Known now: answered at once, without another read.
    bool atOnce = false;
    cache.whenLoaded(&context, [&](const std::optional<QString>& k) { atOnce = k == QStringLiteral("sk-old"); });
    EXPECT_TRUE(atOnce);
    // Three requests, one read, and that one ran on another thread.
    ASSERT_EQ(store.readThreads().size(), 1);
    EXPECT_NE(store.readThreads().first(), QThread::currentThread());
}

TEST_F(ApiKeyCacheTest, AFailedWriteKeepsTheOldKey)
{
    ASSERT_EQ(loaded(), QStringLiteral("sk-old"));
    // The failed save and the failed removal below must both leave the old key in the cache. The
    // error text shows the status number, not the detail passed here.
    store.setFailure(KeychainError { KeychainError::Kind::SaveFailed, -1, QStringLiteral("locked") });
    const auto failed = write(QStringLiteral("sk-new"));
    ASSERT_FALSE(failed.hasValue());
    EXPECT_EQ(failed.error().message(), QStringLiteral("Keychain save failed (status: -1)"));
    EXPECT_EQ(cache.key(), QStringLiteral("sk-old"));
    EXPECT_FALSE(write(std::nullopt).hasValue());
    EXPECT_EQ(cache.key(), QStringLiteral("sk-old"));

    store.setFailure(std::nullopt);
    ASSERT_TRUE(write(QStringLiteral("sk-new")).hasValue());
    EXPECT_EQ(cache.key(), QStringLiteral("sk-new"));
    EXPECT_EQ(*store.getAPIKey().value(), QStringLiteral("sk-new"));
    ASSERT_TRUE(write(std::nullopt).hasValue());
    EXPECT_TRUE(cache.isLoaded());
    EXPECT_FALSE(cache.key());
    EXPECT_EQ(store.readThreads().size(), 2) << "one read by the cache, one by this test";
}

TEST_F(ApiKeyCacheTest, AFailedReadCountsAsNoKeyAndIsTriedAgain)
{
    store.setFailure(KeychainError { KeychainError::Kind::ReadFailed, 2, {} });
    EXPECT_FALSE(loaded());
    // A failed read still answers the waiter, with no key, but leaves the cache unloaded, so the
    // next request reads again: two reads in all.
    EXPECT_FALSE(cache.isLoaded());
    store.setFailure(std::nullopt);
    EXPECT_EQ(loaded(), QStringLiteral("sk-old"));
    EXPECT_EQ(store.readThreads().size(), 2);
}

TEST_F(ApiKeyCacheTest, AWriteAskedDuringAReadWins)
{
    store.holdReads();
    cache.load();
    // The read has to be under way before the save is asked for. Its result, the old key, comes
    // after the save request and must not replace the new key.
    ASSERT_TRUE(testsupport::waitUntil([&] { return !store.readThreads().isEmpty(); }));
    std::optional<bool> saved;
    cache.save(QStringLiteral("sk-new"), &context, [&](Expected<void, KeychainError> r) { saved = r.hasValue(); });
    store.releaseReads();
    ASSERT_TRUE(testsupport::waitUntil([&] { return saved.has_value(); }));
    EXPECT_TRUE(*saved);
    EXPECT_EQ(cache.key(), QStringLiteral("sk-new"));
}

// No keyring service: a key kept for the run is known without a read, a removal drops it without the keyring,
// and a later save that the keyring takes ends the session-only state.
TEST_F(ApiKeyCacheTest, AKeyKeptForTheSessionLivesInMemoryOnly)
{
    KeychainError none { KeychainError::Kind::ReadFailed, 2, QStringLiteral("no secret service") };
    // This flag sets the missing service apart from other failures: with it a removal further down
    // counts as done, without it the removal fails and the key stays.
    none.noService = true;
    store.setFailure(none);
    EXPECT_FALSE(loaded());
    cache.keepForSession(QStringLiteral("sk-session"));
    EXPECT_TRUE(cache.isSessionOnly());
    EXPECT_EQ(loaded(), QStringLiteral("sk-session"));
    EXPECT_EQ(store.readThreads().size(), 1) << "the kept key needs no read";
    store.setFailure(std::nullopt);
    EXPECT_EQ(*store.getAPIKey().value(), QStringLiteral("sk-old")) << "the store never saw the kept key";

    // A removal without a keyring service still drops it; any other failure does not.
    store.setFailure(KeychainError { KeychainError::Kind::DeleteFailed, -1, QStringLiteral("locked") });
    EXPECT_FALSE(write(std::nullopt).hasValue());
    EXPECT_EQ(cache.key(), QStringLiteral("sk-session"));
    store.setFailure(none);
    EXPECT_TRUE(write(std::nullopt).hasValue());
    EXPECT_FALSE(cache.key());
    EXPECT_FALSE(cache.isSessionOnly());

    cache.keepForSession(QStringLiteral("sk-session"));
    store.setFailure(std::nullopt);
    ASSERT_TRUE(write(QStringLiteral("sk-stored")).hasValue());
    EXPECT_FALSE(cache.isSessionOnly());
    EXPECT_EQ(cache.key(), QStringLiteral("sk-stored"));
}

} // namespace
