// Ranks candidates read from standard input (one a line) against a query with FuzzyMatcher::topMatches and
// prints the 20 best, then "ranked N candidates in T ms". Single thread. T covers ranking only; the comparison
// script also times the whole process.

#include "FuzzyMatcher.h"

#include <chrono>
#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: fuzzy-rank QUERY [--smith-waterman] < CANDIDATES\n");
        return 2;
    }
    const bool smithWaterman = argc > 2 && std::string_view(argv[2]) == "--smith-waterman";
    std::ios::sync_with_stdio(false);
    const std::string input((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    std::vector<std::string_view> lines;
    size_t start = 0;
    while (start < input.size()) {
        size_t end = input.find('\n', start);
        if (end == std::string::npos)
            end = input.size();
        lines.emplace_back(input.data() + start, end - start);
        start = end + 1;
    }

    const fuzzymatch::FuzzyMatcher matcher(
        smithWaterman ? fuzzymatch::MatchConfig::smithWaterman() : fuzzymatch::MatchConfig::editDistance());
    const auto query = matcher.prepare(argv[1]);
    const auto begin = std::chrono::steady_clock::now();
    const auto results = matcher.topMatches(lines, query, 20);
    const auto elapsed = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin);

    for (const auto& result : results)
        std::printf("%.4f %-9s %s\n", result.match.score, std::string(description(result.match.kind)).c_str(),
            result.candidate.c_str());
    std::printf("ranked %zu candidates in %.1f ms\n", lines.size(), elapsed.count());
    return 0;
}
