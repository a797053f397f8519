#pragma once

#include <utility>
#include <variant>
#include <vector>

#include <QJsonValue>
#include <QString>

#include "Expected.h"
#include "base/JsonError.h"

// A generic JSON value, held and handed back without interpretation (the blocks of a note). Every number is a
// double; there is no separate integer case, and an integral number is written back as an integer.
// Equality is structural: objects compare as maps, arrays element by element, numbers as doubles.
// A plain value: safe to copy between threads.
class JSONValue
{
public:
    enum class Type { String, Number, Bool, Object, Array, Null };
    using Array = std::vector<JSONValue>;
    using Member = std::pair<QString, JSONValue>;
    using Object = std::vector<Member>; // sorted by key, keys unique

    /// Deeper nesting of arrays and objects than this is refused when reading and writing.
    static constexpr int kMaxDepth = 256;

    JSONValue() = default; // null
    static JSONValue null() { return JSONValue(); }
    static JSONValue string(QString text) { return JSONValue(Storage(std::in_place_index<0>, std::move(text))); }
    static JSONValue number(double value) { return JSONValue(Storage(std::in_place_index<1>, value)); }
    static JSONValue boolean(bool value) { return JSONValue(Storage(std::in_place_index<2>, value)); }
    /// An object of `members`; of repeated keys the last one counts.
    static JSONValue object(Object members);
    static JSONValue array(Array elements) { return JSONValue(Storage(std::in_place_index<4>, std::move(elements))); }

    Type type() const { return static_cast<Type>(m_storage.index()); }
    bool isNull() const { return type() == Type::Null; }
    /// The payload of the matching case; a default value for any other case.
    QString toString() const;
    double toNumber() const;
    bool toBool() const;
    const Object& toObject() const;
    const Array& toArray() const;
    /// The member `key` of an object; null when this is no object or has no such member.
    const JSONValue* find(QStringView key) const;

    friend bool operator==(const JSONValue&, const JSONValue&) = default;

    /// The Qt JSON form; fails for nesting deeper than kMaxDepth and for numbers that are not finite.
    Expected<QJsonValue, JsonError> toJson(int depth = 0) const;
    /// Reads any JSON value; fails for nesting deeper than kMaxDepth. `depth` counts the containers around it.
    static Expected<JSONValue, JsonError> fromJson(const QJsonValue& value, int depth = 0);

private:
    using Storage = std::variant<QString, double, bool, Object, Array, std::monostate>;
    explicit JSONValue(Storage storage)
        : m_storage(std::move(storage))
    { }

    Storage m_storage { std::in_place_index<5> };
};
