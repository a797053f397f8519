// Random bytes through text preparation and both scoring algorithms: run under AddressSanitizer and
// UndefinedBehaviorSanitizer by scripts/test, this catches reads and writes outside the buffers. The same entry
// point serves the libFuzzer target in FuzzScoring.cpp.

#include "FuzzTarget.h"

#include <gtest/gtest.h>

#include <random>

TEST(RandomInput, PreparationAndScoringStayInBounds)
{
    std::mt19937 rng(2024);
    const uint8_t alphabet[] = { 'a', 'b', 'A', ' ', '_', '1', '`', 0xC3, 0xA9, 0x89, 0xCC, 0x81, 0xCD, 0xCE, 0x91,
        0xD0, 0xD1, 0xE2, 0x80, 0x99, 0x88, 0x92, 0xC2, 0xA0, 0xCA, 0xBB, 0xFF, 0x00 };
    for (int round = 0; round < 4000; ++round) {
        std::vector<uint8_t> data(rng() % 120);
        for (auto& b : data)
            b = round % 3 == 0 ? uint8_t(rng()) : alphabet[rng() % sizeof alphabet];
        fuzzymatch::test::exerciseMatcher(data.data(), data.size());
    }
}
