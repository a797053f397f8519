#include "detail/TurnLock.h"

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Wait.h"

namespace
{

using speech::detail::TurnLock;
using namespace std::chrono_literals;

// While the lock is held, callers of every urgency line up; once it comes free they go in by urgency, and equals in
// the order they asked: the stopped press's decoding, then the live streams, the set-up last.
TEST(TurnLock, TheMostUrgentWaiterGoesNextAndEqualsGoInTheOrderTheyAsked)
{
    TurnLock lock;
    std::optional<TurnLock::Held> holder(lock.acquire(TurnLock::Urgency::live));
    std::mutex orderLock;
    std::vector<std::string> order;
    std::vector<std::thread> waiters;
    const auto ask = [&](TurnLock::Urgency urgency, std::string name) {
        const std::size_t before = lock.waiting();
        waiters.emplace_back([&, urgency, name] {
            const TurnLock::Held held = lock.acquire(urgency);
            const std::lock_guard guard(orderLock);
            order.push_back(name);
        });
        ASSERT_TRUE(testsupport::waitUntil([&] { return lock.waiting() == before + 1; }, 5s));
    };
    ask(TurnLock::Urgency::setUp, "set-up");
    ask(TurnLock::Urgency::live, "meeting microphone");
    ask(TurnLock::Urgency::finishing, "stopped press");
    ask(TurnLock::Urgency::live, "meeting remote");
    holder.reset();
    for (std::thread& waiter : waiters)
        waiter.join();
    EXPECT_EQ(order, (std::vector<std::string> { "stopped press", "meeting microphone", "meeting remote", "set-up" }));
    EXPECT_EQ(lock.waiting(), 0u);
}

} // namespace
