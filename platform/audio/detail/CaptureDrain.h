#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "audio/AudioBuffer.h"
#include "base/SpscRing.h"

// Carries one capture's float samples from the sound server's main-loop thread to the capture's owner.
//
// The producer (the read callback) copies samples into a bounded ring and writes an eventfd; it never allocates,
// locks or waits. A drain thread of its own, which waits on nothing but that eventfd, empties the ring into
// buffers and queues them for the owner, whom it tells through `ready`; that queue has no bound, so an owner
// that stalls loses nothing (it only catches up later). Should the drain thread itself fall a whole ring behind,
// what does not fit is lost: the producer notes where and how much (one note for each overflow), and the drain
// thread puts as many zero samples in its place and logs the overflow with its length, so the stream keeps the
// length of the time it covers.
//
// Thread rule: produce(), produceSilence() and wake() belong to the producer, which is the main-loop thread while
// the stream is connected and the owner once it is released under the main-loop lock; start(), stop(),
// takeBuffers() and setHeld() belong to the owner. `ready` is called on the drain thread.
namespace audio::detail
{

class CaptureDrain
{
public:
    CaptureDrain(AudioFormat format, std::size_t ringSamples, std::function<void()> ready);
    ~CaptureDrain();
    CaptureDrain(const CaptureDrain&) = delete;
    CaptureDrain& operator=(const CaptureDrain&) = delete;

    /// Starts the drain thread (again after stop()).
    void start();
    /// Ends the drain thread and turns everything still held into buffers for takeBuffers(). The producer must
    /// be quiet by then (its stream released under the main-loop lock).
    void stop();

    /// Copies `count` interleaved samples in, or notes their loss. Producer only; never blocks or allocates.
    void produce(const float* samples, std::size_t count);
    /// As produce(), with zeros (a hole in the server's buffer). Producer only.
    void produceSilence(std::size_t count);
    /// Asks the drain thread to run. Any thread; never blocks.
    void wake() noexcept;

    /// The buffers made since the last call, oldest first. Owner only.
    std::vector<AudioBuffer> takeBuffers();
    /// Samples lost to overflows so far (each put back as zeros).
    std::int64_t samplesLost() const { return m_samplesLost.load(std::memory_order_relaxed); }

    /// Test seam: while held, the drain thread takes nothing from the ring, as if the machine starved it.
    void setHeld(bool held);

private:
    // Where the producer lost samples: `samples` values after the first `position` values it delivered.
    struct Loss
    {
        std::uint64_t position = 0;
        std::uint64_t samples = 0;
    };

    template <typename Push> void produceWith(std::size_t count, Push&& push);
    void run();
    void drainAvailable();
    void queue(AudioBuffer buffer);

    const AudioFormat m_format;
    const std::function<void()> m_ready;
    SpscRing<float> m_ring;
    SpscRing<Loss> m_losses;
    int m_fd = -1;
    std::thread m_thread;
    std::atomic<bool> m_stopping { false };
    std::atomic<bool> m_held { false };
    std::atomic<std::int64_t> m_samplesLost { 0 };
    // Producer only.
    std::uint64_t m_produced = 0;
    Loss m_pendingLoss;
    // Consumer only (the drain thread, or the owner after stop()).
    std::uint64_t m_consumed = 0;
    // The hand-off to the owner; held only to append or to swap.
    std::mutex m_queueMutex;
    std::vector<AudioBuffer> m_queue;
};

} // namespace audio::detail
