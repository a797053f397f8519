/*
 * Checks the fixed-size ring between one pushing and one popping thread: order across the wrap,
 * partial pushes when space runs out, and a long run with two threads.
 */
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/SpscRing.h"

TEST(SpscRing, KeepsOrderAcrossTheWrapAndRefusesWhatDoesNotFit)
{
    // The requested 6 places are rounded up to 8.
    SpscRing<int> ring(6);
    ASSERT_EQ(ring.capacity(), 8u);
    const int first[] = { 1, 2, 3, 4, 5, 6 };
    EXPECT_EQ(ring.push(first, 6), 6u);
    int out[8] = {};
    EXPECT_EQ(ring.pop(out, 4), 4u);
    const int second[] = { 7, 8, 9, 10, 11, 12, 13 };
    // 6 free places, granule 4: only one whole frame of 4 fits.
    EXPECT_EQ(ring.push(second, 7, 4), 4u);
    // 2 values left + 4 pushed + 2 zeros fill all 8 places, so the next push takes nothing.
    EXPECT_EQ(ring.pushZeros(2), 2u);
    EXPECT_EQ(ring.push(second, 1), 0u);
    ASSERT_EQ(ring.available(), 8u);
    EXPECT_EQ(ring.pop(out, 8), 8u);
    EXPECT_EQ(std::vector<int>(out, out + 8), (std::vector<int> { 5, 6, 7, 8, 9, 10, 0, 0 }));
    EXPECT_EQ(ring.pop(out, 8), 0u);
}

TEST(SpscRing, TwoThreadsPassEveryValueInOrder)
{
    SpscRing<int> ring(64);
    constexpr int kCount = 200000;
    std::thread producer([&] {
        int next = 0;
        while (next < kCount) {
            int block[7];
            const int n = std::min(7, kCount - next);
            for (int i = 0; i < n; ++i)
                block[i] = next + i;
            // push() may take fewer than n when the ring is nearly full; next moves by what it
            // took, so the rest is offered again.
            next += int(ring.push(block, size_t(n)));
        }
    });
    int expected = 0;
    bool inOrder = true;
    while (expected < kCount) {
        int block[16];
        const size_t n = ring.pop(block, 16);
        for (size_t i = 0; i < n; ++i)
            inOrder = inOrder && block[i] == expected++;
    }
    producer.join();
    EXPECT_TRUE(inOrder);
}
