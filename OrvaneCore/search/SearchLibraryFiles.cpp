#include "search/SearchLibraryFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include <QFile>

namespace
{

constexpr char kNoteSuffix[] = ".blocknote";
constexpr QLatin1StringView kTranscriptFile("transcript.json");

QString withoutTrailingSlash(QString path)
{
    while (path.size() > 1 && path.endsWith(u'/'))
        path.chop(1);
    return path;
}

// Whether two lists of meetings give the same results: the same folders in the same order, each with the same name
// and date (a result carries its meeting).
bool sameMeetings(const QList<SavedMeeting>& a, const QList<SavedMeeting>& b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        const SavedMeeting& x = a[i];
        const SavedMeeting& y = b[i];
        if (x.folderURL != y.folderURL || x.id != y.id || x.displayName != y.displayName || x.date != y.date
            || x.hasRecording != y.hasRecording || x.hasTranscript != y.hasTranscript)
            return false;
    }
    return true;
}

// Marks what is known of a folder that changed as out of date, and as no longer watched when the folder went.
template <typename Known> void markChanged(QHash<QString, Known>& known, const QString& folder, bool gone)
{
    if (const auto item = known.find(folder); item != known.end()) {
        item->dirty = true;
        item->watched = item->watched && !gone;
    }
}

// Forgets the folders the last update did not reach, and stops watching them.
template <typename Known> void forgetUnvisitedIn(QHash<QString, Known>& known, quint64 update, SearchFolderWatch& watch)
{
    for (auto it = known.begin(); it != known.end();) {
        if (it->visited == update) {
            ++it;
            continue;
        }
        watch.unwatch(it.key());
        it = known.erase(it);
    }
}

} // namespace

bool SearchLibraryFiles::update(
    const QString& notesRoot, const QList<SavedMeeting>& meetings, bool recheckUnwatched, const std::stop_token& stop)
{
    ++m_update;
    m_foldersListed = 0;
    m_transcriptsChecked = 0;
    const bool anyChanges = takeChanges(notesRoot.isEmpty() ? QString() : withoutTrailingSlash(notesRoot));
    const bool meetingsSame = sameMeetings(meetings, m_meetings);
    // A library at rest: nothing on disk is looked at.
    if (m_complete && !anyChanges && meetingsSame && !(recheckUnwatched && m_unwatched > 0))
        return false;

    m_complete = false;
    m_notes.clear();
    m_transcripts.clear();
    m_unwatched = 0;
    if (!m_root.isEmpty())
        visit(m_root, recheckUnwatched, stop);
    if (stop.stop_requested())
        return m_changed;
    m_transcripts.reserve(size_t(meetings.size()));
    for (const SavedMeeting& meeting : meetings) {
        if (stop.stop_requested())
            return m_changed;
        checkTranscript(meeting, recheckUnwatched);
    }
    if (!meetingsSame) {
        m_changed = true;
        m_meetings = meetings;
    }
    forgetUnvisited();
    m_complete = true;
    return std::exchange(m_changed, false);
}

bool SearchLibraryFiles::takeChanges(const QString& root)
{
    const SearchFolderWatch::Changes changes = m_watch.takeChanges();
    if (changes.all || root != m_root) {
        m_watch.unwatchAll();
        m_listings.clear();
        m_transcriptOf.clear();
        m_root = root;
        m_complete = false;
        m_changed = true;
    }
    for (const QString& folder : changes.folders) {
        const bool gone = changes.gone.contains(folder);
        markChanged(m_listings, folder, gone);
        markChanged(m_transcriptOf, folder, gone);
    }
    return changes.any();
}

void SearchLibraryFiles::checkTranscript(const SavedMeeting& meeting, bool recheckUnwatched)
{
    const QString folder = withoutTrailingSlash(meeting.folderPath());
    auto transcript = m_transcriptOf.find(folder);
    const bool known = transcript != m_transcriptOf.end();
    if (!known) {
        transcript = m_transcriptOf.insert(folder, Transcript {});
        // Watched before it is looked at, so a change after the look is seen.
        transcript->watched = m_watch.watch(folder);
    } else if (!transcript->watched && recheckUnwatched) {
        transcript->watched = m_watch.watch(folder);
    }
    transcript->visited = m_update;
    const QString path = folder + u'/' + kTranscriptFile;
    if (!known || transcript->dirty || ((!transcript->watched || transcript->isLink) && recheckUnwatched)) {
        ++m_transcriptsChecked;
        const QByteArray encoded = QFile::encodeName(path);
        struct stat own;
        transcript->isLink = ::lstat(encoded.constData(), &own) == 0 && S_ISLNK(own.st_mode);
        struct stat info;
        std::optional<FileStamp> stamp;
        if (::stat(encoded.constData(), &info) == 0)
            stamp = FileStamp::of(info);
        if (!known || stamp != transcript->stamp)
            m_changed = true;
        transcript->stamp = stamp;
        transcript->dirty = false;
    }
    if (!transcript->watched || transcript->isLink)
        ++m_unwatched;
    if (transcript->stamp)
        m_transcripts.push_back({ meeting, path, *transcript->stamp });
}

