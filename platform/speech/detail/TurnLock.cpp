/*
 * Hands one lock to competing threads by urgency, then by order of asking. acquire() draws a
 * ticket at its level and sleeps until its turn; release() clears the flag and wakes everyone, so
 * the waiters themselves work out who goes next.
 */
#include "TurnLock.h"

namespace speech::detail
{

TurnLock::Held TurnLock::acquire(Urgency urgency)
{
    const auto level = static_cast<std::size_t>(urgency);
    std::unique_lock lock(m_mutex);
    const std::uint64_t ticket = m_issued[level]++;
    m_turn.wait(lock, [this, level, ticket] {
        if (m_held || m_serving[level] != ticket)
            return false;
        for (std::size_t above = level + 1; above < kLevels; ++above) {
            if (m_issued[above] != m_serving[above])
                return false; // someone more urgent waits
        }
        return true;
    });
    // Advanced on entry rather than on release, so issued minus serving counts waiters alone,
    // without the holder.
    ++m_serving[level];
    m_held = true;
    return Held(this);
}

std::size_t TurnLock::waiting()
{
    const std::lock_guard lock(m_mutex);
    std::size_t count = 0;
    for (std::size_t level = 0; level < kLevels; ++level)
        count += m_issued[level] - m_serving[level];
    return count;
}

void TurnLock::release()
{
    {
        const std::lock_guard lock(m_mutex);
        m_held = false;
    }
    // Every waiter looks whether it is next: there are a few at most.
    m_turn.notify_all();
}

} // namespace speech::detail
