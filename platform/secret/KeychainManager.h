#pragma once

#include "agent/ApiKeyStore.h"

// The API key in the desktop keyring (Secret Service through libsecret), as one item with the attributes
// service "app.orvane.Orvane.ai" and account "api-key". Storing replaces the item in place; should the keyring
// take the new key and then fail to keep it, the old key is put back, so a failed store keeps the old key. With no
// keyring service running every call fails with the keyring's error; nothing ever falls back to a file of our own.
//
// Thread rule: every member may be called from any thread; each call blocks on the keyring.
class KeychainManager final : public ApiKeyStore
{
public:
    static constexpr const char* kService = "app.orvane.Orvane.ai";
    static constexpr const char* kAccount = "api-key";

    Expected<std::optional<QString>, KeychainError> getAPIKey() override;
    Expected<void, KeychainError> saveAPIKey(const QString& key) override;
    Expected<void, KeychainError> deleteAPIKey() override;
};
