/*
 * Turns JSON text into a tree of JsonValue nodes, reads typed fields out of that tree, and writes
 * strings and numbers back as JSON. Parsing reports failure through false and an empty optional,
 * without saying where the text went wrong; parseTopLevel turns that into a thrown DecodeFailure.
 * From there an ObjectReader looks keys up in one object node, checks the node's type and then
 * converts it, throwing a DecodeFailure that carries the coding path. Numbers stay as text until
 * integer or number asks for them, so range errors surface at the field being read and not during
 * parsing.
 */
#include "detail/Json.h"

#include "detail/DoubleFormat.h"

#include <charconv>
#include <cmath>

namespace fuzzymatch::detail
{

namespace
{

// Bounds the mutual recursion of parseValue, parseObject and parseArray, so that deeply nested
// text is refused before it can exhaust the call stack.
constexpr int kMaxDepth = 256;

// Recursive descent over one text with a single cursor, m_pos. Each parse method returns false at
// the first error and leaves the cursor and its output half done, so a failed parser and its tree
// must be dropped, as parseJson does. The text is only viewed and must outlive the parser.
class Parser
{
public:
    explicit Parser(std::string_view text)
        : m_text(text)
    { }

    bool parseDocument(JsonValue& out)
    {
        if (!parseValue(out, 0))
            return false;
        // Only white space may follow the root value: "1 " is accepted, "1 2" is not.
        skipSpace();
        return m_pos == m_text.size();
    }

private:
    void skipSpace()
    {
        while (m_pos < m_text.size()
            && (m_text[m_pos] == ' ' || m_text[m_pos] == '\t' || m_text[m_pos] == '\n' || m_text[m_pos] == '\r'))
            ++m_pos;
    }

    // The substr call clamps at the end of the text, so a cut-off word such as "tru" compares
    // unequal and never reads past the end. What follows the word is left to the caller: in
    // "truex" the word matches and the x is then refused as neither a separator nor the end.
    bool literal(std::string_view word)
    {
        if (m_text.substr(m_pos, word.size()) != word)
            return false;
        m_pos += word.size();
        return true;
    }

    // Picks the production from the first character after white space, without consuming it; the
    // chosen method starts on that character. Expects a fresh JsonValue, since strings, members
    // and elements are appended to what it holds.
    bool parseValue(JsonValue& out, int depth)
    {
        if (depth > kMaxDepth)
            return false;
        skipSpace();
        if (m_pos >= m_text.size())
            return false;
        const char c = m_text[m_pos];
        if (c == '{')
            return parseObject(out, depth);
        if (c == '[')
            return parseArray(out, depth);
        if (c == '"') {
            out.type = JsonValue::Type::string;
            return parseString(out.text);
        }
        if (c == 't' || c == 'f') {
            out.type = JsonValue::Type::boolean;
            out.boolean = c == 't';
            return literal(c == 't' ? "true" : "false");
        }
        if (c == 'n') {
            out.type = JsonValue::Type::null;
            return literal("null");
        }
        // Everything else falls through to the number parser, which also rejects characters that
        // start no value, such as the ']' after a trailing comma in "[1,]".
        return parseNumber(out);
    }

    bool parseObject(JsonValue& out, int depth)
    {
        out.type = JsonValue::Type::object;
        ++m_pos;
        skipSpace();
        if (m_pos < m_text.size() && m_text[m_pos] == '}') {
            ++m_pos;
            return true;
        }
        while (true) {
            skipSpace();
            std::string key;
            // The key is required on every pass, so a comma must be followed by another member and
            // {"a":1,} fails here.
            if (m_pos >= m_text.size() || m_text[m_pos] != '"' || !parseString(key))
                return false;
            skipSpace();
            if (m_pos >= m_text.size() || m_text[m_pos] != ':')
                return false;
            ++m_pos;
            JsonValue value;
            if (!parseValue(value, depth + 1))
                return false;
            // A repeated key keeps its last value, as common JSON readers do.
            bool replaced = false;
            // A linear search, so building an object costs time quadratic in its number of keys.
            // Overwriting in place keeps both arrays the same length and the key at its first
            // position: {"a":1,"b":2,"a":3} gives keys a, b with values 3, 2.
            for (size_t k = 0; k < out.keys.size(); ++k) {
                if (out.keys[k] == key) {
                    out.values[k] = std::move(value);
                    replaced = true;
                    break;
                }
            }
            if (!replaced) {
                out.keys.push_back(std::move(key));
                out.values.push_back(std::move(value));
            }
            skipSpace();
            if (m_pos >= m_text.size())
                return false;
            if (m_text[m_pos] == ',') {
                ++m_pos;
                continue;
            }
            if (m_text[m_pos] == '}') {
                ++m_pos;
                return true;
            }
            return false;
        }
    }

