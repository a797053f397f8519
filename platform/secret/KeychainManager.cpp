#include "KeychainManager.h"

#include <QByteArray>
#include <QStringDecoder>
#include <QStringEncoder>

#include "KeychainSchema.h"

namespace
{

// Whether `error` says that no keyring service could be reached: no session bus (none to connect to, or none that
// could be started), or a bus on which nothing owns or can start the Secret Service. A keyring that answered and
// refused (locked, a dismissed prompt, a file it cannot write) is not one of these.
bool meansNoService(const GError* error)
{
    if (!error)
        return false;
    if (error->domain == G_DBUS_ERROR) {
        switch (error->code) {
        case G_DBUS_ERROR_SERVICE_UNKNOWN:
        case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
        case G_DBUS_ERROR_NO_SERVER:
        case G_DBUS_ERROR_BAD_ADDRESS:
        case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
        case G_DBUS_ERROR_SPAWN_FAILED:
        case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
        case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
        case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
        case G_DBUS_ERROR_SPAWN_FILE_INVALID:
            return true;
        default:
            return false;
        }
    }
    // Spawning the session bus's launcher failed (none installed).
    if (error->domain == G_SPAWN_ERROR)
        return true;
    // The bus could not be reached (no address and no launcher, or an address that leads nowhere). The file
    // backend reports its own file's troubles in this domain too: those are no missing service.
    const QByteArray backend = qgetenv("SECRET_BACKEND");
    return error->domain == G_IO_ERROR && error->code != G_IO_ERROR_CANCELLED
        && (backend.isEmpty() || backend == "service");
}

KeychainError errorOf(KeychainError::Kind kind, GError* error)
{
    KeychainError result { kind, error ? error->code : -1, error ? QString::fromUtf8(error->message) : QString(),
        meansNoService(error) };
    if (error)
        g_error_free(error);
    return result;
}

} // namespace

const SecretSchema* keychainSchema()
{
    static const SecretSchema kSchema = {
        "app.orvane.Orvane.ai",
        SECRET_SCHEMA_DONT_MATCH_NAME,
        {
            { "service", SECRET_SCHEMA_ATTRIBUTE_STRING },
            { "account", SECRET_SCHEMA_ATTRIBUTE_STRING },
            { nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING },
        },
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
    };
    return &kSchema;
}

namespace
{

gboolean store(const QByteArray& bytes, GError** error)
{
    return secret_password_store_sync(keychainSchema(), SECRET_COLLECTION_DEFAULT, "Orvane API key", bytes.constData(),
        nullptr, error, "service", KeychainManager::kService, "account", KeychainManager::kAccount, nullptr);
}

} // namespace

Expected<std::optional<QString>, KeychainError> KeychainManager::getAPIKey()
{
    GError* error = nullptr;
    SecretValue* value = secret_password_lookup_binary_sync(
        keychainSchema(), nullptr, &error, "service", kService, "account", kAccount, nullptr);
    if (error)
        return makeUnexpected(errorOf(KeychainError::Kind::ReadFailed, error));
    if (!value)
        return std::optional<QString>();
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString key = decoder.decode(QByteArrayView(bytes, static_cast<qsizetype>(length)));
    secret_value_unref(value);
    if (decoder.hasError())
        return makeUnexpected(KeychainError { KeychainError::Kind::DecodingFailed, 0, {} });
    return std::optional<QString>(std::move(key));
}

Expected<void, KeychainError> KeychainManager::saveAPIKey(const QString& key)
{
    QStringEncoder encoder(QStringEncoder::Utf8, QStringEncoder::Flag::Stateless);
    const QByteArray bytes = encoder.encode(key);
    if (encoder.hasError())
        return makeUnexpected(KeychainError { KeychainError::Kind::EncodingFailed, 0, {} });
    const auto previous = getAPIKey();
    GError* error = nullptr;
    // The keyring replaces an item with the same attributes in place.
    const gboolean stored = store(bytes, &error);
    if (stored && !error)
        return {};
    const KeychainError failure = errorOf(KeychainError::Kind::SaveFailed, error);
    // A keyring may take the new item before it fails to keep it (the file backend changes the item, then fails to
    // write its file): the old key is put back, so a failed store keeps the old key.
    const auto now = getAPIKey();
    if (previous && now && *now == key && *previous != key) {
        GError* restoreError = nullptr;
        if (*previous)
            store(previous->value().toUtf8(), &restoreError);
        else
            secret_password_clear_sync(
                keychainSchema(), nullptr, &restoreError, "service", kService, "account", kAccount, nullptr);
        if (restoreError)
            g_error_free(restoreError);
    }
    return makeUnexpected(failure);
}

Expected<void, KeychainError> KeychainManager::deleteAPIKey()
{
    GError* error = nullptr;
    secret_password_clear_sync(keychainSchema(), nullptr, &error, "service", kService, "account", kAccount, nullptr);
    if (error)
        return makeUnexpected(errorOf(KeychainError::Kind::DeleteFailed, error));
    return {};
}
