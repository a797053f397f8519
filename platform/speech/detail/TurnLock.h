#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace speech::detail
{

// A lock that lets its waiters in by urgency: when it comes free, the most urgent of those waiting goes next, and
// among equally urgent ones the first that asked. The shared language model is held this way: a stopped
// push-to-talk press, whose user waits for its words, decodes before the live streams take their next turn, and a
// decoder being set up (which holds the model for a long while) waits until nobody else asks for it.
//
// Thread rule: any thread; a Held is released on the thread that acquired it.
class TurnLock
{
public:
    enum class Urgency {
        setUp, // a decoder that nobody waits for yet
        live, // a stream decoded as it is heard
        finishing, // a stream whose input has ended: someone waits for its last words
    };

    // The lock while it lives; an empty one (default-made) holds nothing.
    class Held
    {
    public:
        Held() = default;
        explicit Held(TurnLock* lock)
            : m_lock(lock)
        { }
        Held(Held&& other) noexcept
            : m_lock(other.m_lock)
        {
            other.m_lock = nullptr;
        }
        Held& operator=(Held&&) = delete;
        Held(const Held&) = delete;
        ~Held()
        {
            if (m_lock)
                m_lock->release();
        }

    private:
        TurnLock* m_lock = nullptr;
    };

    /// Waits for this caller's turn and holds the lock.
    [[nodiscard]] Held acquire(Urgency urgency);
    /// How many callers wait for their turn now.
    std::size_t waiting();

private:
    static constexpr std::size_t kLevels = 3;

    void release();

    std::mutex m_mutex;
    std::condition_variable m_turn;
    bool m_held = false;
    // Per urgency: the tickets handed out and the next ticket to go in, so equals go in the order they asked.
    std::array<std::uint64_t, kLevels> m_issued {};
    std::array<std::uint64_t, kLevels> m_serving {};
};

} // namespace speech::detail
