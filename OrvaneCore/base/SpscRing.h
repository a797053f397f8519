#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>

// A bounded single-producer single-consumer ring of trivially copyable values, for handing audio from a
// real-time callback to a consumer thread.
//
// Thread rule: push() and pushZeros() belong to one producer thread, pop() and available() to one consumer
// thread; neither side allocates, locks or waits. The storage is allocated once in the constructor.
template <typename T> class SpscRing
{
    static_assert(std::is_trivially_copyable_v<T>);

public:
    /// A ring that holds at least `minimumCapacity` values (rounded up to a power of two).
    explicit SpscRing(std::size_t minimumCapacity)
    {
        std::size_t capacity = 1;
        while (capacity < minimumCapacity)
            capacity <<= 1;
        m_mask = capacity - 1;
        m_storage = std::make_unique<T[]>(capacity);
    }

    std::size_t capacity() const { return m_mask + 1; }

    /// Copies in as many of `count` values as fit, in whole multiples of `granule` (a frame's channel count);
    /// returns how many were copied. Producer only.
    std::size_t push(const T* values, std::size_t count, std::size_t granule = 1)
    {
        return write(count, granule,
            [&](T* dst, std::size_t offset, std::size_t n) { std::memcpy(dst, values + offset, n * sizeof(T)); });
    }

    /// Like push(), with value-initialised values (silence for a gap in the input). Producer only.
    std::size_t pushZeros(std::size_t count, std::size_t granule = 1)
    {
        return write(count, granule, [](T* dst, std::size_t, std::size_t n) { std::fill_n(dst, n, T {}); });
    }

    /// Room left for push(). Producer only.
    std::size_t freeSpace() const
    {
        return capacity() - (m_head.load(std::memory_order_relaxed) - m_tail.load(std::memory_order_acquire));
    }

    /// Copies the oldest value to `out` without taking it; false when the ring is empty. Consumer only.
    bool peek(T& out) const
    {
        const std::size_t tail = m_tail.load(std::memory_order_relaxed);
        if (m_head.load(std::memory_order_acquire) == tail)
            return false;
        out = m_storage[tail & m_mask];
        return true;
    }

    /// Values waiting to be popped. Consumer only.
    std::size_t available() const
    {
        return m_head.load(std::memory_order_acquire) - m_tail.load(std::memory_order_relaxed);
    }

    /// Copies out up to `count` values, oldest first; returns how many. Consumer only.
    std::size_t pop(T* out, std::size_t count)
    {
        const std::size_t tail = m_tail.load(std::memory_order_relaxed);
        const std::size_t n = std::min(count, m_head.load(std::memory_order_acquire) - tail);
        const std::size_t start = tail & m_mask;
        const std::size_t first = std::min(n, capacity() - start);
        std::memcpy(out, m_storage.get() + start, first * sizeof(T));
        std::memcpy(out + first, m_storage.get(), (n - first) * sizeof(T));
        m_tail.store(tail + n, std::memory_order_release);
        return n;
    }

private:
    template <typename Fill> std::size_t write(std::size_t count, std::size_t granule, Fill&& fill)
    {
        const std::size_t head = m_head.load(std::memory_order_relaxed);
        const std::size_t space = capacity() - (head - m_tail.load(std::memory_order_acquire));
        std::size_t n = std::min(count, space);
        n -= n % std::max<std::size_t>(granule, 1);
        const std::size_t start = head & m_mask;
        const std::size_t first = std::min(n, capacity() - start);
        fill(m_storage.get() + start, 0, first);
        fill(m_storage.get(), first, n - first);
        m_head.store(head + n, std::memory_order_release);
        return n;
    }

    std::unique_ptr<T[]> m_storage;
    std::size_t m_mask = 0;
    // Free-running counters; their difference is the fill level. Apart to keep the two sides' cache lines apart.
    alignas(64) std::atomic<std::size_t> m_head { 0 };
    alignas(64) std::atomic<std::size_t> m_tail { 0 };
};