void SearchLibraryFiles::visit(const QString& folder, bool recheckUnwatched, const std::stop_token& stop)
{
    if (stop.stop_requested())
        return;
    auto listing = m_listings.find(folder);
    bool relist = false;
    if (listing == m_listings.end()) {
        listing = m_listings.insert(folder, Listing {});
        // Watched before it is listed, so a change after the listing is seen.
        listing->watched = m_watch.watch(folder);
        relist = true;
        m_changed = true;
    } else if (listing->dirty || (!listing->watched && recheckUnwatched)) {
        if (!listing->watched)
            listing->watched = m_watch.watch(folder);
        relist = true;
    } else if (recheckUnwatched) {
        // What a link leads to changes without a word in this folder.
        for (Entry& entry : listing->entries) {
            if (entry.kind != Entry::Kind::noteLink)
                continue;
            struct stat info;
            if (::stat(QFile::encodeName(entry.path).constData(), &info) != 0 || !S_ISREG(info.st_mode)) {
                relist = true;
                break;
            }
            if (const FileStamp stamp = FileStamp::of(info); !(stamp == entry.stamp)) {
                entry.stamp = stamp;
                m_changed = true;
            }
        }
    }
    if (relist) {
        std::vector<Entry> entries = list(folder);
        ++m_foldersListed;
        const auto same
            = [](const Entry& a, const Entry& b) { return a.kind == b.kind && a.path == b.path && a.stamp == b.stamp; };
        if (!std::equal(entries.begin(), entries.end(), listing->entries.begin(), listing->entries.end(), same))
            m_changed = true;
        listing->entries = std::move(entries);
        listing->dirty = false;
    }
    listing->visited = m_update;
    if (!listing->watched)
        ++m_unwatched;
    // A copy: visiting a subfolder may add listings, which moves this one.
    const std::vector<Entry> entries = listing->entries;
    for (const Entry& entry : entries) {
        if (entry.kind == Entry::Kind::folder) {
            visit(entry.path, recheckUnwatched, stop);
            continue;
        }
        if (entry.kind == Entry::Kind::noteLink)
            ++m_unwatched;
        m_notes.push_back({ entry.path, entry.title, entry.stamp });
    }
}

std::vector<SearchLibraryFiles::Entry> SearchLibraryFiles::list(const QString& folder)
{
    // Read straight from the directory, in its own order, with one stat per note. Files and folders only, hidden
    // ones left out: sockets, pipes and devices are never opened, so a pipe named like a note cannot hold a
    // search up.
    std::vector<Entry> entries;
    const QByteArray encoded = QFile::encodeName(folder);
    const int folderFD = ::open(encoded.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFD < 0)
        return entries;
    DIR* directory = ::fdopendir(folderFD);
    if (!directory) {
        ::close(folderFD);
        return entries;
    }
    const QString prefix = folder.endsWith(u'/') ? folder : folder + u'/';
    while (const dirent* entry = ::readdir(directory)) {
        const char* name = entry->d_name;
        if (name[0] == '.')
            continue;
        bool isLink = entry->d_type == DT_LNK;
        bool isFolder = entry->d_type == DT_DIR;
        bool isFile = entry->d_type == DT_REG;
        if (entry->d_type == DT_UNKNOWN) {
            struct stat own;
            if (::fstatat(folderFD, name, &own, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            isLink = S_ISLNK(own.st_mode);
            isFolder = S_ISDIR(own.st_mode);
            isFile = S_ISREG(own.st_mode);
        }
        if (isFolder) {
            entries.push_back({ Entry::Kind::folder, prefix + QFile::decodeName(name), {}, {} });
            continue;
        }
        const size_t length = std::strlen(name);
        const QByteArrayView suffix(kNoteSuffix);
        if (length <= size_t(suffix.size()) || QByteArrayView(name + length - suffix.size(), suffix.size()) != suffix)
            continue;
        if (!isFile && !isLink)
            continue;
        // A link counts as what it leads to; a link to a folder is not followed, so a link loop cannot recurse.
        struct stat info;
        if (::fstatat(folderFD, name, &info, 0) != 0 || !S_ISREG(info.st_mode))
            continue;
        const QString fileName = QFile::decodeName(name);
        entries.push_back({ isLink ? Entry::Kind::noteLink : Entry::Kind::note, prefix + fileName,
            fileName.first(fileName.size() - qsizetype(suffix.size())), FileStamp::of(info) });
    }
    ::closedir(directory);
    return entries;
}

void SearchLibraryFiles::forgetUnvisited()
{
    forgetUnvisitedIn(m_listings, m_update, m_watch);
    forgetUnvisitedIn(m_transcriptOf, m_update, m_watch);
}
