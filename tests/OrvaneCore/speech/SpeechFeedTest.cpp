/*
 * Exercises the queue between audio producers and a speech session, with real threads for ordering
 * and single-threaded for dropped input. Chunks pushed before close() can still be taken out;
 * after them, waitForInput() returns nothing, which is how a consumer's loop ends.
 */
#include "speech/SpeechFeed.h"

#include <cstdint>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

TEST(SpeechFeed, HandsOutEveryChunkOfEachProducerInOrderThenEnds)
{
    SpeechFeed feed;
    constexpr int kPerProducer = 2000;
    auto produce = [&feed](std::int16_t producer) {
        for (int i = 0; i < kPerProducer; ++i) {
            // Tags each chunk with its producer and sequence number. The two producers may
            // interleave freely, so the order is checked per producer through next[].
            const std::int16_t sample[2] = { producer, static_cast<std::int16_t>(i) };
            feed.push(sample, i / 100.0);
        }
    };
    std::vector<int> next(2, 0);
    int received = 0;
    std::thread consumer([&] {
        while (auto chunk = feed.waitForInput()) {
            ASSERT_EQ(chunk->samples.size(), 2u);
            const int producer = static_cast<int>(chunk->samples[0]);
            EXPECT_EQ(chunk->samples[1], next[producer]);
            EXPECT_DOUBLE_EQ(chunk->startTime, next[producer] / 100.0);
            ++next[producer];
            ++received;
        }
    });
    std::thread first(produce, std::int16_t(0));
    std::thread second(produce, std::int16_t(1));
    first.join();
    second.join();
    // Closing comes after both producers are done, or their late chunks would be dropped, and
    // before joining the consumer, whose loop ends only once the feed is closed.
    feed.close();
    consumer.join();
    EXPECT_EQ(received, 2 * kPerProducer);
}

TEST(SpeechFeed, DropsEmptyBuffersAndEverythingAfterClose)
{
    SpeechFeed feed;
    const std::int16_t one[1] = { 16383 };
    feed.push({}, 0.0);
    feed.push(one, 1.0);
    feed.close();
    feed.push(one, 2.0);
    auto chunk = feed.waitForInput();
    ASSERT_TRUE(chunk);
    EXPECT_DOUBLE_EQ(chunk->startTime, 1.0);
    EXPECT_FALSE(feed.waitForInput());
    EXPECT_FALSE(feed.pop());
}

TEST(SpeechFeed, FeedHandleOutlivesItsConsumer)
{
    auto feed = std::make_shared<SpeechFeed>();
    FeedHandle handle(feed);
    const std::int16_t samples[3] = { 100, -200, 300 };
    handle.yield(samples, 0.25);
    auto chunk = feed->pop();
    ASSERT_TRUE(chunk);
    EXPECT_EQ(chunk->samples, (std::vector<std::int16_t> { 100, -200, 300 }));
    feed->close();
    feed.reset();
    handle.yield(samples, 0.5); // the queue is still held by the handle; the samples are dropped
}
