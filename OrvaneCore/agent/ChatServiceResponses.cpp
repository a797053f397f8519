#include "agent/ChatServiceResponses.h"

#include <cmath>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>

namespace
{

// Reads the fields of one record in order; the first failure is kept and later reads do nothing.
class Reader
{
public:
    explicit Reader(const QJsonObject& object)
        : m_object(object)
    { }

    QString string(const char* key) { return required(key, QStringLiteral("a string"), &Reader::asString); }
    qint64 integer(const char* key) { return required(key, QStringLiteral("an integer"), &Reader::asInteger); }
    bool boolean(const char* key) { return required(key, QStringLiteral("a boolean"), &Reader::asBool); }
    std::optional<QString> optionalString(const char* key)
    {
        return optional(key, QStringLiteral("a string"), &Reader::asString);
    }
    std::optional<qint64> optionalInteger(const char* key)
    {
        return optional(key, QStringLiteral("an integer"), &Reader::asInteger);
    }
    std::optional<bool> optionalBool(const char* key)
    {
        return optional(key, QStringLiteral("a boolean"), &Reader::asBool);
    }

    template <typename T> QList<T> list(const char* key)
    {
        QList<T> result;
        const QJsonValue value = m_object.value(QLatin1StringView(key));
        if (m_error)
            return result;
        if (value.isUndefined()) {
            m_error = JsonError::keyNotFound(QLatin1StringView(key));
            return result;
        }
        if (!value.isArray()) {
            m_error = JsonError::typeMismatch(QLatin1StringView(key), QStringLiteral("an array"));
            return result;
        }
        for (const QJsonValue& element : value.toArray()) {
            if (!element.isObject()) {
                m_error = JsonError::typeMismatch(QLatin1StringView(key), QStringLiteral("an array of objects"));
                return {};
            }
            auto item = T::fromJson(element.toObject());
            if (!item) {
                m_error = item.error();
                return {};
            }
            result.append(std::move(item).value());
        }
        return result;
    }

    template <typename T> Expected<T, JsonError> finish(T record)
    {
        if (m_error)
            return makeUnexpected(*m_error);
        return record;
    }

private:
    static std::optional<QString> asString(const QJsonValue& v)
    {
        return v.isString() ? std::optional(v.toString()) : std::nullopt;
    }
    static std::optional<qint64> asInteger(const QJsonValue& v)
    {
        if (!v.isDouble())
            return std::nullopt;
        const double d = v.toDouble();
        if (d != std::floor(d) || std::abs(d) > 9.2e18)
            return std::nullopt;
        return v.toInteger();
    }
    static std::optional<bool> asBool(const QJsonValue& v)
    {
        return v.isBool() ? std::optional(v.toBool()) : std::nullopt;
    }

    template <typename T>
    T required(const char* key, const QString& expected, std::optional<T> (*convert)(const QJsonValue&))
    {
        if (m_error)
            return T {};
        const QJsonValue value = m_object.value(QLatin1StringView(key));
        if (value.isUndefined()) {
            m_error = JsonError::keyNotFound(QLatin1StringView(key));
            return T {};
        }
        auto converted = convert(value);
        if (!converted) {
            m_error = JsonError::typeMismatch(QLatin1StringView(key), expected);
            return T {};
        }
        return *converted;
    }

    template <typename T>
    std::optional<T> optional(const char* key, const QString& expected, std::optional<T> (*convert)(const QJsonValue&))
    {
        if (m_error)
            return std::nullopt;
        const QJsonValue value = m_object.value(QLatin1StringView(key));
        if (value.isUndefined() || value.isNull())
            return std::nullopt;
        auto converted = convert(value);
        if (!converted)
            m_error = JsonError::typeMismatch(QLatin1StringView(key), expected);
        return converted;
    }

    const QJsonObject& m_object;
    std::optional<JsonError> m_error;
};

Expected<QJsonDocument, JsonError> parseDocument(const QByteArray& body)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return makeUnexpected(JsonError { JsonError::Kind::Syntax, parseError.errorString() });
    return document;
}

} // namespace

Expected<StartChatResponse, JsonError> StartChatResponse::fromJson(const QJsonObject& object)
{
    Reader r(object);
    StartChatResponse out;
    out.sessionId = r.string("sessionId");
    out.status = r.string("status");
    out.message = r.optionalString("message");
    return r.finish(std::move(out));
}

