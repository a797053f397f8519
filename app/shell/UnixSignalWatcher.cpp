/*
 * Carries Unix signals out of the handler and into the event loop through a pipe: the handler
 * writes one byte per signal, and the notifier on the read end makes readSignals emit received for
 * each byte.
 */
#include "shell/UnixSignalWatcher.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace
{
// The write end for the handler; set before the handlers are installed and cleared after they are removed.
std::atomic<int> s_writeEnd { -1 };

extern "C" void writeSignalNumber(int signalNumber)
{
    // The handler can interrupt code that is about to look at errno, and write may overwrite it,
    // so the value is put back at the end.
    const int savedErrno = errno;
    const int fd = s_writeEnd.load(std::memory_order_relaxed);
    if (fd >= 0) {
        const unsigned char byte = static_cast<unsigned char>(signalNumber);
        [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);
    }
    errno = savedErrno;
}
} // namespace

UnixSignalWatcher::UnixSignalWatcher(std::initializer_list<int> signalNumbers, QObject* parent)
    : QObject(parent)
    , m_signals(signalNumbers)
{
    int fds[2];
    // Without a pipe no handler is installed, and the signals keep the action they had.
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    m_readEnd = UniqueFd(fds[0]);
    m_writeEnd = UniqueFd(fds[1]);
    s_writeEnd.store(m_writeEnd.get());
    m_notifier = new QSocketNotifier(m_readEnd.get(), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &UnixSignalWatcher::readSignals);
    for (int signalNumber : m_signals) {
        struct sigaction action
        { };
        action.sa_handler = writeSignalNumber;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction(signalNumber, &action, nullptr);
    }
}

UnixSignalWatcher::~UnixSignalWatcher()
{
    for (int signalNumber : m_signals)
        ::signal(signalNumber, SIG_DFL);
    s_writeEnd.store(-1);
}

void UnixSignalWatcher::readSignals()
{
    unsigned char numbers[16];
    ssize_t count;
    // Drains the pipe. The read end is non-blocking, so an empty pipe ends the loop instead of
    // stalling the GUI thread.
    while ((count = ::read(m_readEnd.get(), numbers, sizeof numbers)) > 0) {
        for (ssize_t i = 0; i < count; ++i)
            emit received(numbers[i]);
    }
}
