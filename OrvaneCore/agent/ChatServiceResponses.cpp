/*
 * Parses the agent server's JSON replies into typed records. A body first goes through
 * parseDocument() and a check of its outermost type; the fromJson() functions then read the fields
 * through a Reader, which lets them list their fields without a check after each one. Nested
 * records are read the same way by Reader::list(). Parsing is all or nothing: one bad field at any
 * depth fails the whole result, and the caller gets a single JsonError.
 */
#include "agent/ChatServiceResponses.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>

#include "base/JsonRecords.h"

namespace
{

// Reads the fields of one record in order with the JsonRecords readers (their rule for null holds); the first
// failure is kept and later reads do nothing.
class Reader
{
public:
    // Only a reference is kept, so the object must outlive the Reader; each fromJson() below uses
    // it as a local over its own argument.
    explicit Reader(const QJsonObject& object)
        : m_object(object)
    { }

    // Each of these passes a JsonRecords function, from whose return type the template deduces T.
    // The plain value returned after a failure is only a filler, which finish() keeps from
    // reaching the caller.
    QString string(const char* key) { return required(key, &JsonRecords::string); }
    qint64 integer(const char* key) { return required(key, &JsonRecords::integer); }
    bool boolean(const char* key) { return required(key, &JsonRecords::boolean); }
    std::optional<QString> optionalString(const char* key) { return optional(key, &JsonRecords::string); }
    std::optional<qint64> optionalInteger(const char* key) { return optional(key, &JsonRecords::integer); }
    std::optional<bool> optionalBool(const char* key) { return optional(key, &JsonRecords::boolean); }

    template <typename T> QList<T> list(const char* key)
    {
        // After a failure this array is empty, which looks like a valid empty list; the check of
        // m_error below tells them apart.
        const QJsonArray array = required(key, &JsonRecords::array);
        QList<T> result;
        if (m_error)
            return result;
        for (const QJsonValue& element : array) {
            if (!element.isObject()) {
                m_error = JsonError::typeMismatch(QLatin1StringView(key), QStringLiteral("an array of objects"));
                return {};
            }
            // T needs a static fromJson() of the same form as the records below. An element's
            // error is passed on unchanged, so it names the key inside the element and not this
            // list's key or the index.
            auto item = T::fromJson(element.toObject());
            if (!item) {
                m_error = item.error();
                return {};
            }
            result.append(std::move(item).value());
        }
        return result;
    }

    // Must be the last call, as it is the only place where a kept failure replaces the record.
    // Leaving it out would pass off a half-filled record as a good one.
    template <typename T> Expected<T, JsonError> finish(T record)
    {
        if (m_error)
            return makeUnexpected(*m_error);
        return record;
    }

private:
    // The readers are plain functions that take the object and a key and return the value or an
    // error; required() and optional() both accept this form.
    template <typename T> using Read = Expected<T, JsonError> (*)(const QJsonObject&, const QString&);

    template <typename T> T required(const char* key, Read<T> read)
    {
        // Skipping the read keeps the first error from being overwritten: if "sessionId" and
        // "status" both fail, the one read first is reported.
        if (m_error)
            return T {};
        auto value = read(m_object, QLatin1StringView(key));
        if (!value) {
            m_error = value.error();
            return T {};
        }
        return std::move(value).value();
    }

    template <typename T> std::optional<T> optional(const char* key, Read<T> read)
    {
        if (m_error)
            return std::nullopt;
        // The result has two layers. An error fails the whole record even though the field is
        // optional; only a success without a value means that the field is absent.
        auto value = JsonRecords::optional(m_object, QLatin1StringView(key), read);
        if (!value) {
            m_error = value.error();
            return std::nullopt;
        }
        return std::move(value).value();
    }

    const QJsonObject& m_object;
    std::optional<JsonError> m_error;
};

Expected<QJsonDocument, JsonError> parseDocument(const QByteArray& body)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    // Text that is not JSON, an empty body included, ends here as a Syntax error with Qt's own
    // message. Valid JSON of the wrong shape is left to the callers, which report TypeMismatch.
    if (parseError.error != QJsonParseError::NoError)
        return makeUnexpected(JsonError { JsonError::Kind::Syntax, parseError.errorString() });
    return document;
}

} // namespace

Expected<StartChatResponse, JsonError> StartChatResponse::fromJson(const QJsonObject& object)
{
    Reader r(object);
    StartChatResponse out;
    // The read order decides which error is reported when several fields are bad, so moving these
    // lines can change the message but not whether the record is accepted.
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
    // With the optional reader a reply that lacks this field stays distinct from one that says
    // false.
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
    // The keys of this record are written with underscores, unlike "sessionId" above. JSON keys
    // are matched exactly, so the two styles cannot be swapped.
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
    // Each element goes through ChatSessionInfo::fromJson(), so one session without a readable
    // "model" fails the whole list and `total` is then not read.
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
    // Absent means that the server did not say, which callers can tell from an explicit false.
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
    // An empty array is accepted and gives a provider without models, while a "models" value that
    // cannot be read as an array fails the provider.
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
    // A body such as [] is valid JSON and passes the parser, so the outermost type needs its own
    // check.
    if (!document->isObject())
        return makeUnexpected(JsonError { JsonError::Kind::TypeMismatch, QStringLiteral("Expected a JSON object.") });
    return document->object();
}

// Reads a bare array with no object around it, so there is no key for Reader::list() to look up
// and the element checks are repeated here.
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
        // Providers already read are dropped: with three elements and a bad model in the second,
        // the caller gets that model's error and the third is not looked at.
        if (!provider)
            return makeUnexpected(provider.error());
        providers.append(std::move(provider).value());
    }
    return providers;
}
