#include "detail/CaptureDrain.h"

#include <algorithm>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "base/Logging.h"

namespace audio::detail
{

namespace
{

// Overflows the drain thread has not reached yet; past this many, the last one stays open and grows.
constexpr std::size_t kLossNotes = 64;
// Zeros put back for a long loss go out in buffers of at most a second.
constexpr double kLongestSilenceSeconds = 1.0;

} // namespace

CaptureDrain::CaptureDrain(AudioFormat format, std::size_t ringSamples, std::function<void()> ready)
    : m_format(format)
    , m_ready(std::move(ready))
    , m_ring(ringSamples)
    , m_losses(kLossNotes)
    , m_fd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
{
    if (m_fd < 0)
        qFatal("eventfd failed");
}

CaptureDrain::~CaptureDrain()
{
    stop();
    ::close(m_fd);
}

void CaptureDrain::start()
{
    if (m_thread.joinable())
        return;
    m_stopping.store(false, std::memory_order_relaxed);
    m_thread = std::thread([this] { run(); });
}

void CaptureDrain::stop()
{
    if (m_thread.joinable()) {
        m_stopping.store(true, std::memory_order_release);
        wake();
        m_thread.join();
    }
    // The producer is quiet: what is left is taken on this thread, and a loss still open ends here (once the
    // first pass has made room for its note).
    drainAvailable();
    if (m_pendingLoss.samples > 0 && m_losses.push(&m_pendingLoss, 1) == 1)
        m_pendingLoss = {};
    drainAvailable();
}

void CaptureDrain::wake() noexcept
{
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(m_fd, &one, sizeof one);
}

void CaptureDrain::setHeld(bool held)
{
    m_held.store(held, std::memory_order_release);
    wake();
}

// Producer: a loss is noted once the ring has room again, before anything behind it goes in; so the consumer,
// which sees the samples behind a note only after the note, always knows where the zeros go.
template <typename Push> void CaptureDrain::produceWith(std::size_t count, Push&& push)
{
    const std::size_t channels = std::size_t(m_format.channels);
    count -= count % channels;
    if (count == 0)
        return;
    if (m_pendingLoss.samples > 0) {
        if (m_ring.freeSpace() < channels || m_losses.push(&m_pendingLoss, 1) == 0) {
            m_pendingLoss.samples += count;
            m_samplesLost.fetch_add(std::int64_t(count), std::memory_order_relaxed);
            return;
        }
        m_pendingLoss = {};
    }
    const std::size_t pushed = push(count, channels);
    m_produced += pushed;
    if (pushed < count) {
        m_pendingLoss = { m_produced, count - pushed };
        m_samplesLost.fetch_add(std::int64_t(count - pushed), std::memory_order_relaxed);
    }
}

void CaptureDrain::produce(const float* samples, std::size_t count)
{
    produceWith(count, [&](std::size_t n, std::size_t channels) { return m_ring.push(samples, n, channels); });
}

void CaptureDrain::produceSilence(std::size_t count)
{
    produceWith(count, [&](std::size_t n, std::size_t channels) { return m_ring.pushZeros(n, channels); });
}

void CaptureDrain::run()
{
    pollfd fd { m_fd, POLLIN, 0 };
    for (;;) {
        ::poll(&fd, 1, -1);
        std::uint64_t count = 0;
        [[maybe_unused]] const ssize_t n = ::read(m_fd, &count, sizeof count);
        if (m_stopping.load(std::memory_order_acquire))
            return;
        if (!m_held.load(std::memory_order_acquire))
            drainAvailable();
    }
}

// Consumer: the fill level is read before the notes (see produceWith()).
void CaptureDrain::drainAvailable()
{
    const std::size_t channels = std::size_t(m_format.channels);
    for (;;) {
        std::size_t take = m_ring.available();
        Loss loss;
        const bool hasLoss = m_losses.peek(loss);
        if (hasLoss)
            take = std::min<std::size_t>(take, std::size_t(loss.position - m_consumed));
        take -= take % channels;
        if (take > 0) {
            QList<float> samples(static_cast<qsizetype>(take));
            m_ring.pop(samples.data(), take);
            m_consumed += take;
            queue(AudioBuffer(m_format, std::move(samples)));
        }
        if (!hasLoss || m_consumed != loss.position) {
            if (take == 0)
                return;
            continue;
        }
        m_losses.pop(&loss, 1);
        const double rate = m_format.sampleRate;
        const qint64 frames = qint64(loss.samples / channels);
        qCWarning(lcAudio,
            "Capture overflow: %lld frames (%.0f ms) lost while the capture fell behind; silence put "
            "in their place",
            static_cast<long long>(frames), 1000.0 * double(frames) / rate);
        const auto longest = std::max<std::uint64_t>(std::uint64_t(kLongestSilenceSeconds * rate) * channels, channels);
        for (std::uint64_t left = loss.samples; left > 0;) {
            const std::uint64_t n = std::min(left, longest);
            queue(AudioBuffer(m_format, QList<float>(qsizetype(n), 0.0f)));
            left -= n;
        }
    }
}

void CaptureDrain::queue(AudioBuffer buffer)
{
    bool wasEmpty = false;
    {
        std::lock_guard lock(m_queueMutex);
        wasEmpty = m_queue.empty();
        m_queue.push_back(std::move(buffer));
    }
    if (wasEmpty && m_ready)
        m_ready();
}

std::vector<AudioBuffer> CaptureDrain::takeBuffers()
{
    std::vector<AudioBuffer> taken;
    std::lock_guard lock(m_queueMutex);
    taken.swap(m_queue);
    return taken;
}

} // namespace audio::detail
