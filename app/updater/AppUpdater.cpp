#include "updater/AppUpdater.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <utility>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QSysInfo>
#include <QtConcurrent/QtConcurrentRun>

#include "base/BackgroundPool.h"
#include "base/Clock.h"
#include "base/FileOps.h"
#include "base/JsonRecords.h"
#include "base/Logging.h"
#include "base/LoopbackHost.h"
#include "updater/UpdateInstallFolder.h"
#include "updater/UpdatePackage.h"

namespace
{

// A signature is 64 bytes; a longer answer is not one.
constexpr qint64 kMaxSignatureBytes = 4096;
constexpr qint64 kMaxManifestBytes = 1024 * 1024;
// What Qt may hold of a reply before we read it.
constexpr qint64 kReadBufferBytes = 1024 * 1024;
// How often, in bytes written, a download looks at the free space left.
constexpr qint64 kSpaceCheckBytes = 8 * 1024 * 1024;
constexpr qint64 kMegabyte = 1024 * 1024;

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

struct AppUpdater::Unpacked
{
    Expected<QString, UpdateError> top = makeUnexpected(UpdateError {});
};

AppUpdater::AppUpdater(Config config, Hooks hooks, Clock& clock, QObject* parent)
    : QObject(parent)
    , m_config(std::move(config))
    , m_hooks(std::move(hooks))
    , m_clock(clock)
    , m_runningVersion(m_config.runningVersion.isEmpty() ? currentVersion() : m_config.runningVersion)
    , m_downloadFolder(m_config.downloadFolder.isEmpty() ? defaultDownloadFolder() : m_config.downloadFolder)
    , m_settings(m_config.settingsFile.isEmpty()
              ? std::make_unique<QSettings>()
              : std::make_unique<QSettings>(m_config.settingsFile, QSettings::IniFormat))
    , m_network(new QNetworkAccessManager(this))
{
    m_periodicTimer.setSingleShot(false);
    // The timer belongs to the updater: a firing after it went cannot happen.
    connect(&m_periodicTimer, &QTimer::timeout, this, [this] { checkForUpdates(true); });
}

AppUpdater::~AppUpdater()
{
    endTransfer(true);
}

QString AppUpdater::currentVersion()
{
    const QString version = QCoreApplication::applicationVersion();
    return version.isEmpty() ? kDevelopmentVersion : version;
}

bool AppUpdater::isVersionNewerThan(const QString& candidate, const QString& reference)
{
    const auto numbers = [](const QString& version) {
        QList<qint64> out;
        for (const QString& piece : version.split(u'.', Qt::SkipEmptyParts)) {
            bool ok = false;
            const qint64 value = piece.toLongLong(&ok, 10);
            if (ok && piece.trimmed() == piece)
                out.append(value);
        }
        return out;
    };
    const QList<qint64> a = numbers(candidate);
    const QList<qint64> b = numbers(reference);
    for (qsizetype i = 0; i < std::max(a.size(), b.size()); ++i) {
        const qint64 left = a.value(i, 0);
        const qint64 right = b.value(i, 0);
        if (left != right)
            return left > right;
    }
    return false;
}

int AppUpdater::removeOutdatedArchives(const QString& downloadFolder, const QString& runningVersion)
{
    // "Orvane-<version>-linux-<arch>.tar.xz", and its ".sig".
    static const QRegularExpression archive(QStringLiteral("^Orvane-(.+)-linux-[^-]+\\.tar\\.xz(\\.sig)?$"));
    const QDir folder(downloadFolder);
    QList<std::pair<QString, QString>> found; // file name, version
    QString newest = runningVersion;
    for (const QString& name : folder.entryList(QDir::Files | QDir::Hidden)) {
        const QRegularExpressionMatch match = archive.match(name);
        if (!match.hasMatch())
            continue;
        found.append({ name, match.captured(1) });
        if (isVersionNewerThan(match.captured(1), newest))
            newest = match.captured(1);
    }
    int removed = 0;
    for (const auto& [name, version] : found) {
        const bool installable = isVersionNewerThan(version, runningVersion) && !isVersionNewerThan(newest, version);
        if (!installable && QFile::remove(folder.filePath(name)))
            ++removed;
    }
    return removed;
}

QString AppUpdater::defaultDownloadFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QStringLiteral("/updates");
}

