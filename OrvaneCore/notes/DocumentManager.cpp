#include "notes/DocumentManager.h"

#include <algorithm>

#include <fcntl.h>
#include <sys/stat.h>

#include <QCollator>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include "base/DataFolder.h"
#include "base/FileOps.h"
#include "base/Logging.h"
#include "base/UniqueFd.h"
#include "notes/BlockNoteFile.h"

namespace
{

constexpr QLatin1StringView kNoteExtension("blocknote");

// Failures of the notes tree reach the in-app log, as "Failed to ...: <reason>".
template <typename T> Expected<T, DocumentManager::Error> fail(const char* prefix, const QString& message)
{
    qCWarning(lcApp).noquote() << QLatin1StringView(prefix) + QStringLiteral(": ") + message;
    return makeUnexpected(DocumentManager::Error { message });
}

// One entry of a folder, by the name the file system knows it: Qt's listings leave out a name that is not valid
// UTF-8, which must still be listed, opened, renamed and deleted (FileOps::nativePath()).
struct Entry
{
    QString path; // absolute, exact
    QString name; // exact; FileOps::displayName() for the user
    bool isDir = false; // a folder, or a link to one
    bool isLink = false;
    QDateTime modified; // of the entry, or what a link leads to; invalid when that is unknown
};

// The folder's visible entries (hidden ones, starting with ".", left out), in listing order.
QList<Entry> visibleEntries(const QString& folder)
{
    QList<Entry> entries;
    const UniqueFd dir(::open(FileOps::nativePath(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir)
        return entries;
    const QString prefix = folder.endsWith(u'/') ? folder : folder + u'/';
    for (const QByteArray& native : FileOps::visibleNames(dir.get())) {
        Entry listed { prefix + FileOps::pathFromNative(native), {}, false, false, {} };
        listed.name = listed.path.mid(prefix.size());
        struct stat info
        { };
        if (::fstatat(dir.get(), native.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0)
            listed.isLink = S_ISLNK(info.st_mode);
        if (::fstatat(dir.get(), native.constData(), &info, 0) == 0) {
            listed.isDir = S_ISDIR(info.st_mode);
            listed.modified
                = QDateTime::fromMSecsSinceEpoch(qint64(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000);
        }
        entries.append(std::move(listed));
    }
    return entries;
}

// Whether `path` is a folder or a link to one, also by a name that is not valid UTF-8.
bool isFolderAt(const QString& path)
{
    struct stat info
    { };
    return ::stat(FileOps::nativePath(path).constData(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool isNoteName(const QString& name)
{
    return name.endsWith(kNoteExtension) && name.size() > kNoteExtension.size()
        && name[name.size() - kNoteExtension.size() - 1] == u'.';
}

// The order of the desktop's file manager: case-insensitive, runs of digits compared by their value.
int naturalCompare(QStringView a, QStringView b, const QCollator& collator)
{
    qsizetype i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        const bool digits = a[i].isDigit();
        if (digits != b[j].isDigit())
            break;
        qsizetype endA = i, endB = j;
        while (endA < a.size() && a[endA].isDigit() == digits)
            ++endA;
        while (endB < b.size() && b[endB].isDigit() == digits)
            ++endB;
        QStringView runA = a.mid(i, endA - i), runB = b.mid(j, endB - j);
        int order = 0;
        if (digits) {
            while (runA.size() > 1 && runA.front().digitValue() == 0)
                runA = runA.mid(1);
            while (runB.size() > 1 && runB.front().digitValue() == 0)
                runB = runB.mid(1);
            order = runA.size() == runB.size() ? 0 : (runA.size() < runB.size() ? -1 : 1);
            for (qsizetype k = 0; order == 0 && k < runA.size(); ++k)
                order = runA[k].digitValue() - runB[k].digitValue();
        } else {
            order = collator.compare(runA.toString().toCaseFolded(), runB.toString().toCaseFolded());
        }
        if (order != 0)
            return order;
        i = endA;
        j = endB;
    }
    if (i < a.size() || j < b.size())
        return collator.compare(a.mid(i).toString().toCaseFolded(), b.mid(j).toString().toCaseFolded());
    return 0;
}

QList<Entry> naturallySorted(QList<Entry> entries)
{
    QCollator collator;
    std::stable_sort(entries.begin(), entries.end(), [&](const Entry& a, const Entry& b) {
        return naturalCompare(FileOps::displayName(a.name), FileOps::displayName(b.name), collator) < 0;
    });
    return entries;
}

// A folder to descend into: a real folder, never a link to one, so a link loop cannot recurse.
bool isRealFolder(const QFileInfo& info)
{
    return info.isDir() && !info.isSymLink();
}

bool isNote(const QFileInfo& info)
{
    return !info.isDir() && info.suffix() == kNoteExtension;
}

bool isRealFolder(const Entry& entry)
{
    return entry.isDir && !entry.isLink;
}

bool isNote(const Entry& entry)
{
    return !entry.isDir && isNoteName(entry.name);
}

// Copies the note files and real subfolders of `from` into the new folder `to`; links and other files stay behind.
Expected<void, FileError> copyFolderContents(const QString& from, const QString& to)
{
    for (const Entry& entry : visibleEntries(from)) {
        const QString target = QDir(to).filePath(FileOps::displayName(entry.name));
        if (isRealFolder(entry)) {
            if (auto made = FileOps::ensureFolder(target); !made)
                return made;
            if (auto copied = copyFolderContents(entry.path, target); !copied)
                return copied;
        } else if (isNote(entry) && !entry.isLink) {
            const auto bytes = BlockNoteFile::readBytes(entry.path);
            if (!bytes)
                return makeUnexpected(bytes.error());
            if (auto created = FileOps::createAtomically(target, *bytes); !created)
                return created;
        }
    }
    return {};
}

QList<FileTreeNode> buildTree(const QString& folder)
{
    QList<FileTreeNode> folders, notes;
    for (const Entry& entry : naturallySorted(visibleEntries(folder))) {
        if (entry.isDir) {
            FileTreeNode node { QUuid::createUuid(), entry.path, FileOps::displayName(entry.name), true, {} };
            if (isRealFolder(entry))
                node.children = buildTree(entry.path);
            folders.append(std::move(node));
        } else if (isNote(entry)) {
            const QString stem = entry.name.chopped(kNoteExtension.size() + 1);
            notes.append({ QUuid::createUuid(), entry.path, FileOps::displayName(stem), false, {} });
        }
    }
    return folders + notes;
}

void collectFolders(const QString& folder, const QString& root, QList<QPair<QString, QString>>& into)
{
    for (const Entry& entry : naturallySorted(visibleEntries(folder))) {
        if (!entry.isDir)
            continue;
        QString relative = entry.path.mid(root.size());
        if (relative.startsWith(u'/'))
            relative.remove(0, 1);
        into.append({ FileOps::displayName(relative), entry.path });
        if (isRealFolder(entry))
            collectFolders(entry.path, root, into);
    }
}

void findMostRecent(const QString& folder, QString& best, QDateTime& bestDate)
{
    for (const Entry& entry : visibleEntries(folder)) {
        if (isRealFolder(entry)) {
            findMostRecent(entry.path, best, bestDate);
        } else if (isNote(entry)) {
            const QDateTime effective = entry.modified.isValid() ? entry.modified : QDateTime::fromMSecsSinceEpoch(0);
            if (best.isEmpty() || effective > bestDate) {
                best = entry.path;
                bestDate = effective;
            }
        }
    }
}

} // namespace

DocumentManager::DocumentManager(DataFolder& dataFolder, QObject* parent)
    : QObject(parent)
    , m_dataFolder(dataFolder)
{
    connect(&m_dataFolder, &DataFolder::rootChanged, this, &DocumentManager::reloadFromOrvaneFolder);
    m_rootFolder = m_dataFolder.notesFolder();
    (void)FileOps::ensureFolder(m_rootFolder);
    m_fileTree = buildTree(m_rootFolder);
    startWatching();
}

DocumentManager::~DocumentManager() = default;

void DocumentManager::refresh()
{
    setFileTree(buildTree(m_rootFolder));
}

void DocumentManager::setRootFolder(const QString& folder)
{
    stopWatching();
    m_rootFolder = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    emit rootFolderChanged();
    refresh();
    startWatching();
}

void DocumentManager::reloadFromOrvaneFolder()
{
    const QString notes = m_dataFolder.notesFolder();
    (void)FileOps::ensureFolder(notes);
    setRootFolder(notes);
}

std::optional<QString> DocumentManager::nameProblem(const QString& name)
{
    if (name.isEmpty())
        return QStringLiteral("The name is empty.");
    if (name == u"." || name == u"..")
        return QStringLiteral("\u201c%1\u201d cannot be used as a name.").arg(name);
    if (name.contains(u'/'))
        return QStringLiteral("A name cannot contain \u201c/\u201d.");
    for (QChar c : name) {
        if (c.unicode() == 0 || c.category() == QChar::Other_Control)
            return QStringLiteral("A name cannot contain control characters.");
    }
    return std::nullopt;
}

bool DocumentManager::isInsideRoot(const QString& path) const
{
    const QString root = QFileInfo(m_rootFolder).canonicalFilePath();
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return !root.isEmpty() && !canonical.isEmpty() && (canonical == root || canonical.startsWith(root + u'/'));
}

Expected<QString, DocumentManager::Error> DocumentManager::createNewDocument(
    const QString& title, const QString& folder)
{
    constexpr const char* kFailed = "Failed to create document";
    if (auto problem = nameProblem(title))
        return fail<QString>(kFailed, *problem);
    const QString target = folder.isEmpty() ? m_rootFolder : folder;
    if (!isInsideRoot(target))
        return fail<QString>(kFailed, QStringLiteral("\u201c%1\u201d is not a folder of the notes.").arg(target));

    // A new note holds no blocks at all (not the untitled template with its empty paragraph).
    const auto bytes = BlockNoteFile { BlockNoteFile::currentVersion, title, {} }.toJSON();
    if (!bytes)
        return makeUnexpected(Error { bytes.error().message });
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString path = QDir(target).filePath(FileOps::freeName(target, title, u'.' + kNoteExtension));
        auto created = FileOps::createAtomically(path, *bytes);
        if (created) {
            refresh();
            return path;
        }
        if (created.error().kind != FileError::Kind::Exists)
            return fail<QString>(kFailed, created.error().message);
    }
    return fail<QString>(kFailed, QStringLiteral("No free name for \u201c%1\u201d.").arg(title));
}

Expected<QString, DocumentManager::Error> DocumentManager::createFolder(const QString& name, const QString& parent)
{
    constexpr const char* kFailed = "Failed to create folder";
    if (auto problem = nameProblem(name))
        return fail<QString>(kFailed, *problem);
    const QString target = parent.isEmpty() ? m_rootFolder : parent;
    if (!isInsideRoot(target))
        return fail<QString>(kFailed, QStringLiteral("\u201c%1\u201d is not a folder of the notes.").arg(target));
    const QString path = QDir(target).filePath(name);
    if (auto made = FileOps::ensureFolder(path); !made)
        return fail<QString>(kFailed, made.error().message);
    refresh();
    return path;
}

QList<QPair<QString, QString>> DocumentManager::allFolders() const
{
    QList<QPair<QString, QString>> folders { { QStringLiteral("Notes (root)"), m_rootFolder } };
    collectFolders(m_rootFolder, m_rootFolder, folders);
    return folders;
}

Expected<QString, DocumentManager::Error> DocumentManager::renameItem(const QString& path, const QString& newName)
{
    constexpr const char* kFailed = "Failed to rename";
    if (auto problem = nameProblem(newName))
        return fail<QString>(kFailed, *problem);
    const QFileInfo item(path);
    if (!isInsideRoot(item.absolutePath()))
        return fail<QString>(kFailed, QStringLiteral("\u201c%1\u201d is not in the notes.").arg(path));
    const QString extension = isFolderAt(path) ? QString() : item.suffix();
    const QString finalName = extension.isEmpty() ? newName : newName + u'.' + extension;
    const QString destination = item.dir().filePath(finalName);
    if (destination == item.absoluteFilePath())
        return destination;
    if (auto moved = FileOps::renameNoReplace(item.absoluteFilePath(), destination); !moved)
        return fail<QString>(kFailed, moved.error().message);
    refresh();
    emit itemMoved(QDir::cleanPath(item.absoluteFilePath()), QDir::cleanPath(destination));
    return destination;
}

Expected<QString, DocumentManager::Error> DocumentManager::moveItem(const QString& path, const QString& targetFolder)
{
    constexpr const char* kFailed = "Failed to move item";
    const QFileInfo item(path);
    const QString itemPath = QDir::cleanPath(item.absoluteFilePath());
    const QString target = QDir::cleanPath(QFileInfo(targetFolder).absoluteFilePath());
    const QString destination = QDir(target).filePath(item.fileName());
    // Into itself, into its own descendants, or where it already is: refused without a message.
    if (destination == itemPath || destination.startsWith(itemPath + u'/')
        || QDir::cleanPath(item.absolutePath()) == target)
        return makeUnexpected(Error { QStringLiteral("The item is already there.") });
    if (!isInsideRoot(item.absolutePath()) || !isInsideRoot(target) || !QFileInfo(target).isDir())
        return fail<QString>(kFailed, QStringLiteral("\u201c%1\u201d is not a folder of the notes.").arg(targetFolder));

    // "<stem> N<suffix>" keeps a note's extension; stem and suffix together are the item's name.
    const QString extension = item.suffix();
    const QString suffix = extension.isEmpty() ? QString() : u'.' + extension;
    const QString stem = item.fileName().chopped(suffix.size());
    // The free name is taken by a move that cannot replace; when another program takes it first, look again.
    for (int attempt = 0;; ++attempt) {
        const QString candidate = QDir(target).filePath(FileOps::freeName(target, stem, suffix));
        auto moved = FileOps::renameNoReplace(itemPath, candidate);
        if (moved) {
            refresh();
            emit itemMoved(itemPath, QDir::cleanPath(candidate));
            return candidate;
        }
        if (moved.error().kind != FileError::Kind::Exists || attempt >= 100)
            return fail<QString>(kFailed, moved.error().message);
    }
}

Expected<QString, DocumentManager::Error> DocumentManager::copyItemIn(const QString& path, const QString& targetFolder)
{
    constexpr const char* kFailed = "Failed to copy item";
    const QFileInfo item(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
    const QString target = QDir::cleanPath(QFileInfo(targetFolder).absoluteFilePath());
    if (!isInsideRoot(target) || !QFileInfo(target).isDir())
        return fail<QString>(kFailed, QStringLiteral("\u201c%1\u201d is not a folder of the notes.").arg(targetFolder));
    if (item.isSymLink() || !(isRealFolder(item) || isNote(item)))
        return fail<QString>(kFailed, QStringLiteral("\u201c%1\u201d is neither a note nor a folder.").arg(path));
    // A folder that holds the target would be copied into itself without end.
    const QString canonicalItem = item.canonicalFilePath();
    const QString canonicalTarget = QFileInfo(target).canonicalFilePath();
    if (canonicalTarget == canonicalItem || canonicalTarget.startsWith(canonicalItem + u'/'))
        return fail<QString>(kFailed, QStringLiteral("\u201c%1\u201d holds the notes.").arg(path));

    const QString suffix = item.isDir() ? QString() : u'.' + item.suffix();
    const QString stem = item.fileName().chopped(suffix.size());
    // The free name is claimed by a creation that cannot replace; when another program takes it first, look again.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString candidate = QDir(target).filePath(FileOps::freeName(target, stem, suffix));
        if (item.isDir()) {
            if (!QDir().mkdir(candidate)) {
                if (FileOps::entryExists(candidate))
                    continue;
                return fail<QString>(kFailed, QStringLiteral("Could not create \u201c%1\u201d.").arg(candidate));
            }
            auto copied = copyFolderContents(item.absoluteFilePath(), candidate);
            refresh();
            if (!copied)
                return fail<QString>(kFailed, copied.error().message);
            return candidate;
        }
        // Read as a note is opened: a pipe, a device or a file too large is refused without waiting.
        const auto bytes = BlockNoteFile::readBytes(item.absoluteFilePath());
        if (!bytes)
            return fail<QString>(kFailed, bytes.error().message);
        auto created = FileOps::createAtomically(candidate, *bytes);
        if (created) {
            refresh();
            return candidate;
        }
        if (created.error().kind != FileError::Kind::Exists)
            return fail<QString>(kFailed, created.error().message);
    }
    return fail<QString>(kFailed, QStringLiteral("No free name for \u201c%1\u201d.").arg(item.fileName()));
}

QString DocumentManager::mostRecentDocument() const
{
    QString best;
    QDateTime bestDate;
    findMostRecent(m_rootFolder, best, bestDate);
    return best;
}

Expected<void, DocumentManager::Error> DocumentManager::deleteItem(const QString& path)
{
    constexpr const char* kFailed = "Failed to delete";
    // Only an item inside the notes, never the root itself: the item's folder, seen through links, must be the root
    // or below it, and the item is then named through that folder, so what was checked is what moves. A link in
    // the notes goes itself; what it leads to stays.
    const QFileInfo item(path);
    const QString name = item.fileName();
    const QString folder = QFileInfo(item.absolutePath()).canonicalFilePath();
    if (path.isEmpty() || name.isEmpty() || name == u"." || name == u".." || !isInsideRoot(item.absolutePath())) {
        auto refused = fail<QString>(kFailed, QStringLiteral("\u201c%1\u201d is not in the notes.").arg(path));
        return makeUnexpected(refused.error());
    }
    const QString resolved = QDir(folder).filePath(name);
    // Only ever to the Trash: when that fails the item stays, and nothing is deleted for good. The home Trash
    // must be usable first: when it is not, the platform's trash call can put the item somewhere unexpected.
    const QString trash = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + u"/Trash";
    const bool trashUsable = FileOps::ensureFolder(trash + u"/files") && FileOps::ensureFolder(trash + u"/info");
    if (trashUsable)
        emit itemAboutToBeRemoved(QDir::cleanPath(item.absoluteFilePath()));
    // The Trash is reached through Qt, which knows no name that is not valid UTF-8: such an item goes there under
    // the name the tree shows, and comes back under its own when the Trash refuses it.
    QString trashed = resolved;
    if (trashUsable && FileOps::hasNativeBytes(name)) {
        const QString suffix = isFolderAt(resolved) || item.suffix().isEmpty() ? QString() : u'.' + item.suffix();
        trashed = QDir(folder).filePath(
            FileOps::freeName(folder, FileOps::displayName(name.chopped(suffix.size())), suffix));
        if (!FileOps::renameNoReplace(resolved, trashed))
            trashed.clear();
    }
    if (!trashUsable || trashed.isEmpty() || !QFile::moveToTrash(trashed)) {
        if (!trashed.isEmpty() && trashed != resolved)
            (void)FileOps::renameNoReplace(trashed, resolved);
        auto failed = fail<QString>(
            kFailed, QStringLiteral("Could not move \u201c%1\u201d to the Trash.").arg(FileOps::displayName(path)));
        return makeUnexpected(failed.error());
    }
    refresh();
    emit itemRemoved(QDir::cleanPath(item.absoluteFilePath()));
    return {};
}

void DocumentManager::startWatching()
{
    auto watcher = std::make_unique<QFileSystemWatcher>();
    if (!QFileInfo(m_rootFolder).isDir() || !watcher->addPath(m_rootFolder))
        return;
    connect(watcher.get(), &QFileSystemWatcher::directoryChanged, this, [this] { refresh(); });
    m_watcher = std::move(watcher);
}

void DocumentManager::stopWatching()
{
    m_watcher.reset();
}

void DocumentManager::setFileTree(QList<FileTreeNode> tree)
{
    m_fileTree = std::move(tree);
    emit fileTreeChanged();
}
