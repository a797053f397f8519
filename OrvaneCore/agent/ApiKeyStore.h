#pragma once

#include <optional>

#include <QString>

#include "Expected.h"

// Why the key store failed. `status` carries the keyring's own code where it gave one.
struct KeychainError
{
    enum class Kind { SaveFailed, ReadFailed, DeleteFailed, EncodingFailed, DecodingFailed };

    Kind kind = Kind::ReadFailed;
    qint32 status = 0;
    /// The keyring's own explanation (for example that no secret service is running), for the log; never holds
    /// the key.
    QString detail;
    /// No keyring service answered at all (no Secret Service on the session bus, or no session bus): the failure
    /// says what to install instead of a status.
    bool noService = false;

    /// The user-facing text, for example "Keychain read failed (status: -1)"; without a keyring service, what is
    /// missing and what to install.
    QString message() const;
};

// Where the agent server's API key lives. A platform layer implements it on the desktop keyring, whose calls may
// block for long (a Secret Service that does not answer): the application reaches it only through ApiKeyCache,
// which calls it off the GUI thread. The key is never logged or shown.
//
// Thread rule: every member may be called from any thread.
class ApiKeyStore
{
public:
    virtual ~ApiKeyStore() = default;

    /// The stored key; absent when none is stored.
    virtual Expected<std::optional<QString>, KeychainError> getAPIKey() = 0;
    /// Stores the key, replacing any stored one.
    virtual Expected<void, KeychainError> saveAPIKey(const QString& key) = 0;
    /// Removes the stored key; succeeds when there was none.
    virtual Expected<void, KeychainError> deleteAPIKey() = 0;

    /// Whether a key can be read (a failing read counts as none).
    bool hasAPIKey();
    /// The key, or absent when none is stored or it cannot be read.
    std::optional<QString> apiKeyOrNone();
};
