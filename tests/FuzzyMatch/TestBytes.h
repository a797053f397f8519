/*
 * Turns string literals into byte spans and runs the lowercasing over them, so tests can compare
 * results as plain strings.
 */
#pragma once

#include "TextPreparation.h"

#include <string>
#include <string_view>
#include <vector>

namespace fuzzymatch::test
{

// The span points into the text, which must outlive it.
inline ByteSpan bytesOf(std::string_view text)
{
    return { reinterpret_cast<const uint8_t*>(text.data()), text.size() };
}

inline std::string lowered(std::string_view text)
{
    const auto in = bytesOf(text);
    bool ascii = true;
    for (const uint8_t b : in)
        ascii = ascii && b < 0x80;
    std::vector<uint8_t> out(in.size());
    const size_t n = lowercaseUTF8(in, out, ascii);
    return std::string(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(n));
}

} // namespace fuzzymatch::test
