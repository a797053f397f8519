/*
 * Checks a queue that several threads push to and one thread pops from: each producer's values
 * come out in order, an empty queue gives an empty result and counts as idle, and values still
 * queued are destroyed with it.
 */
#include "base/MpscQueue.h"

#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace
{

TEST(MpscQueue, HandsValuesOutInOrderAndIsIdleWhenEmpty)
{
    // A move-only type, so this compiles only if values are moved through the queue.
    MpscQueue<std::unique_ptr<int>> queue;
    EXPECT_TRUE(queue.idle());
    EXPECT_FALSE(queue.tryPop());
    for (int i = 0; i < 3; ++i)
        queue.push(std::make_unique<int>(i));
    EXPECT_FALSE(queue.idle());
    for (int i = 0; i < 3; ++i) {
        auto value = queue.tryPop();
        ASSERT_TRUE(value && *value);
        EXPECT_EQ(**value, i);
    }
    EXPECT_FALSE(queue.tryPop());
    EXPECT_TRUE(queue.idle());
}

TEST(MpscQueue, DestroysWhatItStillHolds)
{
    auto counted = std::make_shared<int>(0);
    {
        MpscQueue<std::shared_ptr<int>> queue;
        queue.push(counted);
        queue.push(counted);
        // One owner here plus two queued copies.
        EXPECT_EQ(counted.use_count(), 3);
    }
    EXPECT_EQ(counted.use_count(), 1);
}

// Several producers at once: every value comes out exactly once, and each producer's values in its own order.
TEST(MpscQueue, ManyProducersLoseNothingAndKeepEachProducersOrder)
{
    constexpr int kProducers = 4;
    constexpr int kPerProducer = 20000;
    struct Item
    {
        int producer;
        int sequence;
    };
    MpscQueue<Item> queue;
    // Declared after the queue, so destroyed first: jthread joins in its destructor, and even a
    // failed ASSERT, which returns early, leaves no thread pushing to a destroyed queue.
    std::vector<std::jthread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([&queue, p] {
            for (int i = 0; i < kPerProducer; ++i)
                queue.push(Item { p, i });
        });
    }
    std::vector<int> next(kProducers, 0);
    int received = 0;
    while (received < kProducers * kPerProducer) {
        if (auto item = queue.tryPop()) {
            ASSERT_EQ(item->sequence, next[item->producer]) << "producer " << item->producer;
            ++next[item->producer];
            ++received;
        } else {
            std::this_thread::yield();
        }
    }
    // Joins the producers, so no push is under way when the queue is checked for being empty.
    producers.clear();
    EXPECT_FALSE(queue.tryPop());
    EXPECT_TRUE(queue.idle());
    for (int p = 0; p < kProducers; ++p)
        EXPECT_EQ(next[p], kPerProducer);
}

} // namespace
