#pragma once

#include <QByteArray>
#include <QString>

#include "audio/MeetingAppDetector.h"

// The process list of this machine, read from /proc: every numeric entry is one process. A process's binary is
// the file name its /proc/<pid>/exe link points to; where that link cannot be read (another user's process, or
// one in a sandbox of its own) it is the file name of the first word of its command line, and for a process
// with an empty command line (a kernel thread) its comm. A process that ends while it is read is left out.
//
// The work of one scan is bounded: at most kMaxProcesses entries are read, and of each entry at most a path's
// length of the link and kMaxCommandLine bytes of the command line.
//
// Thread rule: runningProcesses() may be called from any thread; the lister holds no state beyond its root.
namespace orvane::audio::detail
{

class ProcProcessLister final : public ProcessLister
{
public:
    static constexpr int kMaxProcesses = 65536;
    static constexpr qint64 kMaxCommandLine = 4096;

    /// Reads the process folders under `procRoot` (tests give a folder laid out the same way).
    explicit ProcProcessLister(QByteArray procRoot = QByteArrayLiteral("/proc"));

    QList<RunningProcess> runningProcesses() const override;

private:
    QString binaryOf(const QByteArray& processFolder) const;

    QByteArray m_root;
};

} // namespace orvane::audio::detail
