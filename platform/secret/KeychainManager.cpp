#include "KeychainManager.h"

#include <QStringDecoder>
#include <QStringEncoder>

#include "KeychainSchema.h"

namespace
{

KeychainError errorOf(KeychainError::Kind kind, GError* error)
{
    KeychainError result { kind, error ? error->code : -1, error ? QString::fromUtf8(error->message) : QString() };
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