    bool parseArray(JsonValue& out, int depth)
    {
        out.type = JsonValue::Type::array;
        ++m_pos;
        skipSpace();
        if (m_pos < m_text.size() && m_text[m_pos] == ']') {
            ++m_pos;
            return true;
        }
        while (true) {
            JsonValue value;
            if (!parseValue(value, depth + 1))
                return false;
            out.array.push_back(std::move(value));
            skipSpace();
            if (m_pos >= m_text.size())
                return false;
            if (m_text[m_pos] == ',') {
                ++m_pos;
                continue;
            }
            if (m_text[m_pos] == ']') {
                ++m_pos;
                return true;
            }
            return false;
        }
    }

    // Reads exactly four hex digits, four bits at a time with the highest first: "00e9" gives
    // 0xE9. The cursor moves past each character read, even one that turns out not to be a digit.
    bool hex4(uint32_t& value)
    {
        if (m_pos + 4 > m_text.size())
            return false;
        value = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = m_text[m_pos++];
            value <<= 4;
            if (c >= '0' && c <= '9')
                value |= uint32_t(c - '0');
            else if (c >= 'a' && c <= 'f')
                value |= uint32_t(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                value |= uint32_t(c - 'A' + 10);
            else
                return false;
        }
        return true;
    }

    // Encodes one code point in one to four bytes, six bits in each continuation byte. For example
    // 0xE9 becomes C3 A9: 0xE9 >> 6 is 3, and the low six bits are 0x29. The caller has already
    // refused lone surrogates, which must not be encoded.
    static void appendUtf8(std::string& out, uint32_t cp)
    {
        if (cp < 0x80) {
            out += char(cp);
        } else if (cp < 0x800) {
            out += char(0xC0 | (cp >> 6));
            out += char(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += char(0xE0 | (cp >> 12));
            out += char(0x80 | ((cp >> 6) & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        } else {
            out += char(0xF0 | (cp >> 18));
            out += char(0x80 | ((cp >> 12) & 0x3F));
            out += char(0x80 | ((cp >> 6) & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        }
    }

    // Starts on the opening quote and ends just past the closing one, appending the decoded bytes
    // to out. Running out of text before a closing quote is a failure. Bytes of 0x80 and above are
    // copied without a check that they form valid UTF-8.
    bool parseString(std::string& out)
    {
        ++m_pos; // opening quote
        while (m_pos < m_text.size()) {
            // Unsigned, because a plain char may be negative for bytes of 0x80 and above, and
            // those would then fail the control character test below.
            const auto c = static_cast<unsigned char>(m_text[m_pos++]);
            if (c == '"')
                return true;
            if (c < 0x20)
                return false;
            if (c != '\\') {
                out += char(c);
                continue;
            }
            if (m_pos >= m_text.size())
                return false;
            const char e = m_text[m_pos++];
            switch (e) {
            case '"':
                out += '"';
                break;
            case '\\':
                out += '\\';
                break;
            case '/':
                out += '/';
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'u': {
                uint32_t cp = 0;
                if (!hex4(cp))
                    return false;
                // A high surrogate counts only together with a low one escaped right after it. The
                // pair D83D, DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    uint32_t low = 0;
                    if (m_pos + 2 > m_text.size() || m_text[m_pos] != '\\' || m_text[m_pos + 1] != 'u')
                        return false;
                    m_pos += 2;
                    if (!hex4(low) || low < 0xDC00 || low > 0xDFFF)
                        return false;
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
                    return false;
                }
                appendUtf8(out, cp);
                break;
            }
            default:
                return false;
            }
        }
        return false;
    }

    // Checks the literal against the JSON grammar and stores it unconverted. After a leading 0 no
    // more digits are taken, so "01" stops behind the 0 and the caller refuses the leftover 1. A
    // point or an exponent needs at least one digit after it.
    bool parseNumber(JsonValue& out)
    {
        const size_t start = m_pos;
        auto digits = [&] {
            const size_t from = m_pos;
            while (m_pos < m_text.size() && m_text[m_pos] >= '0' && m_text[m_pos] <= '9')
                ++m_pos;
            return m_pos > from;
        };
        if (m_pos < m_text.size() && m_text[m_pos] == '-')
            ++m_pos;
        if (m_pos < m_text.size() && m_text[m_pos] == '0')
            ++m_pos;
        else if (!digits())
            return false;
        if (m_pos < m_text.size() && m_text[m_pos] == '.') {
            ++m_pos;
            if (!digits())
                return false;
        }
        if (m_pos < m_text.size() && (m_text[m_pos] == 'e' || m_text[m_pos] == 'E')) {
            ++m_pos;
            if (m_pos < m_text.size() && (m_text[m_pos] == '+' || m_text[m_pos] == '-'))
                ++m_pos;
            if (!digits())
                return false;
        }
        out.type = JsonValue::Type::number;
        out.text = std::string(m_text.substr(start, m_pos - start));
        return true;
    }

    std::string_view m_text;
    size_t m_pos = 0;
};

// For error messages only: the key is not escaped, so the result need not be a valid JSON literal.
std::string quoted(std::string_view key)
{
    return "\"" + std::string(key) + "\"";
}

} // namespace

// The pointer refers into this node's values, so it holds only while the node lives and its
// members stay unchanged. Null means the key is absent; a member written as null is found and has
// type null. On a node that is not an object the arrays are empty and nothing is found.
const JsonValue* JsonValue::find(std::string_view key) const
{
    for (size_t k = 0; k < keys.size(); ++k) {
        if (keys[k] == key)
            return &values[k];
    }
    return nullptr;
}

// The phrases carry their article because they are placed directly after "but found" in the error
// messages.
const char* JsonValue::typeName() const
{
    switch (type) {
    case Type::null:
        return "null";
    case Type::boolean:
        return "a boolean";
    case Type::number:
        return "a number";
    case Type::string:
        return "a string";
    case Type::array:
        return "an array";
    case Type::object:
        return "an object";
    }
    return "a value";
}

std::optional<JsonValue> parseJson(std::string_view text)
{
    JsonValue root;
    Parser parser(text);
    if (!parser.parseDocument(root))
        return std::nullopt;
    return root;
}

// Appends to out, quotes included. Bytes of 0x20 and above other than the quote and backslash pass
// through unchanged, so UTF-8 in value stays as it is.
void appendJsonString(std::string& out, std::string_view value)
{
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    for (const char ch : value) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += ch;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20) {
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        } else {
            out += ch;
        }
    }
    out += '"';
}

void appendJsonNumber(std::string& out, double value)
{
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    out += formatDouble(value);
}

// Keeps a reference to the node, not a copy, so the tree must outlive the reader and every reader
// made from it by object.
ObjectReader::ObjectReader(const JsonValue& value, std::vector<std::string> path)
    : m_value(value)
    , m_path(std::move(path))
{
    // Uses the member, since the path parameter has already been moved from.
    requireObject(value, m_path);
}

std::vector<std::string> ObjectReader::pathWith(std::string_view key) const
{
    auto path = m_path;
    path.emplace_back(key);
    return path;
}

// Adds the key to the path, so the error points at the field itself.
void ObjectReader::fail(DecodingError::Kind kind, std::string_view key, std::string description) const
{
    throw DecodeFailure { DecodingError { kind, pathWith(key), std::move(description) } };
}

// A missing key is reported with the path of the enclosing object and named in the message, unlike
// the errors from fail, whose path ends in the key.
const JsonValue& ObjectReader::require(std::string_view key) const
{
    const JsonValue* value = m_value.find(key);
    if (!value) {
        throw DecodeFailure { DecodingError {
            DecodingError::Kind::keyNotFound, m_path, "No value associated with key " + quoted(key) + "." } };
    }
    return *value;
}

namespace
{
// A null where another type is wanted gets its own kind, valueNotFound, so callers can tell it
// from a value of the wrong type. Both calls to fail throw, so returning means the type matches.
void expectType(
    const ObjectReader& reader, std::string_view key, const JsonValue& value, JsonValue::Type type, const char* wanted)
{
    if (value.type == type)
        return;
    if (value.type == JsonValue::Type::null)
        reader.fail(DecodingError::Kind::valueNotFound, key,
            std::string("Expected ") + wanted + " value but found null instead.");
    reader.fail(DecodingError::Kind::typeMismatch, key,
        std::string("Expected to decode ") + wanted + " but found " + value.typeName() + " instead.");
}
} // namespace

int64_t ObjectReader::integer(std::string_view key) const
{
    const JsonValue& value = require(key);
    expectType(*this, key, value, JsonValue::Type::number, "Int");
    const std::string& text = value.text;
    int64_t result = 0;
    // Plain digits are parsed as an integer directly, which keeps all 64 bits exact; a double
    // holds only 53. A literal too large, such as 9223372036854775808, drops out of this branch to
    // the failure at the end.
    if (text.find_first_of(".eE") == std::string::npos) {
        const auto parsed = std::from_chars(text.data(), text.data() + text.size(), result);
        if (parsed.ec == std::errc() && parsed.ptr == text.data() + text.size())
            return result;
    } else {
        // The range test must precede the cast, which is undefined for a value outside int64_t.
        // The lower bound is included because -2^63 is a valid int64_t; the upper one is excluded
        // because 2^63 is one past the largest.
        double d = 0;
        const auto parsed = std::from_chars(text.data(), text.data() + text.size(), d);
        // Whole numbers written with a fraction or exponent ("2.0", "1e2") are still integers.
        if (parsed.ec == std::errc() && std::isfinite(d) && d == std::trunc(d) && d >= -9223372036854775808.0
            && d < 9223372036854775808.0)
            return static_cast<int64_t>(d);
    }
    fail(DecodingError::Kind::dataCorrupted, key, "Parsed JSON number <" + text + "> does not fit in Int.");
}

double ObjectReader::number(std::string_view key) const
{
    const JsonValue& value = require(key);
    expectType(*this, key, value, JsonValue::Type::number, "Double");
    double result = 0;
    const auto parsed = std::from_chars(value.text.data(), value.text.data() + value.text.size(), result);
    // A literal such as 1e999 satisfies the grammar but is out of range for a double, so it is
    // refused here and not while parsing.
    if (parsed.ec != std::errc() || !std::isfinite(result))
        fail(
            DecodingError::Kind::dataCorrupted, key, "Parsed JSON number <" + value.text + "> does not fit in Double.");
    return result;
}

bool ObjectReader::boolean(std::string_view key) const
{
    const JsonValue& value = require(key);
    expectType(*this, key, value, JsonValue::Type::boolean, "Bool");
    return value.boolean;
}

std::string ObjectReader::string(std::string_view key) const
{
    const JsonValue& value = require(key);
    expectType(*this, key, value, JsonValue::Type::string, "String");
    return value.text;
}

// The nested reader gets the path extended by this key, so errors below it show the full way from
// the root.
ObjectReader ObjectReader::object(std::string_view key) const
{
    const JsonValue& value = require(key);
    expectType(*this, key, value, JsonValue::Type::object, "Dictionary<String, Any>");
    return ObjectReader(value, pathWith(key));
}

void requireObject(const JsonValue& value, const std::vector<std::string>& path)
{
    if (value.type == JsonValue::Type::object)
        return;
    throw DecodeFailure { DecodingError { DecodingError::Kind::typeMismatch, path,
        std::string("Expected to decode Dictionary<String, Any> but found ") + value.typeName() + " instead." } };
}

// Accepts a root of any JSON type; the check for an object comes when an ObjectReader is built on
// it. The error path is empty because no key has been entered yet.
JsonValue parseTopLevel(std::string_view text)
{
    auto root = parseJson(text);
    if (!root)
        throw DecodeFailure { DecodingError {
            DecodingError::Kind::dataCorrupted, {}, "The given data was not valid JSON." } };
    return std::move(*root);
}

} // namespace fuzzymatch::detail
