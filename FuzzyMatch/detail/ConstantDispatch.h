#pragma once

// A small run-time count as a template argument: passes unrolled for each count are picked by one call, not by a
// hand-written switch.

#include <cstddef>
#include <type_traits>
#include <utility>

namespace fuzzymatch::detail
{

/// f(std::integral_constant<size_t, K>()) for K = value, or for K = Count - 1 when value is past it.
template <size_t Count, typename F> decltype(auto) withConstant(size_t value, F&& f)
{
    using Result = decltype(f(std::integral_constant<size_t, 0>()));
    return [&]<size_t... K>(std::index_sequence<K...>)->Result
    {
        if constexpr (std::is_void_v<Result>) {
            (void)((value == K || K + 1 == Count ? (f(std::integral_constant<size_t, K>()), true) : false) || ...);
        } else {
            Result result {};
            (void)((value == K || K + 1 == Count ? (result = f(std::integral_constant<size_t, K>()), true) : false)
                || ...);
            return result;
        }
    }
    (std::make_index_sequence<Count>());
}

} // namespace fuzzymatch::detail
