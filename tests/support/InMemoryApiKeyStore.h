#pragma once

#include <optional>

#include <QString>

#include "ApiKeyStore.h"

// A key store for tests of the key's users; the desktop keyring itself is tested in the platform layer.
// setFailure makes every call fail with that error.
class InMemoryApiKeyStore final : public ApiKeyStore
{
public:
    explicit InMemoryApiKeyStore(std::optional<QString> key = std::nullopt)
        : m_key(std::move(key))
    { }

    Expected<std::optional<QString>, KeychainError> getAPIKey() override
    {
        if (m_failure)
            return makeUnexpected(*m_failure);
        return m_key;
    }
    Expected<void, KeychainError> saveAPIKey(const QString& key) override
    {
        if (m_failure)
            return makeUnexpected(*m_failure);
        m_key = key;
        return {};
    }
    Expected<void, KeychainError> deleteAPIKey() override
    {
        if (m_failure)
            return makeUnexpected(*m_failure);
        m_key.reset();
        return {};
    }

    void setFailure(std::optional<KeychainError> failure) { m_failure = std::move(failure); }

private:
    std::optional<QString> m_key;
    std::optional<KeychainError> m_failure;
};
