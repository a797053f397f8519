/*
 * Turns a proc-style directory tree into a list of process ids and binary names for one user. The
 * scan walks the root's numeric entries, drops those whose status text gives another real uid or
 * none, and only then looks for a name, so other users' links and command lines are not read. File
 * reads go through one bounded helper that reports failure as empty data, which lets a process
 * vanish mid-scan without stopping the walk. A shared instance with the default root and uid
 * serves the rest of the program.
 */
#include "audio/detail/ProcProcessLister.h"

#include <cerrno>
#include <climits>
#include <limits>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <QFile>

namespace audio::detail
{

namespace
{

bool isProcessId(const char* name)
{
    if (!*name)
        return false;
    for (const char* c = name; *c; ++c) {
        if (*c < '0' || *c > '9')
            return false;
    }
    return true;
}

// At most `limit` bytes of a file; empty when it cannot be read (the process has ended, or it is not ours).
QByteArray readSome(const QByteArray& path, qint64 limit)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    QByteArray data(limit, Qt::Uninitialized);
    qint64 filled = 0;
    // One read may return fewer bytes than asked, so reading goes on until the limit, end of file
    // or an error; an interrupted call is retried, and bytes read before an error are kept.
    while (filled < limit) {
        const ssize_t got = ::read(fd, data.data() + filled, size_t(limit - filled));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        filled += got;
    }
    ::close(fd);
    data.truncate(filled);
    return data;
}

QString fileName(const QByteArray& path)
{
    const qsizetype slash = path.lastIndexOf('/');
    return QFile::decodeName(slash < 0 ? path : path.mid(slash + 1));
}

} // namespace

ProcProcessLister::ProcProcessLister(QByteArray procRoot, std::optional<uid_t> uid)
    : m_root(std::move(procRoot))
    , m_uid(uid.value_or(::getuid()))
{ }

std::optional<uid_t> ProcProcessLister::realUid(const QByteArray& status)
{
    // "Uid:" then the real, effective, saved and file-system uids, separated by tabs.
    qsizetype line = 0;
    if (!status.startsWith("Uid:")) {
        line = status.indexOf("\nUid:");
        if (line < 0)
            return std::nullopt;
        ++line;
    }
    // Skips the four characters of "Uid:". For "Name:\tcat\nUid:\t1000\t1000" the newline is at 9,
    // the line starts at 10, and the digits run from 15 up to 19, giving 1000. With no digits the
    // conversion fails and the result is none.
    qsizetype first = line + 4;
    while (first < status.size() && (status[first] == '\t' || status[first] == ' '))
        ++first;
    qsizetype end = first;
    while (end < status.size() && status[end] >= '0' && status[end] <= '9')
        ++end;
    bool ok = false;
    const qulonglong uid = status.mid(first, end - first).toULongLong(&ok);
    if (!ok || uid > std::numeric_limits<uid_t>::max())
        return std::nullopt;
    return uid_t(uid);
}

QList<RunningProcess> ProcProcessLister::runningProcesses() const
{
    QList<RunningProcess> processes;
    DIR* folder = ::opendir(m_root.constData());
    if (!folder)
        return processes;
    while (processes.size() < kMaxProcesses) {
        const dirent* entry = ::readdir(folder);
        if (!entry)
            break;
        if (!isProcessId(entry->d_name))
            continue;
        bool ok = false;
        const qint64 pid = QByteArray(entry->d_name).toLongLong(&ok);
        if (!ok || pid <= 0)
            continue;
        const QByteArray processFolder(m_root + '/' + entry->d_name);
        // An empty optional never equals a uid, so an unreadable status is skipped here too.
        if (realUid(readSome(processFolder + "/status", kMaxStatus)) != m_uid)
            continue;
        QString binary = binaryOf(processFolder);
        if (!binary.isEmpty())
            processes.append({ pid, std::move(binary) });
    }
    ::closedir(folder);
    return processes;
}

QString ProcProcessLister::binaryOf(const QByteArray& processFolder) const
{
    char target[PATH_MAX];
    const ssize_t length = ::readlink(QByteArray(processFolder + "/exe").constData(), target, sizeof target);
    if (length > 0) {
        // readlink() writes no terminating NUL, so the returned length must bound the path.
        QByteArray path(target, length);
        // A program replaced on disk while it runs (an update) is still that program.
        constexpr QByteArrayView kDeleted(" (deleted)");
        if (path.endsWith(kDeleted))
            path.chop(kDeleted.size());
        if (!path.isEmpty())
            return fileName(path);
    }
    // The first word of the command line ends at its first NUL.
    const QByteArray commandLine = readSome(processFolder + "/cmdline", kMaxCommandLine);
    // "/usr/bin/python3\0script.py\0" yields "python3".
    const qsizetype end = commandLine.indexOf('\0');
    const QByteArray first = end < 0 ? commandLine : commandLine.first(end);
    if (!first.isEmpty())
        return fileName(first);
    // Trimming removes the newline that ends comm; if this is empty as well, the caller leaves the
    // process out.
    return QFile::decodeName(readSome(processFolder + "/comm", 64).trimmed());
}

} // namespace audio::detail

const ProcessLister& ProcessLister::system()
{
    // Built on first call, with thread-safe initialisation, and shared by all callers.
    static const audio::detail::ProcProcessLister lister;
    return lister;
}
