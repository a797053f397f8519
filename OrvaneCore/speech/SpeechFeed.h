#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "base/MpscQueue.h"

// The input of one live recognition session: an unbounded queue of 16 kHz mono 16-bit chunks, each with its start
// time in seconds on the stream's timeline.
//
// Thread rule: push() and close() may be called from any thread, also from several at once; they never take a
// lock and never wait (push allocates one chunk). pop() and waitForInput() belong to one consumer thread, the
// session's decoder thread. Chunks come out in the order their push() calls completed.
class SpeechFeed
{
public:
    struct Chunk
    {
        std::vector<std::int16_t> samples;
        double startTime = 0;
    };

    SpeechFeed();
    ~SpeechFeed();
    SpeechFeed(const SpeechFeed&) = delete;
    SpeechFeed& operator=(const SpeechFeed&) = delete;

    /// Queues a copy of the samples; ignored after close() or when empty.
    void push(std::span<const std::int16_t> samples, double startTime);
    /// Queues the samples themselves, without a copy; ignored after close() or when empty.
    void pushOwned(std::vector<std::int16_t>&& samples, double startTime);
    /// Ends the input: chunks already pushed are still handed out, later pushes are dropped.
    void close();
    bool isClosed() const { return m_closed.load(std::memory_order_acquire); }

    /// Consumer: the oldest chunk, if one is ready.
    std::optional<Chunk> pop();
    /// Consumer: waits until a chunk is ready (returns it) or the feed is closed and drained (returns nothing).
    std::optional<Chunk> waitForInput();

private:
    void signal();

    MpscQueue<Chunk> m_queue;
    std::atomic<bool> m_closed { false };
    std::atomic<std::uint32_t> m_signal { 0 };
};

// What a live pipeline holds to feed its stream's recogniser: a handle on the session's feed that stays valid
// after the recogniser is gone (its samples are then dropped).
//
// Thread rule: yield() may be called from any thread and never blocks.
class FeedHandle
{
public:
    explicit FeedHandle(std::shared_ptr<SpeechFeed> feed)
        : m_feed(std::move(feed))
    { }

    /// Hands one buffer of 16 kHz mono 16-bit samples, starting at `startTime` seconds, to the recogniser.
    void yield(std::span<const std::int16_t> samples, double startTime) const { m_feed->push(samples, startTime); }
    /// The same for samples it may keep, without a copy.
    void yieldOwned(std::vector<std::int16_t>&& samples, double startTime) const
    {
        m_feed->pushOwned(std::move(samples), startTime);
    }

private:
    std::shared_ptr<SpeechFeed> m_feed;
};

/// The recogniser's 16-bit samples of float samples: each limited to [-1, 1], times 32767 and cut toward zero
/// (1.5 and 1 give 32767, 0.5 gives 16383, -2 gives -32767); NaN gives 0.
std::vector<std::int16_t> recognizerPcm(std::span<const float> samples);
