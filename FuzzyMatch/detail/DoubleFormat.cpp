/*
 * Formats a double through std::to_chars, independent of locale.
 */
#include "detail/DoubleFormat.h"

#include <charconv>

namespace fuzzymatch::detail
{

std::string formatDouble(double value)
{
    char text[64];
    const auto result = std::to_chars(text, text + sizeof text, value);
    std::string out(text, result.ptr);
    // Exponent forms, inf and nan contain e, i or n, so they stay unchanged.
    if (out.find_first_of(".eni") == std::string::npos)
        out += ".0";
    return out;
}

} // namespace fuzzymatch::detail