QString AppUpdater::archiveName(const QString& version)
{
    return QStringLiteral("Orvane-%1-linux-%2.tar.xz").arg(version, QSysInfo::currentCpuArchitecture());
}

bool AppUpdater::shouldShowBanner() const
{
    switch (m_state.kind) {
    case UpdateState::Kind::available:
    case UpdateState::Kind::downloading:
    case UpdateState::Kind::readyToInstall:
    case UpdateState::Kind::installing:
        return true;
    default:
        return false;
    }
}

std::optional<QString> AppUpdater::offeredVersion() const
{
    switch (m_state.kind) {
    case UpdateState::Kind::available:
        return m_state.version;
    case UpdateState::Kind::downloading:
    case UpdateState::Kind::readyToInstall:
    case UpdateState::Kind::installing:
        return m_pendingVersion;
    default:
        return std::nullopt;
    }
}

void AppUpdater::setState(UpdateState state)
{
    if (state == m_state)
        return;
    m_state = std::move(state);
    emit stateChanged(m_state);
}

bool AppUpdater::isBusy(UpdateState::Kind kind)
{
    return kind == UpdateState::Kind::downloading || kind == UpdateState::Kind::readyToInstall
        || kind == UpdateState::Kind::installing;
}

// Checks

void AppUpdater::startPeriodicChecks()
{
    if (m_runningVersion == kDevelopmentVersion)
        return;
    const double last = m_settings->value(kLastCheckKey, 0.0).toDouble();
    const double now = static_cast<double>(m_clock.now().toMSecsSinceEpoch()) / 1000.0;
    // The check only sends its request here; its answer comes later.
    if (last == 0.0 || now - last >= kCheckInterval)
        checkForUpdates(true);
    m_periodicTimer.start(m_clock.timerInterval(std::chrono::milliseconds(static_cast<qint64>(kCheckInterval * 1000))));
}

QNetworkReply* AppUpdater::get(const QUrl& url, std::chrono::milliseconds timeout)
{
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::UserAgentHeader, kUserAgent);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setTransferTimeout(static_cast<int>(timeout.count()));
    // The default redirect policy stays: never from https to http.
    if (m_config.tls)
        request.setSslConfiguration(*m_config.tls);
    return m_network->get(request);
}

void AppUpdater::checkForUpdates(bool silent)
{
    // A download, a downloaded archive and an install are worth more than any answer a check could give.
    if (isBusy(m_state.kind))
        return;
    if (!silent)
        setState(UpdateState::checking());
    QNetworkReply* reply = get(m_config.manifestURL, kManifestTimeout);
    ++m_runningChecks;
    // The body is taken as it arrives and the transfer ends at the cap: an endless answer costs 1 MB.
    reply->setReadBufferSize(64 * 1024);
    auto body = std::make_shared<QByteArray>();
    auto tooLong = std::make_shared<bool>(false);
    connect(reply, &QNetworkReply::readyRead, this, [reply, body, tooLong] {
        if (*tooLong)
            return;
        body->append(reply->read(kMaxManifestBytes + 1 - body->size()));
        if (body->size() > kMaxManifestBytes) {
            *tooLong = true;
            reply->abort();
        }
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply, silent, body, tooLong] {
        reply->deleteLater();
        --m_runningChecks;
        if (!*tooLong && reply->bytesAvailable() > 0)
            body->append(reply->read(kMaxManifestBytes + 1 - body->size()));
        finishCheck(reply, *tooLong || body->size() > kMaxManifestBytes ? std::nullopt : std::optional(*body), silent);
    });
}

