#pragma once

#include <cmath>
#include <optional>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

#include "Expected.h"
#include "base/JsonError.h"

// Writing and strictly reading files that are JSON arrays of records, and the strict readers of one member of a
// JSON object, for the stored files and the server's replies alike. The rule for null, the same everywhere: a
// required member must be present with the right JSON type, and a null is of no type a record wants (TypeMismatch);
// an optional member that is missing or null is absent, and one of another type is a TypeMismatch.
namespace JsonRecords
{

/// The member `key`, or KeyNotFound naming it.
inline Expected<QJsonValue, JsonError> member(const QJsonObject& object, const QString& key)
{
    const auto found = object.constFind(key);
    if (found == object.constEnd())
        return makeUnexpected(JsonError::keyNotFound(key));
    return QJsonValue(*found);
}

namespace detail
{

template <typename T, typename IsType, typename Convert>
Expected<T, JsonError> typed(
    const QJsonObject& object, const QString& key, IsType isType, Convert convert, const char* expected)
{
    auto value = member(object, key);
    if (!value)
        return makeUnexpected(value.error());
    if (!isType(*value))
        return makeUnexpected(JsonError::typeMismatch(key, QString::fromLatin1(expected)));
    return convert(*value);
}

} // namespace detail

inline Expected<QString, JsonError> string(const QJsonObject& object, const QString& key)
{
    return detail::typed<QString>(
        object, key, [](const QJsonValue& v) { return v.isString(); }, [](const QJsonValue& v) { return v.toString(); },
        "a string");
}

inline Expected<double, JsonError> number(const QJsonObject& object, const QString& key)
{
    return detail::typed<double>(
        object, key, [](const QJsonValue& v) { return v.isDouble(); }, [](const QJsonValue& v) { return v.toDouble(); },
        "a number");
}

/// A number that is a whole number within 64 bits.
inline Expected<qint64, JsonError> integer(const QJsonObject& object, const QString& key)
{
    return detail::typed<qint64>(
        object, key,
        [](const QJsonValue& v) {
            const double d = v.toDouble();
            return v.isDouble() && d == std::floor(d) && std::abs(d) <= 9.2e18;
        },
        [](const QJsonValue& v) { return v.toInteger(); }, "an integer");
}

inline Expected<bool, JsonError> boolean(const QJsonObject& object, const QString& key)
{
    return detail::typed<bool>(
        object, key, [](const QJsonValue& v) { return v.isBool(); }, [](const QJsonValue& v) { return v.toBool(); },
        "a boolean");
}

inline Expected<QJsonArray, JsonError> array(const QJsonObject& object, const QString& key)
{
    return detail::typed<QJsonArray>(
        object, key, [](const QJsonValue& v) { return v.isArray(); }, [](const QJsonValue& v) { return v.toArray(); },
        "an array");
}

/// An optional member read by `read` (one of the readers above): nothing when it is missing or null.
template <typename T>
Expected<std::optional<T>, JsonError> optional(
    const QJsonObject& object, const QString& key, Expected<T, JsonError> (*read)(const QJsonObject&, const QString&))
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return std::optional<T>();
    auto present = read(object, key);
    if (!present)
        return makeUnexpected(present.error());
    return std::optional<T>(std::move(present).value());
}

/// A pretty-printed JSON array of `records`, each written by `Record::toJson`. QJsonObject keeps its keys
/// sorted, so every object's keys come out sorted.
template <typename Record> QByteArray indentedArray(const QList<Record>& records)
{
    QJsonArray array;
    for (const Record& record : records)
        array.append(record.toJson());
    return QJsonDocument(array).toJson(QJsonDocument::Indented);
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

} // namespace JsonRecords
