#pragma once

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

#include "Expected.h"
#include "JsonError.h"

// Strict readers of one required member of a JSON object, shared by the file formats whose readers accept a
// file only when every key is present with the right JSON type (a null counts as missing the type).
namespace JsonRead
{

/// The member `key`, or KeyNotFound naming it.
inline Expected<QJsonValue, JsonError> member(const QJsonObject& object, const QString& key)
{
    const auto found = object.constFind(key);
    if (found == object.constEnd())
        return makeUnexpected(JsonError::keyNotFound(key));
    return QJsonValue(*found);
}

inline Expected<QString, JsonError> string(const QJsonObject& object, const QString& key)
{
    auto value = member(object, key);
    if (!value)
        return makeUnexpected(value.error());
    if (!value->isString())
        return makeUnexpected(JsonError::typeMismatch(key, QStringLiteral("a string")));
    return value->toString();
}

inline Expected<double, JsonError> number(const QJsonObject& object, const QString& key)
{
    auto value = member(object, key);
    if (!value)
        return makeUnexpected(value.error());
    if (!value->isDouble())
        return makeUnexpected(JsonError::typeMismatch(key, QStringLiteral("a number")));
    return value->toDouble();
}

inline Expected<bool, JsonError> boolean(const QJsonObject& object, const QString& key)
{
    auto value = member(object, key);
    if (!value)
        return makeUnexpected(value.error());
    if (!value->isBool())
        return makeUnexpected(JsonError::typeMismatch(key, QStringLiteral("a boolean")));
    return value->toBool();
}

inline Expected<QJsonArray, JsonError> array(const QJsonObject& object, const QString& key)
{
    auto value = member(object, key);
    if (!value)
        return makeUnexpected(value.error());
    if (!value->isArray())
        return makeUnexpected(JsonError::typeMismatch(key, QStringLiteral("an array")));
    return value->toArray();
}

/// A whole file that is a JSON array of records, each read by `Record::fromJson`; the first record that fails
/// fails the whole file. `what` names the records in the error ("transcript entries").
template <typename Record>
Expected<QList<Record>, JsonError> arrayOfRecords(const QByteArray& bytes, const QString& what)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return makeUnexpected(JsonError { JsonError::Kind::Syntax, parseError.errorString() });
    if (!document.isArray())
        return makeUnexpected(
            JsonError { JsonError::Kind::TypeMismatch, QStringLiteral("Expected an array of %1.").arg(what) });
    QList<Record> records;
    for (const QJsonValue& value : document.array()) {
        if (!value.isObject()) {
            return makeUnexpected(JsonError {
                JsonError::Kind::TypeMismatch, QStringLiteral("Expected objects in the array of %1.").arg(what) });
        }
        auto record = Record::fromJson(value.toObject());
        if (!record)
            return makeUnexpected(record.error());
        records.append(std::move(record).value());
    }
    return records;
}

} // namespace JsonRead
