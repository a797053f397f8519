#include "notes/NoteFileSession.h"

#include <sys/stat.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>

#include "base/Clock.h"
#include "base/Logging.h"

namespace
{

const QString kExtension = QStringLiteral(".blocknote");
// A name found free can be taken before the note is created there: look again, a few times.
constexpr int kCreateAttempts = 8;

QString cleanAbsolute(const QString& path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

// Whether `path` is `item` or lies below it.
bool isAtOrBelow(const QString& path, const QString& item)
{
    return path == item || path.startsWith(item + u'/');
}

// The file's modification time and size, a link followed; none when nothing is there. By its native name, so a
// note whose name is not valid UTF-8 is seen as well.
struct Stamp
{
    QDateTime modified;
    qint64 size = 0;
};
std::optional<Stamp> stampOf(const QString& path)
{
    struct stat info
    { };
    if (::stat(FileOps::nativePath(path).constData(), &info) != 0)
        return std::nullopt;
    return Stamp { QDateTime::fromMSecsSinceEpoch(qint64(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000),
        qint64(info.st_size) };
}

QByteArray hashOf(const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}

// Why the note at `path` does not open, for the footer: the file by its name, and what is wrong with it.
QString openFailure(const QString& path, const std::optional<FileError>& error)
{
    const QString name = FileOps::displayName(QFileInfo(path).fileName());
    if (!error)
        return NoteFileSession::tr("\u201c%1\u201d cannot be opened: it is not a note Orvane can read.").arg(name);
    switch (error->kind) {
    case FileError::Kind::NotRegular:
        return NoteFileSession::tr("\u201c%1\u201d cannot be opened: it is not a regular file.").arg(name);
    case FileError::Kind::TooLarge:
        return NoteFileSession::tr("\u201c%1\u201d cannot be opened: it is larger than %2 MB.")
            .arg(name)
            .arg(BlockNoteFile::kMaxFileBytes / (1024 * 1024));
    default:
        return error->message;
    }
}

// Writes `bytes` as a new note "<stem><extension>" (or "<stem> 1", ...) in `folder`, never over an entry.
Expected<QString, FileError> createFreeNote(const QString& folder, const QString& stem, const QByteArray& bytes)
{
    for (int attempt = 1;; ++attempt) {
        const QString path = QDir(folder).filePath(FileOps::freeName(folder, stem, kExtension));
        auto created = FileOps::createAtomically(path, bytes);
        if (created)
            return path;
        if (created.error().kind != FileError::Kind::Exists || attempt == kCreateAttempts)
            return makeUnexpected(created.error());
    }
}

} // namespace

NoteFileSession::NoteFileSession(Clock& clock, QObject* parent)
    : QObject(parent)
    , m_clock(clock)
    , m_document(std::make_unique<BlockNoteDocument>())
    , m_watcher(new QFileSystemWatcher(this))
{
    m_retry.setSingleShot(true);
    connect(&m_retry, &QTimer::timeout, this, [this] {
        ++m_retries;
        save();
    });
    m_settle.setSingleShot(true);
    connect(&m_settle, &QTimer::timeout, this, &NoteFileSession::checkFile);
    // A sync tool usually replaces the file (a new inode), which ends the file's watch: the folder's watch sees it.
    const auto settle = [this] { m_settle.start(m_clock.timerInterval(kSettleDelay)); };
    connect(m_watcher, &QFileSystemWatcher::fileChanged, this, settle);
    connect(m_watcher, &QFileSystemWatcher::directoryChanged, this, settle);
}

NoteFileSession::~NoteFileSession() = default;

QString NoteFileSession::displayName() const
{
    if (const auto& path = m_path ? m_path : m_removedPath)
        return FileOps::displayName(QFileInfo(*path).completeBaseName());
    return m_document->file().title;
}

bool NoteFileSession::hasUnsavedText() const
{
    if (!m_onDisk)
        return m_document->hasUnsavedChanges();
    return m_document->file() != m_onDisk->content;
}

Expected<void, NoteFileSession::OpenError> NoteFileSession::open(const QString& path)
{
    if (!save()) {
        if (!m_path && m_removedPath) {
            emit removedWithUnsavedText(); // ask again where the text goes
            return makeUnexpected(OpenError::UnsavedText);
        }
        if (m_notice && m_notice->kind == Notice::Kind::SaveFailed)
            setNotice(Notice { Notice::Kind::SaveFailed,
                tr("\u201c%1\u201d stays open until it can be saved: %2.").arg(displayName(), m_failure) });
        return makeUnexpected(OpenError::UnsavedText);
    }
    const QString target = cleanAbsolute(path);
    // Only a regular file of a note's size is read: a link to a device or a pipe would hold the GUI thread for good.
    auto read = BlockNoteFile::read(target);
    if (!read) {
        setNotice(Notice { Notice::Kind::Unopenable, openFailure(target, read.error().file) });
        return makeUnexpected(OpenError::Unreadable);
    }
    remember(target, read->file, read->bytes);
    replaceDocument(std::make_unique<BlockNoteDocument>(std::move(read->file)), target);
    return {};
}

bool NoteFileSession::save()
{
    checkFile();
    if (!m_path)
        return !hasUnsavedText();
    const QString path = *m_path;
    if (hasUnsavedText()) {
        const auto bytes = m_document->snapshot();
        if (!bytes) {
            saveFailed(bytes.error().message);
            return false;
        }
        if (auto written = FileOps::writeAtomically(path, *bytes); !written) {
            saveFailed(written.error().message);
            return false;
        }
        remember(path, m_document->file(), *bytes);
        watch();
        emit written(path);
    }
    m_document->setHasUnsavedChanges(false);
    m_retry.stop();
    m_retries = 0;
    if (m_notice && m_notice->kind == Notice::Kind::SaveFailed) {
        qCInfo(lcApp).noquote() << QStringLiteral("Saved document at %1 after a failed save").arg(path);
        setNotice(std::nullopt);
    }
    return true;
}

void NoteFileSession::close()
{
    m_onDisk.reset();
    m_removedPath.reset();
    replaceDocument(std::make_unique<BlockNoteDocument>(), std::nullopt);
}

Expected<void, FileError> NoteFileSession::saveAsNewNote(const QString& fallbackFolder)
{
    const auto bytes = m_document->snapshot();
    if (!bytes)
        return makeUnexpected(FileError { FileError::Kind::Io, {}, bytes.error().message });
    const QString was = m_removedPath.value_or(QDir(fallbackFolder).filePath(displayName() + kExtension));
    const QFileInfo info(was);
    const QString folder = info.absoluteDir().exists() ? info.absolutePath() : fallbackFolder;
    auto created = createFreeNote(folder, info.completeBaseName(), *bytes);
    if (!created) {
        saveFailed(created.error().message);
        return makeUnexpected(created.error());
    }
    m_removedPath.reset();
    remember(*created, m_document->file(), *bytes);
    m_document->setHasUnsavedChanges(false);
    setPath(*created);
    setNotice(std::nullopt);
    watch();
    emit written(*created);
    emit noteCreated(*created);
    return {};
}

void NoteFileSession::checkFile()
{
    if (!m_path || !m_onDisk || fileIsAsLastSeen())
        return;
    const auto stamp = stampOf(*m_path);
    if (!stamp) {
        fileVanished();
        return;
    }
    const auto bytes = BlockNoteFile::readBytes(*m_path);
    if (!bytes)
        return; // unreadable for now: the next save says why
    if (hashOf(*bytes) == m_onDisk->hash) {
        // Touched, not changed.
        m_onDisk->modified = stamp->modified;
        m_onDisk->size = stamp->size;
        return;
    }
    auto theirs = BlockNoteFile::fromJSON(*bytes);
    if (!hasUnsavedText()) {
        // Half a file from a sync tool is no note yet: wait for the whole one.
        if (!theirs)
            return;
        qCInfo(lcApp).noquote() << QStringLiteral("Document at %1 changed outside Orvane; reloaded").arg(*m_path);
        const QString path = *m_path;
        remember(path, *theirs, *bytes);
        replaceDocument(std::make_unique<BlockNoteDocument>(std::move(*theirs)), path);
        setNotice(Notice {
            Notice::Kind::Reloaded, tr("\u201c%1\u201d changed outside Orvane and was reloaded.").arg(displayName()) });
        return;
    }
    keepBothVersions();
}

void NoteFileSession::followMove(const QString& from, const QString& to)
{
    if (!m_path || !isAtOrBelow(*m_path, from))
        return;
    setPath(to + m_path->mid(from.size()));
    watch();
}

void NoteFileSession::saveBeforeRemoval(const QString& path)
{
    if (m_path && isAtOrBelow(*m_path, path))
        save();
}

void NoteFileSession::followRemoval(const QString& path)
{
    if (m_path && isAtOrBelow(*m_path, path))
        close();
}

bool NoteFileSession::fileIsAsLastSeen()
{
    if (!m_path || !m_onDisk)
        return true;
    const auto stamp = stampOf(*m_path);
    return stamp && stamp->modified == m_onDisk->modified && stamp->size == m_onDisk->size;
}

void NoteFileSession::replaceDocument(std::unique_ptr<BlockNoteDocument> document, const std::optional<QString>& path)
{
    m_retry.stop();
    m_retries = 0;
    setNotice(std::nullopt);
    // The old document goes after everyone was told of the new one, so an observer never holds a dangling one.
    std::unique_ptr<BlockNoteDocument> previous = std::exchange(m_document, std::move(document));
    // A new change restarts the retries of a failed save.
    connect(m_document.get(), &BlockNoteDocument::fileChanged, this, [this] { m_retries = 0; });
    emit documentReplaced();
    setPath(path);
    watch();
    previous.release()->deleteLater();
}

void NoteFileSession::setPath(const std::optional<QString>& path)
{
    if (m_path == path)
        return;
    m_path = path;
    emit pathChanged();
}

void NoteFileSession::setNotice(const std::optional<Notice>& notice)
{
    if (m_notice == notice)
        return;
    m_notice = notice;
    emit noticeChanged();
}

void NoteFileSession::remember(const QString& path, const BlockNoteFile& content, const QByteArray& bytes)
{
    const Stamp stamp = stampOf(path).value_or(Stamp {});
    m_onDisk = OnDisk { content, hashOf(bytes), stamp.modified, stamp.size };
}

void NoteFileSession::saveFailed(const QString& reason)
{
    qCWarning(lcApp).noquote() << QStringLiteral("Failed to save document at %1: %2")
                                      .arg(m_path.value_or(m_removedPath.value_or(displayName())), reason);
    m_failure = reason;
    setNotice(Notice { Notice::Kind::SaveFailed,
        tr("\u201c%1\u201d is not saved; Orvane keeps your text and tries again. %2.").arg(displayName(), reason) });
    if (!m_retry.isActive() && m_retries < kMaxRetries)
        m_retry.start(m_clock.timerInterval(kRetryDelay));
}

void NoteFileSession::keepBothVersions()
{
    const QString theirs = *m_path;
    const QFileInfo info(theirs);
    const auto bytes = m_document->snapshot();
    if (!bytes) {
        saveFailed(bytes.error().message);
        return;
    }
    auto created = createFreeNote(
        info.absolutePath(), FileOps::displayName(info.completeBaseName()) + tr(" (conflict)"), *bytes);
    if (!created) {
        saveFailed(created.error().message);
        return;
    }
    qCWarning(lcApp).noquote()
        << QStringLiteral("Document at %1 changed outside Orvane while edited; kept ours at %2").arg(theirs, *created);
    remember(*created, m_document->file(), *bytes);
    m_document->setHasUnsavedChanges(false);
    setPath(*created);
    watch();
    emit written(*created);
    emit noteCreated(*created);
    setNotice(Notice { Notice::Kind::Conflict,
        tr("\u201c%1\u201d changed outside Orvane. Your version is saved beside it as \u201c%2\u201d.")
            .arg(FileOps::displayName(info.completeBaseName()), QFileInfo(*created).completeBaseName()) });
}

void NoteFileSession::fileVanished()
{
    const QString name = displayName();
    qCWarning(lcApp).noquote() << QStringLiteral("Document at %1 was deleted outside Orvane").arg(*m_path);
    if (!hasUnsavedText()) {
        close();
        setNotice(
            Notice { Notice::Kind::Removed, tr("\u201c%1\u201d was deleted outside Orvane and is closed.").arg(name) });
        return;
    }
    // The text stays, with no file to go to until the user says where: a save never brings the file back unasked.
    m_removedPath = m_path;
    m_onDisk.reset();
    m_document->setHasUnsavedChanges(true);
    setPath(std::nullopt);
    watch();
    setNotice(Notice { Notice::Kind::Removed,
        tr("\u201c%1\u201d was deleted outside Orvane. Your text is kept until you save it as a new note.")
            .arg(name) });
    emit removedWithUnsavedText();
}

void NoteFileSession::watch()
{
    if (const QStringList watched = m_watcher->files() + m_watcher->directories(); !watched.isEmpty())
        m_watcher->removePaths(watched);
    // The watcher knows paths by Qt's names only: a note whose name is not valid UTF-8 is seen through its folder.
    if (m_path && FileOps::hasNativeBytes(*m_path))
        m_watcher->addPath(QFileInfo(*m_path).absolutePath());
    else if (m_path)
        m_watcher->addPaths({ *m_path, QFileInfo(*m_path).absolutePath() });
}
