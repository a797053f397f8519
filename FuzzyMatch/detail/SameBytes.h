#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace fuzzymatch::detail
{

/// Whether n bytes agree, in a few word compares and inline (the last word may overlap the one before): ranking
/// asks it of the query for every candidate, where a library call would cost more than the compare.
inline bool sameBytes(const uint8_t* a, const uint8_t* b, size_t n)
{
    auto same = [&](size_t at, auto word) {
        decltype(word) x = 0;
        decltype(word) y = 0;
        std::memcpy(&x, a + at, sizeof x);
        std::memcpy(&y, b + at, sizeof y);
        return x == y;
    };
    if (n >= 8) {
        for (size_t i = 0; i + 8 < n; i += 8) {
            if (!same(i, uint64_t {}))
                return false;
        }
        return same(n - 8, uint64_t {});
    }
    if (n >= 4)
        return same(0, uint32_t {}) && same(n - 4, uint32_t {});
    for (size_t i = 0; i < n; ++i) {
        if (a[i] != b[i])
            return false;
    }
    return true;
}

} // namespace fuzzymatch::detail
