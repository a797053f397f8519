#include "speech/SpeechFeed.h"

#include <algorithm>
#include <cmath>

// No producer can be left once the last owner lets go, so the queue frees every chunk left.
SpeechFeed::SpeechFeed() = default;
SpeechFeed::~SpeechFeed() = default;

void SpeechFeed::push(std::span<const std::int16_t> samples, double startTime)
{
    pushOwned(std::vector<std::int16_t>(samples.begin(), samples.end()), startTime);
}

void SpeechFeed::pushOwned(std::vector<std::int16_t>&& samples, double startTime)
{
    if (samples.empty() || isClosed())
        return;
    m_queue.push(Chunk { std::move(samples), startTime });
    signal();
}

void SpeechFeed::close()
{
    m_closed.store(true, std::memory_order_release);
    signal();
}

void SpeechFeed::signal()
{
    m_signal.fetch_add(1, std::memory_order_release);
    m_signal.notify_one();
}

std::optional<SpeechFeed::Chunk> SpeechFeed::pop()
{
    return m_queue.tryPop();
}

std::optional<SpeechFeed::Chunk> SpeechFeed::waitForInput()
{
    for (;;) {
        // Read the signal count before looking, so a push that lands after the look wakes the wait below.
        const std::uint32_t seen = m_signal.load(std::memory_order_acquire);
        if (auto chunk = pop())
            return chunk;
        if (isClosed()) {
            // A producer may be between its swap and its link; its signal has not come yet, so wait for it
            // only when the list still shows it in flight.
            if (m_queue.idle())
                return std::nullopt;
        }
        m_signal.wait(seen, std::memory_order_acquire);
    }
}

std::vector<std::int16_t> recognizerPcm(std::span<const float> samples)
{
    std::vector<std::int16_t> pcm(samples.size());
    std::transform(samples.begin(), samples.end(), pcm.begin(), [](float sample) -> std::int16_t {
        // Converting NaN to an integer is undefined; clamp() would pass it through.
        if (std::isnan(sample))
            return 0;
        return static_cast<std::int16_t>(std::clamp(sample, -1.0f, 1.0f) * 32767.0f);
    });
    return pcm;
}
