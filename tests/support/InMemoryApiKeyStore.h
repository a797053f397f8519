#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

#include <QList>
#include <QString>
#include <QThread>

#include "agent/ApiKeyStore.h"

// A key store for tests of the key's users; the desktop keyring itself is tested in the platform layer.
// setFailure makes every call fail with that error. It records the thread of every read, and holdReads() makes
// reads wait as a keyring that does not answer (for at most 10 s, so that a test that would wait on itself fails
// instead of hanging).
//
// Thread rule: any thread, as the interface says.
class InMemoryApiKeyStore final : public ApiKeyStore
{
public:
    explicit InMemoryApiKeyStore(std::optional<QString> key = std::nullopt)
        : m_key(std::move(key))
    { }

    Expected<std::optional<QString>, KeychainError> getAPIKey() override
    {
        std::unique_lock lock(m_mutex);
        m_readThreads.append(QThread::currentThread());
        m_released.wait_for(lock, std::chrono::seconds(10), [this] { return !m_holdingReads; });
        if (m_failure)
            return makeUnexpected(*m_failure);
        return m_key;
    }
    Expected<void, KeychainError> saveAPIKey(const QString& key) override
    {
        std::lock_guard lock(m_mutex);
        if (m_failure)
            return makeUnexpected(*m_failure);
        m_key = key;
        return {};
    }
    Expected<void, KeychainError> deleteAPIKey() override
    {
        std::lock_guard lock(m_mutex);
        if (m_failure)
            return makeUnexpected(*m_failure);
        m_key.reset();
        return {};
    }

    void setFailure(std::optional<KeychainError> failure)
    {
        std::lock_guard lock(m_mutex);
        m_failure = std::move(failure);
    }

    /// The threads the reads ran on, oldest first.
    QList<QThread*> readThreads() const
    {
        std::lock_guard lock(m_mutex);
        return m_readThreads;
    }
    void holdReads()
    {
        std::lock_guard lock(m_mutex);
        m_holdingReads = true;
    }
    void releaseReads()
    {
        {
            std::lock_guard lock(m_mutex);
            m_holdingReads = false;
        }
        m_released.notify_all();
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_released;
    std::optional<QString> m_key;
    std::optional<KeychainError> m_failure;
    QList<QThread*> m_readThreads;
    bool m_holdingReads = false;
};
