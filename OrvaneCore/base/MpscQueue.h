#pragma once

#include <atomic>
#include <optional>
#include <utility>

// An unbounded first-in first-out queue for many producers and one consumer, without locks (a linked list whose
// producers swap themselves in at the head while the consumer walks from the tail). Values come out in the order
// their push() calls swapped in; a push that has swapped in but not yet linked its node holds back the values
// pushed after it until it links, a few instructions later.
//
// Thread rule: push() may be called from any thread, also from several at once; it never takes a lock and never
// waits, and allocates exactly one node. tryPop() and idle() belong to one consumer thread at a time. The queue is
// destroyed when no producer can push any more; what it still holds is destroyed with it.
template <typename T> class MpscQueue
{
public:
    MpscQueue()
        : m_head(new Node)
        , m_tail(m_head.load(std::memory_order_relaxed))
    { }
    ~MpscQueue()
    {
        while (Node* node = m_tail) {
            m_tail = node->next.load(std::memory_order_acquire);
            delete node;
        }
    }
    MpscQueue(const MpscQueue&) = delete;
    MpscQueue& operator=(const MpscQueue&) = delete;

    /// Producer: queues the value. Any thread.
    void push(T value)
    {
        auto* node = new Node;
        node->value.emplace(std::move(value));
        Node* previous = m_head.exchange(node, std::memory_order_acq_rel);
        previous->next.store(node, std::memory_order_release);
    }

    /// Consumer: the oldest value, if one is linked.
    std::optional<T> tryPop()
    {
        Node* next = m_tail->next.load(std::memory_order_acquire);
        if (!next)
            return std::nullopt;
        // `next` becomes the new stub: its value moves out and the old stub is freed.
        std::optional<T> value(std::move(next->value));
        next->value.reset();
        delete m_tail;
        m_tail = next;
        return value;
    }

    /// Consumer: true when nothing is queued and no push is under way (none has swapped in without linking).
    bool idle() const
    {
        return m_head.load(std::memory_order_acquire) == m_tail
            && m_tail->next.load(std::memory_order_acquire) == nullptr;
    }

private:
    struct Node
    {
        std::atomic<Node*> next { nullptr };
        std::optional<T> value;
    };

    std::atomic<Node*> m_head;
    Node* m_tail;
};
