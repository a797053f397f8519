/*
 * Carries an update from the version check through download and unpacking to a swapped install
 * folder and the start of the new program. The kind of m_state steers it: downloadUpdate() and
 * installUpdate() go ahead only from the kind they need, and changes pass through setState(),
 * which tells observers. A check leads to available, a download to readyToInstall, and an install
 * through continueInstall(), unpackInBackground() and finishInstall() to a pending handover that
 * finishHandover() completes. Signature checks and unpacking run on the background pool and report
 * back through watchers. The hooks let a recording or a refinement put an install off.
 */
#include "updater/AppUpdater.h"

#include <utility>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFutureWatcher>
#include <QNetworkAccessManager>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QSysInfo>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include "base/BackgroundPool.h"
#include "base/Clock.h"
#include "base/Logging.h"
#include "updater/UpdateInstallFolder.h"
#include "updater/UpdatePackage.h"

// What the background unpack hands back: the path later swapped in, or the error. It starts as an
// error, so a default-made value never passes for an unpacked program.
struct AppUpdater::Unpacked
{
    Expected<QString, UpdateError> top = makeUnexpected(UpdateError {});
};

// Empty config fields fall back to the program's own version, the default settings store and the
// default download folder. The initialisers read m_config because `config` has been moved from.
// The callback given to m_check makes its checks silent ones.
AppUpdater::AppUpdater(Config config, Hooks hooks, Clock& clock, QObject* parent)
    : QObject(parent)
    , m_config(std::move(config))
    , m_hooks(std::move(hooks))
    , m_clock(clock)
    , m_runningVersion(m_config.runningVersion.isEmpty() ? currentVersion() : m_config.runningVersion)
    , m_settings(m_config.settingsFile.isEmpty()
              ? std::make_unique<QSettings>()
              : std::make_unique<QSettings>(m_config.settingsFile, QSettings::IniFormat))
    , m_network(new QNetworkAccessManager(this))
    , m_check(*m_network, m_config.manifestURL, m_config.tls, m_clock, *m_settings, [this] { checkForUpdates(true); })
    , m_download(*m_network, m_config.downloadFolder.isEmpty() ? defaultDownloadFolder() : m_config.downloadFolder,
          m_config.freeSpaceReserve, m_config.tls)
{
    connect(&m_download, &UpdateDownload::progressed, this, [this](double fraction) {
        // Only while the bar is shown: a late report after a dismissal or the end changes nothing.
        if (m_state.kind == UpdateState::Kind::downloading)
            setState(UpdateState::downloading(fraction));
    });
    connect(&m_download, &UpdateDownload::stored, this, &AppUpdater::finishDownload);
    connect(&m_download, &UpdateDownload::failed, this, &AppUpdater::failDownload);
}

AppUpdater::~AppUpdater() = default;

// An empty application version counts as a development build, for which startPeriodicChecks() does
// nothing.
QString AppUpdater::currentVersion()
{
    const QString version = QCoreApplication::applicationVersion();
    return version.isEmpty() ? kDevelopmentVersion : version;
}

