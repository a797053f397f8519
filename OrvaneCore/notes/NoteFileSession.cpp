#include "notes/NoteFileSession.h"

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

QByteArray hashOf(const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}

std::optional<QByteArray> readBytes(const QString& path)
{
    QFile file(path);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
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
        return QFileInfo(*path).completeBaseName();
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
    const auto bytes = readBytes(target);
    if (!bytes)
        return makeUnexpected(OpenError::Unreadable);
    auto decoded = BlockNoteFile::fromJSON(*bytes);
    if (!decoded)
        return makeUnexpected(OpenError::Unreadable);
    remember(target, *decoded, *bytes);
    replaceDocument(std::make_unique<BlockNoteDocument>(std::move(*decoded)), target);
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
    return {};
}

void NoteFileSession::checkFile()
{
    if (!m_path || !m_onDisk || fileIsAsLastSeen())
        return;
    if (!QFileInfo::exists(*m_path)) {
        fileVanished();
        return;
    }
    const auto bytes = readBytes(*m_path);
    if (!bytes)
        return; // unreadable for now: the next save says why
    const QFileInfo info(*m_path);
    if (hashOf(*bytes) == m_onDisk->hash) {
        // Touched, not changed.
        m_onDisk->modified = info.lastModified();
        m_onDisk->size = info.size();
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
    const QFileInfo info(*m_path);
    return info.exists() && info.lastModified() == m_onDisk->modified && info.size() == m_onDisk->size;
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
    const QFileInfo info(path);
    m_onDisk = OnDisk { content, hashOf(bytes), info.lastModified(), info.size() };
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
    auto created = createFreeNote(info.absolutePath(), info.completeBaseName() + tr(" (conflict)"), *bytes);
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
    setNotice(Notice { Notice::Kind::Conflict,
        tr("\u201c%1\u201d changed outside Orvane. Your version is saved beside it as \u201c%2\u201d.")
            .arg(info.completeBaseName(), QFileInfo(*created).completeBaseName()) });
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
    if (m_path)
        m_watcher->addPaths({ *m_path, QFileInfo(*m_path).absolutePath() });
}
