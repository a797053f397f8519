#pragma once

#include <QString>

// Why a JSON document could not be read into a record.
struct JsonError
{
    enum class Kind { Syntax, KeyNotFound, TypeMismatch, InvalidValue, TooDeep };

    Kind kind = Kind::Syntax;
    QString message;

    static JsonError keyNotFound(const QString& key)
    {
        return { Kind::KeyNotFound, QStringLiteral("No value associated with key \"%1\".").arg(key) };
    }
    static JsonError typeMismatch(const QString& key, const QString& expected)
    {
        return { Kind::TypeMismatch, QStringLiteral("Expected %1 for key \"%2\".").arg(expected, key) };
    }
};
