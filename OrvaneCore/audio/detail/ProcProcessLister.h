#pragma once

#include <optional>

#include <sys/types.h>

#include <QByteArray>
#include <QString>

#include "audio/MeetingAppDetector.h"

// The user's own processes, read from /proc: every numeric entry is one process, and it is the user's when the
// real uid on the "Uid:" line of its status is ours (on a shared machine another session's meeting application
// is not this user's meeting). A process's binary is the file name its /proc/<pid>/exe link points to; where
// that link cannot be read (a process in a sandbox of its own) it is the file name of the first word of its
// command line, and for a process with an empty command line its comm. A process that ends while it is read,
// or whose status cannot be read, is left out.
//
// The work of one scan is bounded: at most kMaxProcesses entries are read, and of each entry at most
// kMaxStatus bytes of the status, a path's length of the link and kMaxCommandLine bytes of the command line.
//
// Thread rule: runningProcesses() may be called from any thread; the lister holds no state beyond its root.
namespace audio::detail
{

class ProcProcessLister final : public ProcessLister
{
public:
    static constexpr int kMaxProcesses = 65536;
    static constexpr qint64 kMaxCommandLine = 4096;
    static constexpr qint64 kMaxStatus = 4096;

    /// Reads the processes of user `uid` (this process's real uid when none) under `procRoot` (tests give a
    /// folder laid out the same way).
    explicit ProcProcessLister(QByteArray procRoot = QByteArrayLiteral("/proc"), std::optional<uid_t> uid = {});

    QList<RunningProcess> runningProcesses() const override;

    /// The real uid on the "Uid:" line of a /proc/<pid>/status text; none when there is no such line.
    static std::optional<uid_t> realUid(const QByteArray& status);

private:
    QString binaryOf(const QByteArray& processFolder) const;

    QByteArray m_root;
    uid_t m_uid;
};

} // namespace audio::detail
