#pragma once

#include <chrono>
#include <fcntl.h>
#include <functional>
#include <future>
#include <thread>
#include <unistd.h>

#include <sys/stat.h>

#include <QFile>
#include <QString>

// What another program or a copied folder can leave where a data file is expected, for the tests of the readers
// and writers of such files.
namespace testsupport
{

enum class HostileFile {
    Fifo, ///< a pipe with no writer: a plain open waits for one for good
    LinkToZero, ///< a link to /dev/zero: a plain read never ends
    LinkOutside, ///< a link to a file of the user elsewhere, which a write must leave alone
    Huge, ///< a sparse file larger than any real one
};

inline const char* hostileName(HostileFile kind)
{
    switch (kind) {
    case HostileFile::Fifo:
        return "fifo";
    case HostileFile::LinkToZero:
        return "linkToZero";
    case HostileFile::LinkOutside:
        return "linkOutside";
    case HostileFile::Huge:
        return "huge";
    }
    return "";
}

/// Puts `kind` at `path`: the link of LinkOutside leads to `outside`; Huge is `hugeBytes` long and takes no disk.
/// Returns whether it was made.
inline bool makeHostileFile(HostileFile kind, const QString& path, const QString& outside, qint64 hugeBytes)
{
    const QByteArray native = QFile::encodeName(path);
    switch (kind) {
    case HostileFile::Fifo:
        return ::mkfifo(native.constData(), 0600) == 0;
    case HostileFile::LinkToZero:
        return QFile::link(QStringLiteral("/dev/zero"), path);
    case HostileFile::LinkOutside:
        return QFile::link(outside, path);
    case HostileFile::Huge: {
        const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        const bool made = fd >= 0 && ::ftruncate(fd, off_t(hugeBytes)) == 0;
        if (fd >= 0)
            ::close(fd);
        return made;
    }
    }
    return false;
}

/// Runs `step` on a thread of its own and returns whether it ended within `timeout`, so that code which would
/// wait on a pipe fails the test instead of hanging it. A step still waiting to open the pipe at `fifo` (when
/// given) is then released by a writer that comes and goes; a step that still runs is left to itself.
inline bool finishesWithin(const std::function<void()>& step, const QString& fifo = {},
    std::chrono::milliseconds timeout = std::chrono::seconds(5))
{
    std::packaged_task<void()> task(step);
    std::future<void> done = task.get_future();
    std::thread worker(std::move(task));
    if (done.wait_for(timeout) == std::future_status::ready) {
        worker.join();
        return true;
    }
    if (!fifo.isEmpty()) {
        const int writer = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer >= 0)
            ::close(writer);
    }
    if (done.wait_for(timeout) == std::future_status::ready)
        worker.join();
    else
        worker.detach(); // it cannot be stopped; the failed test still reports
    return false;
}

} // namespace testsupport