void AppUpdater::finishCheck(QNetworkReply* reply, const std::optional<QByteArray>& body, bool silent)
{
    if (isBusy(m_state.kind))
        return;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    Expected<Manifest, UpdateError> manifest = makeUnexpected(UpdateError {});
    if (!body)
        manifest
            = makeUnexpected(UpdateError::of(UpdateError::Kind::invalidManifest, QStringLiteral("it is too long")));
    else if (status.isValid() && (status.toInt() < 200 || status.toInt() > 299))
        manifest = makeUnexpected(UpdateError::http(status.toInt()));
    else if (reply->error() != QNetworkReply::NoError)
        manifest = makeUnexpected(UpdateError::of(UpdateError::Kind::other, reply->errorString()));
    else if (!status.isValid())
        manifest = makeUnexpected(UpdateError::http(0));
    else
        manifest = parseManifest(*body);

    if (!manifest) {
        if (!silent)
            setState(UpdateState::failed(manifest.error().description()));
        return;
    }
    m_settings->setValue(kLastCheckKey, static_cast<double>(m_clock.now().toMSecsSinceEpoch()) / 1000.0);
    if (isVersionNewerThan(manifest->version, m_runningVersion)) {
        const QVariant dismissed = m_settings->value(kDismissedVersionKey);
        if (silent && dismissed.typeId() == QMetaType::QString && dismissed.toString() == manifest->version)
            return;
        m_offeredSize = manifest->size;
        setState(UpdateState::available(manifest->version, manifest->notes, manifest->downloadURL));
        return;
    }
    if (silent)
        return;
    setState(UpdateState::upToDate());
    QTimer::singleShot(m_clock.timerInterval(kUpToDateFallback), this, [this] {
        if (m_state.kind == UpdateState::Kind::upToDate)
            setState(UpdateState::idle());
    });
}

Expected<AppUpdater::Manifest, UpdateError> AppUpdater::parseManifest(const QByteArray& body)
{
    const auto invalid = [](const QString& detail) {
        return makeUnexpected(UpdateError::of(UpdateError::Kind::invalidManifest, detail));
    };
    if (body.size() > kMaxManifestBytes)
        return invalid(QStringLiteral("it is too long"));
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    if (!document.isObject())
        return invalid(parseError.error != QJsonParseError::NoError ? parseError.errorString()
                                                                    : QStringLiteral("it is not a JSON object"));
    const QJsonObject object = document.object();
    Manifest manifest;
    for (const QString& key :
        { QStringLiteral("version"), QStringLiteral("notes"), QStringLiteral("downloadURL"), QStringLiteral("tag") }) {
        const auto value = JsonRecords::string(object, key);
        if (!value)
            return invalid(value.error().message);
        if (key == QStringLiteral("version"))
            manifest.version = *value;
        else if (key == QStringLiteral("notes"))
            manifest.notes = *value;
        else if (key == QStringLiteral("downloadURL"))
            manifest.downloadURL = QUrl(*value, QUrl::StrictMode);
    }
    // "size", the archive's length in bytes, is optional; a download stops past it.
    if (const QJsonValue size = object.value(QStringLiteral("size")); !size.isUndefined()) {
        const double bytes = size.toDouble(-1);
        if (!size.isDouble() || bytes < 1 || bytes > double(kMaxArchiveBytes) || bytes != std::floor(bytes))
            return invalid(QStringLiteral("its size is not a number of bytes up to %1").arg(kMaxArchiveBytes));
        manifest.size = static_cast<qint64>(bytes);
    }
    // The version becomes part of a file name.
    static const QRegularExpression versionPattern(QStringLiteral("^[0-9A-Za-z.+-]{1,64}$"));
    if (!versionPattern.match(manifest.version).hasMatch())
        return invalid(QStringLiteral("its version is not a version"));
    const QUrl& url = manifest.downloadURL;
    const bool secure = url.scheme() == QStringLiteral("https")
        || (url.scheme() == QStringLiteral("http") && isLoopbackHost(url.host()));
    if (!url.isValid() || url.isRelative() || url.host().isEmpty() || !secure)
        return invalid(QStringLiteral("its download address is not an https address"));
    return manifest;
}

void AppUpdater::dismissUpdate()
{
    if (const auto version = offeredVersion())
        m_settings->setValue(kDismissedVersionKey, *version);
    setState(UpdateState::idle());
}

