#pragma once

#include "DecodingError.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fuzzymatch::detail
{

// A small JSON tree: enough for the matcher's records, with object keys kept in their written order and number
// literals kept as text so that integer fields can refuse fractions and out-of-range values.
struct JsonValue
{
    enum class Type { null, boolean, number, string, array, object };

    Type type = Type::null;
    bool boolean = false;
    std::string text; ///< the string, or the number's literal
    std::vector<JsonValue> array;
    // Object members as two parallel arrays (a vector of pairs would need the complete type).
    std::vector<std::string> keys;
    std::vector<JsonValue> values;

    const JsonValue* find(std::string_view key) const;
    const char* typeName() const;
};

/// Parses one JSON document (nesting limited to 256 levels); nothing for text that is not JSON.
std::optional<JsonValue> parseJson(std::string_view text);

/// Writes a JSON string literal with the escapes JSON requires.
void appendJsonString(std::string& out, std::string_view value);
/// Writes a double in its shortest round-trip form; non-finite values, which JSON cannot hold, become null.
void appendJsonNumber(std::string& out, double value);

// Thrown while decoding and caught by the public decoders, which turn it into a Decoded error.
struct DecodeFailure
{
    DecodingError error;
};

// Reads the keys of one object, failing with the key's coding path.
class ObjectReader
{
public:
    ObjectReader(const JsonValue& value, std::vector<std::string> path);

    const JsonValue& require(std::string_view key) const;
    int64_t integer(std::string_view key) const;
    double number(std::string_view key) const;
    bool boolean(std::string_view key) const;
    std::string string(std::string_view key) const;
    ObjectReader object(std::string_view key) const;

    const JsonValue& value() const { return m_value; }
    const std::vector<std::string>& path() const { return m_path; }
    std::vector<std::string> pathWith(std::string_view key) const;
    [[noreturn]] void fail(DecodingError::Kind kind, std::string_view key, std::string description) const;

private:
    const JsonValue& m_value;
    std::vector<std::string> m_path;
};

/// Parses text as a top-level object and returns its reader's value, or throws DecodeFailure.
JsonValue parseTopLevel(std::string_view text);
/// Throws the type-mismatch failure unless the value is an object.
void requireObject(const JsonValue& value, const std::vector<std::string>& path);

template <typename T, typename F> Decoded<T> decodeWith(std::string_view text, F&& decode)
{
    try {
        const JsonValue root = parseTopLevel(text);
        return Decoded<T>(decode(root));
    } catch (const DecodeFailure& failure) {
        return Decoded<T>(failure.error);
    }
}

} // namespace fuzzymatch::detail
