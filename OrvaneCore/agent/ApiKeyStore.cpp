/*
 * Turns key store failures into text for the user and offers two shortcuts over getAPIKey() that
 * treat a failure as no key. Both make a new store call each time, so they can block as long as it
 * does.
 */
#include "agent/ApiKeyStore.h"

QString KeychainError::message() const
{
    // This case wins over the kind's own text and drops the status. ReadFailed gives "cannot be
    // read"; encoding and decoding failures share the "stored" wording.
    if (noService) {
        const QString what = kind == Kind::ReadFailed ? QStringLiteral("read")
            : kind == Kind::DeleteFailed              ? QStringLiteral("deleted")
                                                      : QStringLiteral("stored");
        return QStringLiteral("No keyring service (Secret Service) is running, so the API key cannot be %1. Install "
                              "and start one: gnome-keyring, or KeePassXC with its Secret Service integration turned "
                              "on.")
            .arg(what);
    }
    switch (kind) {
    case Kind::SaveFailed:
        return QStringLiteral("Keychain save failed (status: %1)").arg(status);
    case Kind::ReadFailed:
        return QStringLiteral("Keychain read failed (status: %1)").arg(status);
    case Kind::DeleteFailed:
        return QStringLiteral("Keychain delete failed (status: %1)").arg(status);
    case Kind::EncodingFailed:
        return QStringLiteral("Failed to encode API key");
    case Kind::DecodingFailed:
        return QStringLiteral("Failed to decode API key from Keychain");
    }
    return {};
}

bool ApiKeyStore::hasAPIKey()
{
    return apiKeyOrNone().has_value();
}

std::optional<QString> ApiKeyStore::apiKeyOrNone()
{
    // The outer layer tells whether the read worked, the inner one whether a key exists.
    auto key = getAPIKey();
    if (!key)
        return std::nullopt;
    return *key;
}