// Download

void AppUpdater::downloadUpdate()
{
    if (m_state.kind != UpdateState::Kind::available)
        return;
    // A download left running by a dismissal gives way to this one.
    endTransfer(true);
    ++m_downloadRun;
    m_pendingVersion = m_state.version;
    m_pendingDownloadURL = m_state.downloadURL;
    m_pendingSize = m_offeredSize;
    setState(UpdateState::downloading(0.0));
    if (auto opened = openDownloadFolder(); !opened) {
        failDownload(opened.error());
        return;
    }
    // The download's disk is the recordings' disk too: it keeps the reserve free, first and all along.
    if (const auto free = freeBytes(m_downloadDir.get()); free && *free < m_pendingSize + m_config.freeSpaceReserve) {
        failDownload(notEnoughSpace(m_pendingSize, m_config.freeSpaceReserve, *free));
        return;
    }
    m_archiveName = archiveName(*m_pendingVersion);
    // An older download of this version goes; other versions' files stay.
    ::unlinkat(m_downloadDir.get(), native(m_archiveName).constData(), 0);
    ::unlinkat(m_downloadDir.get(), native(m_archiveName + QStringLiteral(".sig")).constData(), 0);
    startTransfer(m_pendingDownloadURL, m_archiveName, false);
}

Expected<void, UpdateError> AppUpdater::openDownloadFolder()
{
    const QString parent = QFileInfo(m_downloadFolder).absolutePath();
    if (auto made = FileOps::ensureFolder(parent); !made)
        return makeUnexpected(UpdateError::of(UpdateError::Kind::other, made.error().message));
    if (::mkdir(native(m_downloadFolder).constData(), 0700) != 0 && errno != EEXIST)
        return makeUnexpected(systemError(QStringLiteral("Cannot create %1").arg(m_downloadFolder)));
    const QString unsafe
        = QStringLiteral("The download folder %1 is a symbolic link or not yours").arg(m_downloadFolder);
    // Opened without following a link, then judged by what was opened: nothing can be swapped in between.
    UniqueFd folder(::open(native(m_downloadFolder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info
    { };
    if (!folder || ::fstat(folder.get(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid())
        return makeUnexpected(UpdateError::of(UpdateError::Kind::other, unsafe));
    if ((info.st_mode & 0777) != 0700 && ::fchmod(folder.get(), 0700) != 0)
        return makeUnexpected(systemError(QStringLiteral("Cannot make %1 private").arg(m_downloadFolder)));
    m_downloadDir = std::move(folder);
    return {};
}

Expected<UniqueFd, UpdateError> AppUpdater::createPartFile(const QString& name)
{
    const QByteArray part = native(name + QStringLiteral(".part"));
    ::unlinkat(m_downloadDir.get(), part.constData(), 0);
    UniqueFd file(
        ::openat(m_downloadDir.get(), part.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file)
        return makeUnexpected(systemError(QStringLiteral("Cannot create %1").arg(QString::fromLocal8Bit(part))));
    return file;
}

void AppUpdater::startTransfer(const QUrl& url, const QString& fileName, bool isSignature)
{
    auto part = createPartFile(fileName);
    if (!part) {
        failDownload(part.error());
        return;
    }
    m_partFile = std::move(*part);
    m_partName = fileName + QStringLiteral(".part");
    m_writeFailed = false;
    m_transferRefused.reset();
    m_nextSpaceCheck = kSpaceCheckBytes;
    QNetworkReply* reply = get(url, kDownloadIdleTimeout);
    reply->setProperty("isSignature", isSignature);
    reply->setReadBufferSize(kReadBufferBytes);
    m_download = reply;
    // A length announced beyond the limit ends the transfer before its body.
    connect(reply, &QNetworkReply::metaDataChanged, this, [this, reply, isSignature] {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (reply != m_download || !length.isValid())
            return;
        const qint64 limit = isSignature ? kMaxSignatureBytes : (m_pendingSize > 0 ? m_pendingSize : kMaxArchiveBytes);
        if (length.toLongLong() > limit) {
            m_transferRefused
                = isSignature ? UpdateError::of(UpdateError::Kind::downloadFailed) : *tooMuch(0, length.toLongLong());
            reply->abort();
        }
    });
    connect(reply, &QNetworkReply::readyRead, this, [this, reply, isSignature] {
        if (reply != m_download || m_transferRefused)
            return;
        const QByteArray bytes = reply->readAll();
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
        if (m_transferRefused || !writeAll(m_partFile.get(), bytes)) {
            m_writeFailed = !m_transferRefused;
            reply->abort();
        }
    });
    connect(reply, &QNetworkReply::downloadProgress, this, [this, reply, isSignature](qint64 received, qint64 total) {
        // Only the transfer under way moves the bar, and only while the bar is shown: a late report after a
        // cancel, a dismissal or the end changes nothing.
        if (reply != m_download || isSignature || m_state.kind != UpdateState::Kind::downloading)
            return;
        const double fraction = total > 0 ? std::clamp(double(received) / double(total), 0.0, 1.0) : 0.0;
        setState(UpdateState::downloading(fraction));
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply] { onTransferFinished(reply); });
}

std::optional<UpdateError> AppUpdater::tooMuch(qint64 stored, qint64 arriving)
{
    const qint64 total = stored + arriving;
    if (m_pendingSize > 0 && total > m_pendingSize)
        return UpdateError::of(UpdateError::Kind::other,
            QStringLiteral("The update is larger than the %1 bytes its manifest states.").arg(m_pendingSize));
    if (total > kMaxArchiveBytes)
        return UpdateError::of(UpdateError::Kind::other,
            QStringLiteral("The update is larger than %1 MB.").arg(megabytes(kMaxArchiveBytes)));
    if (total < m_nextSpaceCheck)
        return std::nullopt;
    // Looked at every few megabytes: another program, or a recording, may be filling the disk too.
    m_nextSpaceCheck = total + kSpaceCheckBytes;
    const auto free = freeBytes(m_partFile.get());
    if (free && *free - arriving < m_config.freeSpaceReserve)
        return notEnoughSpace(m_pendingSize > 0 ? m_pendingSize : total, m_config.freeSpaceReserve, *free);
    return std::nullopt;
}

void AppUpdater::onTransferFinished(QNetworkReply* reply)
{
    reply->deleteLater();
    if (reply != m_download)
        return;
    const bool isSignature = reply->property("isSignature").toBool();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid() && (status.toInt() < 200 || status.toInt() > 299)) {
        failDownload(UpdateError::of(UpdateError::Kind::downloadFailed));
        return;
    }
    if (m_transferRefused) {
        failDownload(*m_transferRefused);
        return;
    }
    if (m_writeFailed) {
        failDownload(isSignature ? UpdateError::of(UpdateError::Kind::downloadFailed)
                                 : systemError(QStringLiteral("Cannot write the update")));
        return;
    }
    if (reply->error() != QNetworkReply::NoError) {
        failDownload(UpdateError::of(UpdateError::Kind::other, reply->errorString()));
        return;
    }
    struct stat info
    { };
    const QByteArray rest = reply->readAll();
    if (::fstat(m_partFile.get(), &info) != 0) {
        failDownload(UpdateError::of(UpdateError::Kind::downloadFailed));
        return;
    }
    if (const auto refused = isSignature ? std::nullopt : tooMuch(info.st_size, rest.size())) {
        failDownload(*refused);
        return;
    }
    if (!status.isValid() || !writeAll(m_partFile.get(), rest) || ::fsync(m_partFile.get()) != 0
        || ::fstat(m_partFile.get(), &info) != 0) {
        failDownload(UpdateError::of(UpdateError::Kind::downloadFailed));
        return;
    }
    const qint64 minimum = isSignature ? 1 : kMinimumArchiveBytes;
    if (info.st_size < minimum || (isSignature && info.st_size > kMaxSignatureBytes)) {
        failDownload(UpdateError::of(UpdateError::Kind::downloadFailed));
        return;
    }
    if (!isSignature && m_pendingSize > 0 && info.st_size != m_pendingSize) {
        failDownload(UpdateError::of(UpdateError::Kind::other,
            QStringLiteral("The update is %1 bytes, not the %2 its manifest states.")
                .arg(info.st_size)
                .arg(m_pendingSize)));
        return;
    }
    m_partFile.close();
    const QString finalName = isSignature ? m_archiveName + QStringLiteral(".sig") : m_archiveName;
    if (::renameat(
            m_downloadDir.get(), native(m_partName).constData(), m_downloadDir.get(), native(finalName).constData())
        != 0) {
        failDownload(systemError(QStringLiteral("Cannot store the update")));
        return;
    }
    m_partName.clear();
    m_download = nullptr;
    if (!isSignature) {
        startTransfer(QUrl(m_pendingDownloadURL.toString() + QStringLiteral(".sig")), m_archiveName, true);
        return;
    }
    endTransfer(false);
    finishDownload();
}

void AppUpdater::finishDownload()
{
    const QString archive = QDir(m_downloadFolder).filePath(m_archiveName);
    const QString installFolder
        = m_config.installFolder.isEmpty() ? UpdateInstallFolder::ofRunningProgram() : m_config.installFolder;
    const auto replaceable = UpdateInstallFolder::checkReplaceable(installFolder);
    if (replaceable) {
        setState(UpdateState::readyToInstall(archive));
        return;
    }
    // Installed by someone else: the download is all this program offers, and only once its signature holds.
    const QString text = replaceable.error().description() + u' '
        + QStringLiteral("The new version is in %1.").arg(QDir::toNativeSeparators(archive));
    auto* watcher = new QFutureWatcher<bool>(this);
    connect(watcher, &QFutureWatcher<bool>::finished, this, [this, watcher, archive, text, run = m_downloadRun] {
        watcher->deleteLater();
        if (run != m_downloadRun)
            return;
        if (!watcher->result()) {
            QFile::remove(archive);
            QFile::remove(archive + QStringLiteral(".sig"));
            failDownload(UpdateError::of(UpdateError::Kind::signatureFailed));
            return;
        }
        setState(UpdateState::readyToInstall(archive, text));
    });
    watcher->setFuture(QtConcurrent::run(&backgroundPool(), [archive, key = m_config.publicKey] {
        return static_cast<bool>(UpdatePackage::verifySignature(archive, archive + QStringLiteral(".sig"), key));
    }));
}

void AppUpdater::failDownload(const UpdateError& error)
{
    endTransfer(true);
    qCWarning(lcAppUpdater, "Download failed: %s", qUtf8Printable(error.description()));
    setState(UpdateState::failed(QStringLiteral("Download failed: ") + error.description()));
}

void AppUpdater::endTransfer(bool removePart)
{
    if (QNetworkReply* reply = m_download) {
        // Forgotten first: the finished() that abort() sends finds no transfer of its own.
        m_download = nullptr;
        reply->abort();
    }
    m_partFile.close();
    if (removePart && !m_partName.isEmpty() && m_downloadDir)
        ::unlinkat(m_downloadDir.get(), native(m_partName).constData(), 0);
    m_partName.clear();
    m_downloadDir.close();
}

void AppUpdater::cancelDownload()
{
    endTransfer(true);
    ++m_downloadRun;
    setState(UpdateState::idle());
}

// Install

void AppUpdater::installUpdate()
{
    if (m_state.kind != UpdateState::Kind::readyToInstall) {
        qCCritical(lcAppUpdater, "installUpdate called but state is not readyToInstall");
        return;
    }
    if (!m_state.message.isEmpty()) {
        qCCritical(lcAppUpdater, "installUpdate called for an installation that cannot take it");
        return;
    }
    continueInstall();
}

void AppUpdater::cancelInstall()
{
    if (m_state.kind != UpdateState::Kind::installing || !m_waitingForWork)
        return;
    m_waitingForWork = false;
    setState(UpdateState::readyToInstall(m_state.archivePath));
}

void AppUpdater::postRecordingWorkChanged()
{
    // The recording that refused the install has ended: the install is offered again.
    if (m_state.kind == UpdateState::Kind::readyToInstall && !m_state.refusal.isEmpty()
        && !(m_hooks.isRecording && m_hooks.isRecording())) {
        setState(UpdateState::readyToInstall(m_state.archivePath, m_state.message));
        return;
    }
    if (m_waitingForWork && !(m_hooks.isRefining && m_hooks.isRefining())) {
        m_waitingForWork = false;
        continueInstall();
    }
}

void AppUpdater::continueInstall()
{
    const QString archive = m_state.archivePath;
    // Refusals first: nothing is touched. A recording only puts the install off: the verified archive stays
    // ready, and the banner says why until the recording has ended.
    if (m_hooks.isRecording && m_hooks.isRecording()) {
        const UpdateError refused = UpdateError::of(UpdateError::Kind::recording);
        qCWarning(lcAppUpdater, "Install refused: %s", qUtf8Printable(refused.description()));
        UpdateState ready = UpdateState::readyToInstall(archive);
        ready.refusal = refused.description();
        setState(ready);
        return;
    }
    const QString installFolder
        = m_config.installFolder.isEmpty() ? UpdateInstallFolder::ofRunningProgram() : m_config.installFolder;
    if (auto replaceable = UpdateInstallFolder::checkReplaceable(installFolder); !replaceable) {
        failInstall(replaceable.error());
        return;
    }
    // A refinement would be cut off by the restart and its result dropped: the install waits for it.
    if (m_hooks.isRefining && m_hooks.isRefining()) {
        m_waitingForWork = true;
        UpdateState waiting = UpdateState::installing(QStringLiteral("Waiting for the refinement to finish..."));
        waiting.archivePath = archive;
        setState(waiting);
        qCInfo(lcAppUpdater, "The install waits for the refinement to finish");
        return;
    }
    setState(UpdateState::installing());
    qCInfo(lcAppUpdater, "Starting install from %s", qUtf8Printable(archive));
    const auto unpackFolder = UpdateInstallFolder::makeUnpackFolder(installFolder);
    if (!unpackFolder) {
        failInstall(unpackFolder.error());
        return;
    }

    // The signature first: nothing of an unverified archive is unpacked.
    const QByteArray key = m_config.publicKey;
    const QString version = m_pendingVersion.value_or(QString());
    const QString folder = *unpackFolder;
    auto* watcher = new QFutureWatcher<Unpacked>(this);
    connect(watcher, &QFutureWatcher<Unpacked>::finished, this, [this, watcher, folder, installFolder] {
        watcher->deleteLater();
        const Unpacked result = watcher->result();
        if (!result.top) {
            QDir(folder).removeRecursively();
            failInstall(result.top.error());
            return;
        }
        finishInstall(*result.top, installFolder, folder);
    });
    watcher->setFuture(QtConcurrent::run(&backgroundPool(), [archive, key, version, folder] {
        Unpacked out;
        if (auto verified = UpdatePackage::verifySignature(archive, archive + QStringLiteral(".sig"), key); !verified) {
            out.top = makeUnexpected(verified.error());
            return out;
        }
        out.top = UpdatePackage::unpack(archive, folder);
        if (out.top) {
            if (auto layout = UpdatePackage::checkLayout(*out.top, version); !layout)
                out.top = makeUnexpected(layout.error());
        }
        return out;
    }));
}

void AppUpdater::finishInstall(const QString& top, const QString& installFolder, const QString& unpackFolder)
{
    if (m_hooks.saveOpenNote)
        m_hooks.saveOpenNote();
    if (auto swapped = UpdateInstallFolder::exchange(installFolder, top); !swapped) {
        QDir(unpackFolder).removeRecursively();
        failInstall(swapped.error());
        return;
    }
    const QVariant dismissed = m_settings->value(kDismissedVersionKey);
    m_settings->remove(kDismissedVersionKey);

    const QString program = QDir(installFolder).filePath(QStringLiteral("bin/orvane"));
    const QStringList arguments { QStringLiteral("--after-update"), QStringLiteral("--wait-pid"),
        QString::number(::getpid()) };
    auto launched
        = m_hooks.launch ? m_hooks.launch(program, arguments) : UpdateHandover::start(program, arguments, true);
    if (!launched) {
        qCCritical(lcAppUpdater, "%s", qUtf8Printable(launched.error()));
        // The old program goes back where it was; the unpacked one is thrown away.
        const auto restored = UpdateInstallFolder::exchange(installFolder, top);
        if (restored)
            QDir(unpackFolder).removeRecursively();
        else
            qCCritical(
                lcAppUpdater, "Cannot put the old program back: %s", qUtf8Printable(restored.error().description()));
        if (dismissed.isValid())
            m_settings->setValue(kDismissedVersionKey, dismissed);
        failInstall(UpdateError::of(UpdateError::Kind::other, QStringLiteral("The new version could not be started.")));
        return;
    }
    // The old program stays beside the new one until the new one reports its start (see finishHandover).
    m_handover = UpdateHandover::Pending {
        .child = std::move(*launched),
        .installFolder = installFolder,
        .oldCopy = top,
        .unpackFolder = unpackFolder,
        .newVersion = m_pendingVersion.value_or(QString()),
        .oldVersion = m_runningVersion,
    };
    qCInfo(lcAppUpdater, "Started the new version %s, quitting", qUtf8Printable(program));
    if (m_hooks.quit)
        m_hooks.quit();
}

AppUpdater::HandoverResult AppUpdater::finishHandover(std::chrono::milliseconds wait)
{
    using Kind = HandoverResult::Kind;
    if (!m_handover)
        return {};
    UpdateHandover::Pending handover = std::move(*m_handover);
    m_handover.reset();
    if (!handover.child.channel)
        return { Kind::started, {} };
    qCInfo(lcAppUpdater, "Waiting for version %s to start", qUtf8Printable(handover.newVersion));
    const UpdateHandover::Outcome outcome = UpdateHandover::await(handover.child, wait);
    if (outcome.started) {
        qCInfo(lcAppUpdater, "Version %s started", qUtf8Printable(handover.newVersion));
        return { Kind::started, {} };
    }
    const QString text = UpdateHandover::rolledBackText(handover, outcome);
    qCCritical(lcAppUpdater, "%s", qUtf8Printable(text));
    if (auto back = UpdateHandover::rollBack(handover); !back) {
        const QString stranded = QStringLiteral("Version %1 did not start (%2), and Orvane could not put version %3 "
                                                "back (%4). It is in %5.")
                                     .arg(handover.newVersion, outcome.reason, handover.oldVersion,
                                         back.error().description(), handover.oldCopy);
        qCCritical(lcAppUpdater, "%s", qUtf8Printable(stranded));
        return { Kind::stranded, stranded };
    }
    // The new version and its archive go; the old one is the installation again.
    UpdateInstallFolder::removeLeftovers(handover.installFolder, m_downloadFolder);
    // Written at once: the program started next reads it. Manual checks still offer the version.
    m_settings->setValue(kDismissedVersionKey, handover.newVersion);
    m_settings->sync();
    const QString program = QDir(handover.installFolder).filePath(QStringLiteral("bin/orvane"));
    if (auto started = UpdateHandover::start(program, { QStringLiteral("--update-failed"), text }, false); !started) {
        qCCritical(lcAppUpdater, "%s", qUtf8Printable(started.error()));
        return { Kind::stranded, text + u' ' + started.error() };
    }
    return { Kind::rolledBack, text };
}

void AppUpdater::reportRolledBack(const QString& text)
{
    setState(UpdateState::failed(QStringLiteral("Install failed: ") + text));
}

void AppUpdater::failInstall(const UpdateError& error)
{
    qCCritical(lcAppUpdater, "Install failed: %s", qUtf8Printable(error.description()));
    setState(UpdateState::failed(QStringLiteral("Install failed: ") + error.description()));
}
