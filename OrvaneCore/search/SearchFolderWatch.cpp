#include "search/SearchFolderWatch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <QByteArrayView>
#include <QFile>

namespace
{

// Every change of an entry that can change what search finds, and the folder's own end.
constexpr uint32_t kEvents = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVED_FROM
    | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_EXCL_UNLINK;

// Whether a change of the entry `name` (empty: of the folder itself) can change what search finds: a folder, a
// note or a transcript, never hidden. A recording written into a meeting folder, a summary saved beside its
// transcript, or a note's temporary file before it is renamed into place are no change of the library.
bool matters(uint32_t mask, QByteArrayView name)
{
    if (name.isEmpty() || (mask & IN_ISDIR))
        return !name.startsWith('.');
    return !name.startsWith('.') && (name.endsWith(".blocknote") || name == "transcript.json");
}

} // namespace

SearchFolderWatch::SearchFolderWatch()
    : m_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
{ }

SearchFolderWatch::~SearchFolderWatch()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool SearchFolderWatch::watch(const QString& folder)
{
    if (m_fd < 0)
        return false;
    if (m_watchOf.contains(folder))
        return true;
    const int wd = ::inotify_add_watch(m_fd, QFile::encodeName(folder).constData(), kEvents);
    if (wd < 0)
        return false;
    // The same folder under an older path (it was moved) gets the same descriptor: the new path takes it over.
    if (const auto old = m_folderOf.constFind(wd); old != m_folderOf.cend())
        m_watchOf.remove(*old);
    m_folderOf.insert(wd, folder);
    m_watchOf.insert(folder, wd);
    return true;
}

void SearchFolderWatch::unwatch(const QString& folder)
{
    const auto found = m_watchOf.constFind(folder);
    if (found == m_watchOf.cend())
        return;
    const int wd = *found;
    m_watchOf.erase(found);
    m_folderOf.remove(wd);
    ::inotify_rm_watch(m_fd, wd);
}

void SearchFolderWatch::unwatchAll()
{
    for (auto it = m_folderOf.cbegin(); it != m_folderOf.cend(); ++it)
        ::inotify_rm_watch(m_fd, it.key());
    m_folderOf.clear();
    m_watchOf.clear();
}

SearchFolderWatch::Changes SearchFolderWatch::takeChanges()
{
    Changes changes;
    if (m_fd < 0)
        return changes;
    alignas(inotify_event) char buffer[16384];
    for (;;) {
        const ssize_t length = ::read(m_fd, buffer, sizeof buffer);
        if (length < 0 && errno == EINTR)
            continue;
        if (length <= 0)
            break; // EAGAIN: the queue is empty
        for (ssize_t at = 0; at < length;) {
            inotify_event event;
            std::memcpy(&event, buffer + at, sizeof event);
            at += ssize_t(sizeof(inotify_event) + event.len);
            if (event.mask & IN_Q_OVERFLOW) {
                changes.all = true;
                continue;
            }
            const auto folder = m_folderOf.constFind(event.wd);
            if (folder == m_folderOf.cend())
                continue; // a watch removed since
            const char* name = buffer + at - event.len; // the entry's name, NUL-padded; empty for the folder itself
            if (!matters(
                    event.mask, event.len > 0 ? QByteArrayView(name, qsizetype(std::strlen(name))) : QByteArrayView()))
                continue;
            changes.folders.insert(*folder);
            // The folder went away (or was moved): its watch is gone or no longer means its path.
            if (event.mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) {
                const QString path = *folder;
                if (!(event.mask & IN_IGNORED))
                    ::inotify_rm_watch(m_fd, event.wd);
                m_folderOf.remove(event.wd);
                m_watchOf.remove(path);
                changes.gone.insert(path);
            }
        }
    }
    return changes;
}
