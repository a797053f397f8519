#pragma once

#include <QHash>
#include <QSet>
#include <QString>

// The folders search reads, watched through inotify, so that a search learns what changed on disk without looking
// at every file. The kernel queues a folder's change the moment it happens (a file written, touched, created,
// deleted or moved in or out of it); takeChanges() reads the queue without waiting. So a search that takes the
// changes first sees every change made before it began.
//
// What it cannot watch (inotify missing, the limit of watches reached, a folder that cannot be opened) it says so,
// and the caller checks that folder some other way.
//
// Thread rule: not locked; one thread at a time (the search engine's jobs, which its thread pool runs one after
// another).
class SearchFolderWatch
{
public:
    SearchFolderWatch();
    ~SearchFolderWatch();
    SearchFolderWatch(const SearchFolderWatch&) = delete;
    SearchFolderWatch& operator=(const SearchFolderWatch&) = delete;

    /// Whether inotify could be had at all.
    bool isAvailable() const { return m_fd >= 0; }
    /// Watches the entries of `folder` (a path without a trailing slash); says whether it does. Call it before
    /// listing the folder, so that nothing changed after the listing goes unseen.
    bool watch(const QString& folder);
    /// Stops watching `folder`, unless the same folder is watched under another path now (a folder moved).
    void unwatch(const QString& folder);
    /// Stops watching everything.
    void unwatchAll();

    struct Changes
    {
        QSet<QString> folders; // watched folders in which something changed, or which went away
        QSet<QString> gone; // of those, the ones no longer watched: they went away, or moved
        bool all = false; // the kernel's queue overflowed: anything may have changed
        bool any() const { return all || !folders.isEmpty(); }
    };
    /// Every change queued since the last call, without waiting. A folder that went away is no longer watched.
    Changes takeChanges();

private:
    int m_fd = -1;
    QHash<int, QString> m_folderOf; // by watch descriptor
    QHash<QString, int> m_watchOf; // by folder
};
