#pragma once

#include "FuzzyMatcher.h"
#include "PreFilters.h"
#include "detail/Scoring.h"

#include <cstdint>
#include <limits>
#include <string_view>

namespace fuzzymatch::test
{

// Splits the input at its first 0x00 into a query and a candidate list (split at 0x0A) and runs them through
// both algorithms, the masks and the lowering; checks the invariants that hold for any bytes, the ranking path's
// agreement with the reference path among them.
inline void exerciseMatcher(const uint8_t* data, size_t size)
{
    const std::string_view all(reinterpret_cast<const char*>(data), size);
    const size_t split = all.find('\0');
    const std::string_view query = all.substr(0, split == std::string_view::npos ? all.size() / 3 : split);
    const std::string_view rest = all.substr(std::min(all.size(), query.size() + 1));
    std::vector<std::string_view> candidates;
    size_t start = 0;
    while (start <= rest.size()) {
        const size_t end = std::min(rest.find('\n', start), rest.size());
        candidates.push_back(rest.substr(start, end - start));
        start = end + 1;
    }
    for (const auto* config :
        { &MatchConfig::editDistance(), &MatchConfig::smithWaterman(), &MatchConfig::fzfAligned() }) {
        const FuzzyMatcher matcher(*config);
        const auto prepared = matcher.prepare(query);
        auto buffer = matcher.makeBuffer();
        for (const auto candidate : candidates) {
            const auto match = matcher.score(candidate, prepared, buffer);
            if (match && !(match->score >= config->minScore && match->score <= 1.0 + 1e-9))
                __builtin_trap();
            // The ranking path gives the same result, or nothing only where the result cannot beat its floor.
            const ByteSpan candidateBytes(reinterpret_cast<const uint8_t*>(candidate.data()), candidate.size());
            for (const double floor : { -std::numeric_limits<double>::infinity(), 0.5, 0.9 }) {
                const auto ranked = detail::scoreDispatch(candidateBytes, prepared, buffer, floor);
                if (ranked ? !(match && *ranked == *match) : (match && match->score > floor))
                    __builtin_trap();
            }
        }
        (void)matcher.topMatches(candidates, prepared, 3);
    }
    const ByteSpan bytes(data, size);
    std::vector<uint8_t> out(size);
    if (lowercaseUTF8(bytes, out, false) > size)
        __builtin_trap();
    (void)computeBoundaryMaskCompressed(bytes, false);
    (void)computeCharBitmaskWithASCIICheck(bytes);
}

} // namespace fuzzymatch::test
