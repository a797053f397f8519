/*
 * Holds a JSON value as a variant and converts it to and from Qt's QJsonValue. Both conversions
 * recurse through arrays and objects, passing the depth down, and the first error ends the whole
 * conversion, so no partial document comes back. Objects are kept as vectors sorted by key without
 * duplicates; object() sets up that order and find() depends on it. The typed getters never fail:
 * a value of another type reads as an empty or zero one.
 */
#include "base/JSONValue.h"

#include <algorithm>
#include <cmath>

#include <QJsonArray>
#include <QJsonObject>

namespace
{

JsonError tooDeep()
{
    return { JsonError::Kind::TooDeep,
        QStringLiteral("The document is nested more than %1 levels deep.").arg(JSONValue::kMaxDepth) };
}

} // namespace

JSONValue JSONValue::object(Object members)
{
    // The sort must be stable: equal keys then stay in input order, so the last one given wins.
    // Members a=1, b=2, a=3 sort to a=1, a=3, b=2 and end as a=3, b=2.
    std::stable_sort(
        members.begin(), members.end(), [](const Member& a, const Member& b) { return a.first < b.first; });
    // Keep the last of each run of equal keys, as a JSON reader does.
    Object unique;
    unique.reserve(members.size());
    for (auto& member : members) {
        if (!unique.empty() && unique.back().first == member.first)
            unique.back() = std::move(member);
        else
            unique.push_back(std::move(member));
    }
    // The index must stay that of Object in Storage, or toObject() would no longer find the
    // members.
    return JSONValue(Storage(std::in_place_index<3>, std::move(unique)));
}

QString JSONValue::toString() const
{
    const auto* text = std::get_if<QString>(&m_storage);
    return text ? *text : QString();
}

double JSONValue::toNumber() const
{
    const auto* value = std::get_if<double>(&m_storage);
    return value ? *value : 0.0;
}

bool JSONValue::toBool() const
{
    const auto* value = std::get_if<bool>(&m_storage);
    return value && *value;
}

const JSONValue::Object& JSONValue::toObject() const
{
    // Static, so that the returned reference stays valid after the call when the value is no
    // object.
    static const Object kEmpty;
    const auto* members = std::get_if<Object>(&m_storage);
    return members ? *members : kEmpty;
}

const JSONValue::Array& JSONValue::toArray() const
{
    static const Array kEmpty;
    const auto* elements = std::get_if<Array>(&m_storage);
    return elements ? *elements : kEmpty;
}

// The pointer leads into this value's own members, so it lasts no longer than they do. A value
// that is no object gives nullptr, like a missing key.
const JSONValue* JSONValue::find(QStringView key) const
{
    const Object& members = toObject();
    // A binary search, right only while the members are sorted by the same `<` that object() uses.
    const auto found = std::lower_bound(
        members.begin(), members.end(), key, [](const Member& member, QStringView k) { return member.first < k; });
    return found != members.end() && found->first == key ? &found->second : nullptr;
}

Expected<QJsonValue, JsonError> JSONValue::toJson(int depth) const
{
    switch (type()) {
    case Type::String:
        return QJsonValue(toString());
    case Type::Number:
        // JSON has no notation for NaN or infinity, so these are reported rather than written as
        // something else.
        if (!std::isfinite(toNumber()))
            return makeUnexpected(JsonError { JsonError::Kind::InvalidValue,
                QStringLiteral("Unable to encode %1 directly in JSON.").arg(toNumber()) });
        return QJsonValue(toNumber());
    case Type::Bool:
        return QJsonValue(toBool());
    case Type::Null:
        return QJsonValue(QJsonValue::Null);
    case Type::Object: {
        // Only containers are checked. One at depth kMaxDepth - 1 still converts, with the scalars
        // in it, but an array or object inside it fails. This also bounds the recursion.
        if (depth >= kMaxDepth)
            return makeUnexpected(tooDeep());
        QJsonObject object;
        for (const auto& [key, value] : toObject()) {
            auto json = value.toJson(depth + 1);
            if (!json)
                return json;
            object.insert(key, *json);
        }
        return QJsonValue(object);
    }
    case Type::Array: {
        if (depth >= kMaxDepth)
            return makeUnexpected(tooDeep());
        QJsonArray array;
        for (const JSONValue& element : toArray()) {
            auto json = element.toJson(depth + 1);
            if (!json)
                return json;
            array.append(*json);
        }
        return QJsonValue(array);
    }
    }
    return QJsonValue(QJsonValue::Null);
}

Expected<JSONValue, JsonError> JSONValue::fromJson(const QJsonValue& value, int depth)
{
    switch (value.type()) {
    case QJsonValue::Null:
        return null();
    case QJsonValue::Bool:
        return boolean(value.toBool());
    case QJsonValue::Double:
        // Whole numbers become doubles too, so they are exact only up to 2^53.
        return number(value.toDouble());
    case QJsonValue::String:
        return string(value.toString());
    case QJsonValue::Array: {
        if (depth >= kMaxDepth)
            return makeUnexpected(tooDeep());
        const QJsonArray source = value.toArray();
        Array elements;
        elements.reserve(size_t(source.size()));
        for (const QJsonValue& element : source) {
            auto decoded = fromJson(element, depth + 1);
            if (!decoded)
                return decoded;
            elements.push_back(std::move(decoded).value());
        }
        return array(std::move(elements));
    }
    case QJsonValue::Object: {
        if (depth >= kMaxDepth)
            return makeUnexpected(tooDeep());
        const QJsonObject source = value.toObject();
        Object members;
        members.reserve(size_t(source.size()));
        for (auto it = source.begin(); it != source.end(); ++it) {
            auto decoded = fromJson(it.value(), depth + 1);
            if (!decoded)
                return decoded;
            members.emplace_back(it.key(), std::move(decoded).value());
        }
        // Goes through object() rather than building the storage directly, so decoded members get
        // the order find() needs.
        return object(std::move(members));
    }
    // Undefined is Qt's mark for an absent value, not JSON null, so it ends in the error below.
    case QJsonValue::Undefined:
        break;
    }
    return makeUnexpected(JsonError { JsonError::Kind::TypeMismatch, QStringLiteral("Unsupported JSON type") });
}
