#pragma once

#include <functional>
#include <future>

#include <QMetaObject>
#include <QObject>

namespace testsupport
{

/// Runs `job` on `context`'s thread and waits for it to end. A queued call and a standard future stand in for a
/// blocking queued call, whose wake-up ThreadSanitizer cannot see: the caller would then seem to race with the job.
/// The caller's thread must not be `context`'s.
inline void runOn(QObject* context, std::function<void()> job)
{
    std::promise<void> done;
    std::future<void> finished = done.get_future();
    QMetaObject::invokeMethod(
        context,
        [&job, &done] {
            job();
            done.set_value();
        },
        Qt::QueuedConnection);
    finished.wait();
}

} // namespace testsupport
