/*
 * Fetches an update archive over the network into a folder held open by descriptor, then fetches
 * its signature the same way. start() opens the folder and checks free space, and startTransfer()
 * creates the part file and connects the reply's signals. take() then writes bytes as they arrive,
 * and onTransferFinished() sorts out the outcome, lets storeRest() complete and rename the file,
 * and begins the signature's transfer after the archive's. m_reply marks the transfer under way,
 * so handlers called for another reply change nothing. Failures go through fail(), and
 * endTransfer() releases the reply, the part file and the folder.
 */
#include "updater/UpdateDownload.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include "base/FileOps.h"
#include "updater/UpdateRequest.h"

namespace
{

// A signature is 64 bytes; a longer answer is not one.
constexpr qint64 kMaxSignatureBytes = 4096;
// What Qt may hold of a reply before we read it.
constexpr qint64 kReadBufferBytes = 1024 * 1024;
// How often, in bytes written, a download looks at the free space left.
constexpr qint64 kSpaceCheckBytes = 8 * 1024 * 1024;
constexpr qint64 kMegabyte = 1024 * 1024;

// Rounds up, so that a small need never reads as 0 MB: 1 byte gives "1", 1048576 bytes give "1"
// and 1048577 give "2".
QString megabytes(qint64 bytes)
{
    return QString::number((bytes + kMegabyte - 1) / kMegabyte);
}

// Free bytes for this user on the file system of `fd`; none when it cannot be told.
std::optional<qint64> freeBytes(int fd)
{
    struct statvfs info
    { };
    if (::fstatvfs(fd, &info) != 0)
        return std::nullopt;
    // f_bavail leaves out the blocks kept for privileged users and counts in units of f_frsize.
    // Both are widened before multiplying so that a large disk does not overflow.
    return static_cast<qint64>(info.f_bavail) * static_cast<qint64>(info.f_frsize);
}

UpdateError notEnoughSpace(qint64 needed, qint64 reserve, qint64 free)
{
    return UpdateError::of(UpdateError::Kind::other,
        QStringLiteral("Not enough free space: the update needs %1 MB and %2 MB stay free for recordings, but only "
                       "%3 MB are free.")
            .arg(megabytes(needed), megabytes(reserve), megabytes(free)));
}

QByteArray native(const QString& path)
{
    return QFile::encodeName(path);
}

UpdateError systemError(const QString& what)
{
    return UpdateError::of(
        UpdateError::Kind::other, what + QStringLiteral(": ") + QString::fromLocal8Bit(strerror(errno)));
}

// Writes all of `bytes`; false on the first failure.
bool writeAll(int fd, const QByteArray& bytes)
{
    qsizetype done = 0;
    // write() may take fewer bytes than offered, so each round goes on from `done`. An empty array
    // writes nothing and succeeds.
    while (done < bytes.size()) {
        const ssize_t written = ::write(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += written;
    }
    return true;
}

} // namespace

UpdateDownload::UpdateDownload(QNetworkAccessManager& network, QString folder, qint64 freeSpaceReserve,
    std::optional<QSslConfiguration> tls, QObject* parent)
    : QObject(parent)
    , m_network(network)
    , m_folder(std::move(folder))
    , m_freeSpaceReserve(freeSpaceReserve)
    , m_tls(std::move(tls))
{ }

UpdateDownload::~UpdateDownload()
{
    // Run while the members still exist, because abort() can call back into onTransferFinished()
    // before it returns.
    endTransfer(true);
}

void UpdateDownload::start(const QUrl& url, const QString& fileName, qint64 size)
{
    // A download left running by a dismissal gives way to this one.
    endTransfer(true);
    m_url = url;
    m_archiveName = fileName;
    m_statedSize = size;
    // The folder comes before the space check, which measures the file system behind its
    // descriptor. From here until endTransfer() all work on files goes through that descriptor and
    // not through the path.
    if (auto opened = openFolder(); !opened) {
        fail(opened.error());
        return;
    }
    // The download's disk is the recordings' disk too: it keeps the reserve free, first and all along.
    if (const auto free = freeBytes(m_folderFd.get()); free && *free < m_statedSize + m_freeSpaceReserve) {
        fail(notEnoughSpace(m_statedSize, m_freeSpaceReserve, *free));
        return;
    }
    // An older download of this version goes; other versions' files stay.
    ::unlinkat(m_folderFd.get(), native(m_archiveName).constData(), 0);
    ::unlinkat(m_folderFd.get(), native(m_archiveName + QStringLiteral(".sig")).constData(), 0);
    startTransfer(m_url, false);
}

void UpdateDownload::cancel()
{
    endTransfer(true);
}

Expected<void, UpdateError> UpdateDownload::openFolder()
{
    const QString parent = QFileInfo(m_folder).absolutePath();
    if (auto made = FileOps::ensureFolder(parent); !made)
        return makeUnexpected(UpdateError::of(UpdateError::Kind::other, made.error().message));
    // A folder that already exists is accepted here and judged below, by owner and type.
    if (::mkdir(native(m_folder).constData(), 0700) != 0 && errno != EEXIST)
        return makeUnexpected(systemError(QStringLiteral("Cannot create %1").arg(m_folder)));
    const QString unsafe = QStringLiteral("The download folder %1 is a symbolic link or not yours").arg(m_folder);
    // Opened without following a link, then judged by what was opened: nothing can be swapped in between.
    UniqueFd folder(::open(native(m_folder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info
    { };
    if (!folder || ::fstat(folder.get(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid())
        return makeUnexpected(UpdateError::of(UpdateError::Kind::other, unsafe));
    // An existing folder may be open to others, and the umask can narrow the mode given to
    // mkdir(). The mode is set through the descriptor, so it applies to the very folder just
    // checked.
    if ((info.st_mode & 0777) != 0700 && ::fchmod(folder.get(), 0700) != 0)
        return makeUnexpected(systemError(QStringLiteral("Cannot make %1 private").arg(m_folder)));
    m_folderFd = std::move(folder);
    return {};
}

Expected<UniqueFd, UpdateError> UpdateDownload::createPartFile(const QString& name)
{
    const QByteArray part = native(name + QStringLiteral(".part"));
    ::unlinkat(m_folderFd.get(), part.constData(), 0);
    // With the old name unlinked, O_EXCL makes the open fail if anything has appeared under it
    // since, so the descriptor belongs to a new, empty file.
    UniqueFd file(
        ::openat(m_folderFd.get(), part.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file)
        return makeUnexpected(systemError(QStringLiteral("Cannot create %1").arg(QString::fromLocal8Bit(part))));
    return file;
}

void UpdateDownload::startTransfer(const QUrl& url, bool isSignature)
{
    // The signature uses the archive's part name too. That is free again by then, since the
    // archive's part has been renamed.
    auto part = createPartFile(m_archiveName);
    if (!part) {
        fail(part.error());
        return;
    }
    m_partFile = std::move(*part);
    m_partName = m_archiveName + QStringLiteral(".part");
    // What the previous transfer left behind is cleared before the new reply can send a signal;
    // otherwise the signature would inherit the archive's refusal or its space check mark.
    m_writeFailed = false;
    m_transferRefused.reset();
    m_nextSpaceCheck = kSpaceCheckBytes;
    QNetworkReply* reply = UpdateRequest::get(m_network, url, kIdleTimeout, m_tls);
    // onTransferFinished() is given only the reply, so the reply itself carries which of the two
    // files it brings.
    reply->setProperty("isSignature", isSignature);
    // Without a limit Qt would buffer whatever arrives faster than it is written. With one, the
    // transfer continues only as take() empties the buffer.
    reply->setReadBufferSize(kReadBufferBytes);
    m_reply = reply;
    connect(reply, &QNetworkReply::metaDataChanged, this,
        [this, reply, isSignature] { refuseAnnouncedLength(reply, isSignature); });
    connect(reply, &QNetworkReply::readyRead, this, [this, reply, isSignature] { take(reply, isSignature); });
    connect(reply, &QNetworkReply::downloadProgress, this, [this, reply, isSignature](qint64 received, qint64 total) {
        // Only the archive's transfer under way moves the bar: a late report after a cancel changes nothing.
        if (reply != m_reply || isSignature)
            return;
        emit progressed(total > 0 ? std::clamp(double(received) / double(total), 0.0, 1.0) : 0.0);
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply] { onTransferFinished(reply); });
}

void UpdateDownload::refuseAnnouncedLength(QNetworkReply* reply, bool isSignature)
{
    // A length announced beyond the limit ends the transfer before its body.
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    // A reply without a length passes here; the running totals in take() and storeRest() bound it
    // instead.
    if (reply != m_reply || !length.isValid())
        return;
    const qint64 limit = isSignature ? kMaxSignatureBytes : (m_statedSize > 0 ? m_statedSize : kMaxArchiveBytes);
    if (length.toLongLong() > limit) {
        // tooMuch() surely returns an error here: the length is above the stated size or, with
        // none stated, above kMaxArchiveBytes, and those are its first two tests. The reason is
        // recorded before abort(), because finished() may be handled inside that call.
        m_transferRefused
            = isSignature ? UpdateError::of(UpdateError::Kind::downloadFailed) : *tooMuch(0, length.toLongLong());
        reply->abort();
    }
}

void UpdateDownload::take(QNetworkReply* reply, bool isSignature)
{
    if (reply != m_reply || m_transferRefused)
        return;
    const QByteArray bytes = reply->readAll();
    // The file's own size serves as the count of bytes stored so far, so no separate counter has
    // to be kept in step with the writes.
    struct stat info
    { };
    if (::fstat(m_partFile.get(), &info) != 0) {
        m_writeFailed = true;
        reply->abort();
        return;
    }
    if (isSignature && info.st_size + bytes.size() > kMaxSignatureBytes)
        m_transferRefused = UpdateError::of(UpdateError::Kind::downloadFailed);
    else if (!isSignature)
        m_transferRefused = tooMuch(info.st_size, bytes.size());
    // The refusal is tested first, so bytes over a limit are never written. m_writeFailed then
    // tells a failed write from a refusal. Nothing may follow abort(), as the transfer can already
    // be torn down when it returns.
    if (m_transferRefused || !writeAll(m_partFile.get(), bytes)) {
        m_writeFailed = !m_transferRefused;
        reply->abort();
    }
}

std::optional<UpdateError> UpdateDownload::tooMuch(qint64 stored, qint64 arriving)
{
    const qint64 total = stored + arriving;
    if (m_statedSize > 0 && total > m_statedSize)
        return UpdateError::of(UpdateError::Kind::other,
            QStringLiteral("The update is larger than the %1 bytes its manifest states.").arg(m_statedSize));
    if (total > kMaxArchiveBytes)
        return UpdateError::of(UpdateError::Kind::other,
            QStringLiteral("The update is larger than %1 MB.").arg(megabytes(kMaxArchiveBytes)));
    // The first look comes at 8 MB. If the total is 8.5 MB by then, the next one comes at 16.5 MB.
    if (total < m_nextSpaceCheck)
        return std::nullopt;
    // Looked at every few megabytes: another program, or a recording, may be filling the disk too.
    m_nextSpaceCheck = total + kSpaceCheckBytes;
    const auto free = freeBytes(m_partFile.get());
    // The arriving bytes are not on the disk yet, so they are taken off the free space before it
    // is compared with the reserve.
    if (free && *free - arriving < m_freeSpaceReserve)
        return notEnoughSpace(m_statedSize > 0 ? m_statedSize : total, m_freeSpaceReserve, *free);
    return std::nullopt;
}

void UpdateDownload::onTransferFinished(QNetworkReply* reply)
{
    // Scheduled before the check below, so that a reply dropped by endTransfer() is freed as well.
    reply->deleteLater();
    if (reply != m_reply)
        return;
    const bool isSignature = reply->property("isSignature").toBool();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // The status goes first: an error page longer than the signature limit is then reported as a
    // failed download. A refusal or failed write comes next, ahead of reply->error(), which after
    // our own abort() would only say that the operation was canceled.
    if (status.isValid() && (status.toInt() < 200 || status.toInt() > 299)) {
        fail(UpdateError::of(UpdateError::Kind::downloadFailed));
        return;
    }
    if (m_transferRefused) {
        fail(*m_transferRefused);
        return;
    }
    if (m_writeFailed) {
        fail(isSignature ? UpdateError::of(UpdateError::Kind::downloadFailed)
                         : systemError(QStringLiteral("Cannot write the update")));
        return;
    }
    if (reply->error() != QNetworkReply::NoError) {
        fail(UpdateError::of(UpdateError::Kind::other, reply->errorString()));
        return;
    }
    // finished() can come with bytes still unread, so the file is complete only after storeRest().
    if (const auto failed = storeRest(reply, isSignature)) {
        fail(*failed);
        return;
    }
    // The part now has its final name. Clearing m_partName keeps a later endTransfer() from
    // looking for it, and the folder's descriptor stays open for the signature.
    m_partName.clear();
    m_reply = nullptr;
    if (!isSignature) {
        startTransfer(QUrl(m_url.toString() + QStringLiteral(".sig")), true);
        return;
    }
    endTransfer(false);
    emit stored(QDir(m_folder).filePath(m_archiveName));
}

std::optional<UpdateError> UpdateDownload::storeRest(QNetworkReply* reply, bool isSignature)
{
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    struct stat info
    { };
    const QByteArray rest = reply->readAll();
    if (::fstat(m_partFile.get(), &info) != 0)
        return UpdateError::of(UpdateError::Kind::downloadFailed);
    // The signature's limit is checked below instead, on the size of the finished file.
    if (const auto refused = isSignature ? std::nullopt : tooMuch(info.st_size, rest.size()))
        return refused;
    // fsync() comes before the rename, so that the final name is not given to data the disk has
    // not taken. The second fstat() reads the size including the rest just written.
    if (!status.isValid() || !writeAll(m_partFile.get(), rest) || ::fsync(m_partFile.get()) != 0
        || ::fstat(m_partFile.get(), &info) != 0)
        return UpdateError::of(UpdateError::Kind::downloadFailed);
    // When no size is stated, the minimum still catches a short answer sent with a success status:
    // a page of 2000 bytes is below 100000 and is not stored as an archive.
    const qint64 minimum = isSignature ? 1 : kMinimumArchiveBytes;
    if (info.st_size < minimum || (isSignature && info.st_size > kMaxSignatureBytes))
        return UpdateError::of(UpdateError::Kind::downloadFailed);
    // tooMuch() has already refused anything larger, so this catches a transfer that was cut
    // short: 4999999 bytes where 5000000 are stated.
    if (!isSignature && m_statedSize > 0 && info.st_size != m_statedSize)
        return UpdateError::of(UpdateError::Kind::other,
            QStringLiteral("The update is %1 bytes, not the %2 its manifest states.")
                .arg(info.st_size)
                .arg(m_statedSize));
    m_partFile.close();
    const QString finalName = isSignature ? m_archiveName + QStringLiteral(".sig") : m_archiveName;
    if (::renameat(m_folderFd.get(), native(m_partName).constData(), m_folderFd.get(), native(finalName).constData())
        != 0)
        return systemError(QStringLiteral("Cannot store the update"));
    return std::nullopt;
}

void UpdateDownload::fail(const UpdateError& error)
{
    // The transfer is cleared away before the signal, so a listener finds no part file and no
    // reply under way.
    endTransfer(true);
    emit failed(error);
}

void UpdateDownload::endTransfer(bool removePart)
{
    if (QNetworkReply* reply = m_reply) {
        // Forgotten first: the finished() that abort() sends finds no transfer of its own.
        m_reply = nullptr;
        reply->abort();
    }
    m_partFile.close();
    // The part is unlinked relative to the folder's descriptor, which therefore has to be closed
    // last.
    if (removePart && !m_partName.isEmpty() && m_folderFd)
        ::unlinkat(m_folderFd.get(), native(m_partName).constData(), 0);
    m_partName.clear();
    m_folderFd.close();
}