Expected<SendMessageResponse, JsonError> SendMessageResponse::fromJson(const QJsonObject& object)
{
    Reader r(object);
    SendMessageResponse out;
    out.status = r.string("status");
    out.sessionId = r.string("sessionId");
    out.userMessageId = r.optionalString("userMessageId");
    out.assistantMessageId = r.optionalString("assistantMessageId");
    return r.finish(std::move(out));
}

Expected<SessionStatusResponse, JsonError> SessionStatusResponse::fromJson(const QJsonObject& object)
{
    Reader r(object);
    SessionStatusResponse out;
    out.sessionId = r.string("sessionId");
    out.status = r.string("status");
    out.exists = r.optionalBool("exists");
    out.messageCount = r.optionalInteger("messageCount");
    out.model = r.optionalString("model");
    out.containerId = r.optionalString("containerId");
    out.createdAt = r.optionalInteger("createdAt");
    out.lastActivityAt = r.optionalInteger("lastActivityAt");
    return r.finish(std::move(out));
}

Expected<ChatSessionInfo, JsonError> ChatSessionInfo::fromJson(const QJsonObject& object)
{
    Reader r(object);
    ChatSessionInfo out;
    out.id = r.string("id");
    out.agent_id = r.string("agent_id");
    out.status = r.string("status");
    out.model = r.string("model");
    out.created_at = r.integer("created_at");
    out.last_activity_at = r.integer("last_activity_at");
    out.message_count = r.optionalInteger("message_count");
    return r.finish(std::move(out));
}

Expected<ChatSessionListResponse, JsonError> ChatSessionListResponse::fromJson(const QJsonObject& object)
{
    Reader r(object);
    ChatSessionListResponse out;
    out.sessions = r.list<ChatSessionInfo>("sessions");
    out.total = r.integer("total");
    out.has_more = r.boolean("has_more");
    return r.finish(std::move(out));
}

Expected<ProviderModel, JsonError> ProviderModel::fromJson(const QJsonObject& object)
{
    Reader r(object);
    ProviderModel out;
    out.id = r.string("id");
    out.name = r.string("name");
    out.description = r.optionalString("description");
    out.reasoning = r.optionalBool("reasoning");
    return r.finish(std::move(out));
}

Expected<ModelProvider, JsonError> ModelProvider::fromJson(const QJsonObject& object)
{
    Reader r(object);
    ModelProvider out;
    out.providerId = r.string("providerId");
    out.name = r.string("name");
    out.description = r.string("description");
    out.configured = r.boolean("configured");
    out.enabled = r.boolean("enabled");
    out.models = r.list<ProviderModel>("models");
    return r.finish(std::move(out));
}

Expected<ProviderModelsResponse, JsonError> ProviderModelsResponse::fromJson(const QJsonObject& object)
{
    Reader r(object);
    ProviderModelsResponse out;
    out.models = r.list<ProviderModel>("models");
    out.source = r.string("source");
    return r.finish(std::move(out));
}

Expected<QJsonObject, JsonError> parseJsonObject(const QByteArray& body)
{
    auto document = parseDocument(body);
    if (!document)
        return makeUnexpected(document.error());
    if (!document->isObject())
        return makeUnexpected(JsonError { JsonError::Kind::TypeMismatch, QStringLiteral("Expected a JSON object.") });
    return document->object();
}

Expected<QList<ModelProvider>, JsonError> parseModelProviders(const QByteArray& body)
{
    auto document = parseDocument(body);
    if (!document)
        return makeUnexpected(document.error());
    if (!document->isArray())
        return makeUnexpected(JsonError { JsonError::Kind::TypeMismatch, QStringLiteral("Expected a JSON array.") });
    QList<ModelProvider> providers;
    for (const QJsonValue& element : document->array()) {
        if (!element.isObject())
            return makeUnexpected(
                JsonError { JsonError::Kind::TypeMismatch, QStringLiteral("Expected an array of objects.") });
        auto provider = ModelProvider::fromJson(element.toObject());
        if (!provider)
            return makeUnexpected(provider.error());
        providers.append(std::move(provider).value());
    }
    return providers;
}