// Compares number by number, not as text: "1.10" is newer than "1.9" because 10 > 9. Missing
// numbers count as 0, so "1.2" and "1.2.0" are equal and neither is newer.
bool AppUpdater::isVersionNewerThan(const QString& candidate, const QString& reference)
{
    const auto numbers = [](const QString& version) {
        QList<qint64> out;
        for (const QString& piece : version.split(u'.', Qt::SkipEmptyParts)) {
            bool ok = false;
            const qint64 value = piece.toLongLong(&ok, 10);
            // toLongLong() accepts surrounding spaces, so the trimmed comparison drops such
            // pieces. A piece that is no whole number or overflows is dropped too: "2.0-beta"
            // yields only 2.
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

// Keeps only archives of the newest version found, and only when that is newer than the running
// one; signatures match the pattern too and share their archive's fate. With 1.2.0 running and
// 1.1.0, 1.3.0 and 1.4.0 on disk, only 1.4.0 stays. Returns the number of files removed,
// signatures included.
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
    // A second pass, because the newest version is known only after all names have been read.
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
    // Must keep matching the pattern in removeOutdatedArchives(), or old downloads would pile up.
    // For version 1.4.0 on x86_64 it gives "Orvane-1.4.0-linux-x86_64.tar.xz".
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

// Only the available state is given the version; from the download on it comes from
// m_pendingVersion, set in downloadUpdate().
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
    // An equal state emits nothing. Otherwise m_state is replaced before the signal, so observers
    // that ask the updater see the new state; callers that still need a value of the old one copy
    // it first.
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

QString AppUpdater::installFolder() const
{
    return m_config.installFolder.isEmpty() ? UpdateInstallFolder::ofRunningProgram() : m_config.installFolder;
}

// Checks

void AppUpdater::startPeriodicChecks()
{
    if (m_runningVersion == kDevelopmentVersion)
        return;
    // The check only sends its request here; its answer comes later.
    if (m_check.isDue())
        checkForUpdates(true);
    m_check.startTimer();
}

void AppUpdater::checkForUpdates(bool silent)
{
    // A download, a downloaded archive and an install are worth more than any answer a check could give.
    if (isBusy(m_state.kind))
        return;
    // A silent check leaves the shown state alone until it has a version to offer.
    if (!silent)
        setState(UpdateState::checking());
    m_check.fetch([this, silent](const UpdateCheck::Answer& manifest) { finishCheck(manifest, silent); });
}

void AppUpdater::finishCheck(const UpdateCheck::Answer& manifest, bool silent)
{
    // Asked again because a download may have begun between the request and this answer.
    if (isBusy(m_state.kind))
        return;
    // A failed check returns before recordCheck(), so it is not recorded as done; only a manual
    // one shows the error.
    if (!manifest) {
        if (!silent)
            setState(UpdateState::failed(manifest.error().description()));
        return;
    }
    m_check.recordCheck();
    if (isVersionNewerThan(manifest->version, m_runningVersion)) {
        // A dismissal silences exactly one version, and only for silent checks: after dismissing
        // 1.4.0, a silent check still offers 1.5.0, and a manual one offers 1.4.0 again.
        const QVariant dismissed = m_settings->value(kDismissedVersionKey);
        if (silent && dismissed.typeId() == QMetaType::QString && dismissed.toString() == manifest->version)
            return;
        // The state does not carry the size, so it is kept here for downloadUpdate() to pass on.
        m_offeredSize = manifest->size;
        setState(UpdateState::available(manifest->version, manifest->notes, manifest->downloadURL));
        return;
    }
    if (silent)
        return;
    setState(UpdateState::upToDate());
    QTimer::singleShot(m_clock.timerInterval(kUpToDateFallback), this, [this] {
        // Another check or an offer may have replaced the state before the timer fires; that state
        // must not be wiped.
        if (m_state.kind == UpdateState::Kind::upToDate)
            setState(UpdateState::idle());
    });
}

void AppUpdater::dismissUpdate()
{
    // Read before the state turns idle, since offeredVersion() has no answer for idle.
    if (const auto version = offeredVersion())
        m_settings->setValue(kDismissedVersionKey, *version);
    setState(UpdateState::idle());
}

// Download

void AppUpdater::downloadUpdate()
{
    if (m_state.kind != UpdateState::Kind::available)
        return;
    // Numbers this download, so that a signature check left over from an earlier one can be told
    // apart in finishDownload().
    ++m_downloadRun;
    // Version and address are copied before setState() replaces the state that holds them.
    m_pendingVersion = m_state.version;
    const QUrl url = m_state.downloadURL;
    setState(UpdateState::downloading(0.0));
    m_download.start(url, archiveName(*m_pendingVersion), m_offeredSize);
}

void AppUpdater::finishDownload(const QString& archive)
{
    // With a replaceable folder the signature is not checked here; unpackVerified() gets the key
    // at install time. Otherwise the user takes the archive by hand, so it is verified before its
    // path is shown.
    const auto replaceable = UpdateInstallFolder::checkReplaceable(installFolder());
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
        // A cancel or a new download raises the counter: a check started in run 3 is ignored once
        // the counter is 4, so it cannot change the state of what came after.
        if (run != m_downloadRun)
            return;
        if (!watcher->result()) {
            // The archive and its signature go together, so a file that failed the check is not
            // left for the user to install.
            QFile::remove(archive);
            QFile::remove(archive + QStringLiteral(".sig"));
            failDownload(UpdateError::of(UpdateError::Kind::signatureFailed));
            return;
        }
        // The text fills the state's message, which makes installUpdate() refuse this archive.
        setState(UpdateState::readyToInstall(archive, text));
    });
    // Runs on a pool thread, so it captures copies of the path and key and does not touch the
    // updater.
    watcher->setFuture(QtConcurrent::run(&backgroundPool(), [archive, key = m_config.publicKey] {
        return static_cast<bool>(UpdatePackage::verifySignature(archive, archive + QStringLiteral(".sig"), key));
    }));
}

void AppUpdater::failDownload(const UpdateError& error)
{
    qCWarning(lcAppUpdater, "Download failed: %s", qUtf8Printable(error.description()));
    setState(UpdateState::failed(QStringLiteral("Download failed: ") + error.description()));
}

void AppUpdater::cancelDownload()
{
    m_download.cancel();
    // Stopping the transfer does not stop a signature check already running; raising the counter
    // makes its result ignored.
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
    // Only the wait for a refinement can be called off. Once unpacking has begun, this does
    // nothing.
    if (m_state.kind != UpdateState::Kind::installing || !m_waitingForWork)
        return;
    // Cleared so that the end of the refinement does not start the cancelled install.
    m_waitingForWork = false;
    setState(UpdateState::readyToInstall(m_state.archivePath));
}

// Asks the hooks afresh; a hook that is not set counts as no work. After a recording the refusal
// is only cleared and the user must start the install again, while an install waiting for a
// refinement goes on by itself.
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

// Entered from installUpdate() and again when a refinement ends, so each check is repeated: a
// recording begun during the wait still refuses the install.
void AppUpdater::continueInstall()
{
    // Copied first because setState() below replaces m_state.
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
    const QString folder = installFolder();
    if (auto replaceable = UpdateInstallFolder::checkReplaceable(folder); !replaceable) {
        failInstall(replaceable.error());
        return;
    }
    // A refinement would be cut off by the restart and its result dropped: the install waits for it.
    if (m_hooks.isRefining && m_hooks.isRefining()) {
        m_waitingForWork = true;
        UpdateState waiting = UpdateState::installing(QStringLiteral("Waiting for the refinement to finish..."));
        // The path travels with the waiting state: continueInstall() reads it on resuming, and
        // cancelInstall() needs it to return to readyToInstall.
        waiting.archivePath = archive;
        setState(waiting);
        qCInfo(lcAppUpdater, "The install waits for the refinement to finish");
        return;
    }
    setState(UpdateState::installing());
    qCInfo(lcAppUpdater, "Starting install from %s", qUtf8Printable(archive));
    const auto unpackFolder = UpdateInstallFolder::makeUnpackFolder(folder);
    if (!unpackFolder) {
        failInstall(unpackFolder.error());
        return;
    }
    unpackInBackground(archive, folder, *unpackFolder);
}

void AppUpdater::unpackInBackground(const QString& archive, const QString& installFolder, const QString& unpackFolder)
{
    auto* watcher = new QFutureWatcher<Unpacked>(this);
    connect(watcher, &QFutureWatcher<Unpacked>::finished, this, [this, watcher, unpackFolder, installFolder] {
        watcher->deleteLater();
        const Unpacked result = watcher->result();
        if (!result.top) {
            // A failed unpack may leave files behind; the folder is removed before the failure is
            // shown.
            QDir(unpackFolder).removeRecursively();
            failInstall(result.top.error());
            return;
        }
        finishInstall(*result.top, installFolder, unpackFolder);
    });
    watcher->setFuture(QtConcurrent::run(&backgroundPool(),
        [archive, key = m_config.publicKey, version = m_pendingVersion.value_or(QString()), unpackFolder] {
            // The pending version goes along with the key, so the unpacking knows which version
            // was offered.
            return Unpacked { UpdatePackage::unpackVerified(archive, key, version, unpackFolder) };
        }));
}

// Runs after a verified unpack. The note is saved before the swap because quitting follows. `top`,
// the unpacked program's path, is handed on as the old copy's path, since the swap exchanges the
// two.
void AppUpdater::finishInstall(const QString& top, const QString& installFolder, const QString& unpackFolder)
{
    if (m_hooks.saveOpenNote)
        m_hooks.saveOpenNote();
    // The new program starts without the dismissal; it comes back when the new program cannot start.
    const QVariant dismissed = m_settings->value(kDismissedVersionKey);
    m_settings->remove(kDismissedVersionKey);
    auto launched = UpdateHandover::swapIn(installFolder, top, unpackFolder, m_hooks.launch);
    if (!launched) {
        // Put back only if there was one, so a failed launch leaves the settings as they were.
        if (dismissed.isValid())
            m_settings->setValue(kDismissedVersionKey, dismissed);
        failInstall(launched.error());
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
    // Comes last: m_handover must be filled by now, because finishHandover() does nothing without
    // it.
    if (m_hooks.quit)
        m_hooks.quit();
}

AppUpdater::HandoverResult AppUpdater::finishHandover(std::chrono::milliseconds wait)
{
    if (!m_handover)
        return {};
    // Taken out and reset first, so a second call returns an empty result and does not finish the
    // same handover twice.
    UpdateHandover::Pending handover = std::move(*m_handover);
    m_handover.reset();
    // Copied before the handover is moved into finish(); the callback stores it as dismissed, so
    // silent checks do not offer that version again.
    const QString failedVersion = handover.newVersion;
    return UpdateHandover::finish(std::move(handover), wait, m_download.folder(), [this, failedVersion] {
        // Written at once: the program started next reads it. Manual checks still offer the version.
        m_settings->setValue(kDismissedVersionKey, failedVersion);
        m_settings->sync();
    });
}

// Shows the same "Install failed" wording as failInstall(), but from a ready text and without
// logging.
void AppUpdater::reportRolledBack(const QString& text)
{
    setState(UpdateState::failed(QStringLiteral("Install failed: ") + text));
}

// Failed is not a busy state, so a later check may run and offer the update again.
void AppUpdater::failInstall(const UpdateError& error)
{
    qCCritical(lcAppUpdater, "Install failed: %s", qUtf8Printable(error.description()));
    setState(UpdateState::failed(QStringLiteral("Install failed: ") + error.description()));
}
