#include "speech/SpeechFeed.h"

#include <algorithm>
#include <cmath>

SpeechFeed::SpeechFeed()
    : m_head(&m_stub)
    , m_tail(&m_stub)
{ }

SpeechFeed::~SpeechFeed()
{
    // No producer can be left once the last owner lets go, so draining frees every node.
    while (Node* node = dequeue())
        delete node;
}

void SpeechFeed::push(std::span<const std::int16_t> samples, double startTime)
{
    pushOwned(std::vector<std::int16_t>(samples.begin(), samples.end()), startTime);
}

void SpeechFeed::pushOwned(std::vector<std::int16_t>&& samples, double startTime)
{
    if (samples.empty() || isClosed())
        return;
    auto* node = new Node;
    node->chunk.samples = std::move(samples);
    node->chunk.startTime = startTime;
    enqueue(node);
    signal();
}

void SpeechFeed::close()
{
    m_closed.store(true, std::memory_order_release);
    signal();
}

void SpeechFeed::enqueue(Node* node)
{
    node->next.store(nullptr, std::memory_order_relaxed);
    Node* previous = m_head.exchange(node, std::memory_order_acq_rel);
    previous->next.store(node, std::memory_order_release);
}

SpeechFeed::Node* SpeechFeed::dequeue()
{
    Node* tail = m_tail;
    Node* next = tail->next.load(std::memory_order_acquire);
    if (tail == &m_stub) {
        if (!next)
            return nullptr;
        m_tail = next;
        tail = next;
        next = next->next.load(std::memory_order_acquire);
    }
    if (next) {
        m_tail = next;
        return tail;
    }
    // tail is the last linked node; unless a producer is between its swap and its link, re-insert the stub
    // behind it so tail can be handed out.
    if (tail != m_head.load(std::memory_order_acquire))
        return nullptr;
    enqueue(&m_stub);
    next = tail->next.load(std::memory_order_acquire);
    if (next) {
        m_tail = next;
        return tail;
    }
    return nullptr;
}

void SpeechFeed::signal()
{
    m_signal.fetch_add(1, std::memory_order_release);
    m_signal.notify_one();
}

std::optional<SpeechFeed::Chunk> SpeechFeed::pop()
{
    Node* node = dequeue();
    if (!node)
        return std::nullopt;
    std::optional<Chunk> chunk(std::move(node->chunk));
    delete node;
    return chunk;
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
            if (m_head.load(std::memory_order_acquire) == m_tail && m_tail->next.load() == nullptr)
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
