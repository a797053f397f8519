#pragma once

#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace fuzzymatch
{

/// Why a JSON form could not be decoded, and at which key.
struct DecodingError
{
    enum class Kind {
        typeMismatch, ///< the value has the wrong JSON type, or an object holds no single match kind
        valueNotFound, ///< the key holds null
        keyNotFound, ///< a required key is missing
        dataCorrupted, ///< unreadable JSON, a number that does not fit, or an unknown "type"
    };

    Kind kind = Kind::dataCorrupted;
    std::vector<std::string> codingPath; ///< keys from the outermost object to the failing one
    std::string debugDescription;

    /// The failing key (the last of the coding path), or an empty text at the top level.
    std::string key() const { return codingPath.empty() ? std::string() : codingPath.back(); }
};

/// A decoded record or the error that stopped decoding; no partial record is ever produced.
template <typename T> class Decoded
{
public:
    Decoded(T value)
        : m_state(std::move(value))
    { }
    Decoded(DecodingError error)
        : m_state(std::move(error))
    { }

    bool hasValue() const { return std::holds_alternative<T>(m_state); }
    explicit operator bool() const { return hasValue(); }
    const T& value() const { return std::get<T>(m_state); }
    const DecodingError& error() const { return std::get<DecodingError>(m_state); }

private:
    std::variant<T, DecodingError> m_state;
};

} // namespace fuzzymatch
