/*
 * Counts wakes in an eventfd and empties the count on the owner's thread before it emits woken().
 */
#include "detail/Wakeup.h"

#include <cstdint>

#include <sys/eventfd.h>
#include <unistd.h>

#include <QSocketNotifier>

namespace audio::detail
{

Wakeup::Wakeup(QObject* parent)
    : QObject(parent)
    , m_fd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
{
    if (m_fd < 0)
        qFatal("eventfd failed");
    m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] {
        // The read sets the counter back to 0; left unread, it would keep the notifier firing.
        // Three wakes before it give a count of 3 and one signal.
        std::uint64_t count = 0;
        [[maybe_unused]] const ssize_t n = ::read(m_fd, &count, sizeof count);
        emit woken();
    });
}

Wakeup::~Wakeup()
{
    delete m_notifier;
    ::close(m_fd);
}

void Wakeup::wake() noexcept
{
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(m_fd, &one, sizeof one);
}

} // namespace audio::detail
