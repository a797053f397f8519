#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include <QByteArray>
#include <QObject>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>

#include "base/SharedInstance.h"
#include "updater/UpdateCheck.h"
#include "updater/UpdateDownload.h"
#include "updater/UpdateError.h"
#include "updater/UpdateHandover.h"
#include "updater/UpdateState.h"

class Clock;
class QNetworkAccessManager;
class QSettings;

// Keeps the program current from the update manifest ("/downloads/updates-linux.json" on the update host): the
// periodic and manual checks, the offered version and its dismissal, the download of the signed archive into the
// user's cache, and the install that verifies, unpacks and swaps the installation folder, then starts the new
// program and quits through the application's own quit path. Its state drives the update banner and the
// Software Update section of the settings.
//
// A check never replaces downloading, readyToInstall or installing: the work under way stays. A download's
// progress counts only in downloading and only for the current transfer. Nothing downloaded is unpacked before its
// signature is verified against the build's public key, and a failed install leaves the old program in place.
//
// It coordinates the parts that do the work: UpdateCheck (the manifest and the periodic checks), UpdateDownload
// (the archive and its signature), UpdatePackage and UpdateInstallFolder (the checks, the unpacking, the swap) and
// UpdateHandover (the start of the new program and the roll-back when it does not start). Here: the state and
// which part may act in it.
//
// Thread rule: GUI thread only. The signature check and the unpacking run on the thread pool; their results come
// back to the GUI thread through a watcher. The clock and the hooks' targets outlive the updater.
class AppUpdater : public QObject, public SharedInstance<AppUpdater>
{
    Q_OBJECT
    Q_PROPERTY(UpdateState state READ state NOTIFY stateChanged)

public:
    static constexpr std::chrono::milliseconds kUpToDateFallback { 3000 };
    /// How long the new program waits for the old one to hand over the single instance.
    static constexpr std::chrono::milliseconds kOldProgramWait { 120000 };
    /// How long the old program waits, after handing over, for the new one to report its start.
    static constexpr std::chrono::milliseconds kNewProgramWait { 60000 };
    static inline const QString kDismissedVersionKey = QStringLiteral("appUpdater_dismissedVersion");
    /// The development build's version: no periodic checks.
    static inline const QString kDevelopmentVersion = QStringLiteral("0.0.0");

    struct Config
    {
        QUrl manifestURL;
        /// The raw 32-byte Ed25519 key the archives are signed with; empty: every install is refused.
        QByteArray publicKey;
        /// Empty: currentVersion().
        QString runningVersion;
        /// Empty: "updates" in the user's cache folder.
        QString downloadFolder;
        /// Empty: the installation folder of the running program.
        QString installFolder;
        /// The TLS settings of every request (tests trust their own certificate); none: the system's.
        std::optional<QSslConfiguration> tls;
        /// The user defaults file; empty: the application's QSettings.
        QString settingsFile;
        /// The free space a download leaves on its disk.
        qint64 freeSpaceReserve = UpdateDownload::kDefaultFreeSpaceReserve;
    };

    struct Hooks
    {
        /// Whether a recording starts or runs (the install is put off then: see UpdateState::refusal).
        std::function<bool()> isRecording;
        /// Whether a stopped recording is being saved, or post-recording work rewrites a meeting (the install waits
        /// for it; see postRecordingWorkChanged).
        std::function<bool()> isRefining;
        /// Saves the open note before the swap.
        std::function<void()> saveOpenNote;
        /// Starts the new program with its report channel. Empty: UpdateHandover::start.
        UpdateHandover::Launch launch;
        /// The application's own quit (stops nothing here: nothing records; saves the note, ends the loop).
        std::function<void()> quit;
    };

    AppUpdater(Config config, Hooks hooks, Clock& clock, QObject* parent = nullptr);
    ~AppUpdater() override;

    /// The running program's version: the application version, "0.0.0" when it has none.
    static QString currentVersion();
    /// Whether `candidate` is newer than `reference`: numeric dotted pieces compared in order, missing ones as 0,
    /// pieces that are not whole numbers dropped (1.2b.3 compares as 1.3).
    static bool isVersionNewerThan(const QString& candidate, const QString& reference);
    /// "updates" in the user's cache folder.
    static QString defaultDownloadFolder();
    /// The archive's file name for `version`: "Orvane-<version>-linux-<arch>.tar.xz".
    static QString archiveName(const QString& version);
    /// Where the program cannot replace its own folder, a downloaded archive is the user's to install: at each
    /// launch, the archives (and signatures) in `downloadFolder` that no longer can be go, those of
    /// `runningVersion` or older and those a newer archive there supersedes. Returns how many files went.
    static int removeOutdatedArchives(const QString& downloadFolder, const QString& runningVersion);

    const UpdateState& state() const { return m_state; }
    /// True in available, downloading, readyToInstall and installing.
    bool shouldShowBanner() const;
    /// The version offered, downloaded or installed; none in the other states.
    std::optional<QString> offeredVersion() const;
    const QString& runningVersion() const { return m_runningVersion; }
    const QString& downloadFolder() const { return m_download.folder(); }
    /// Manifest requests under way.
    int runningChecks() const { return m_check.running(); }
    /// Whether the 6-hour timer runs.
    bool periodicChecksScheduled() const { return m_check.timerRuns(); }

    /// At launch and each time the main window is shown: a silent check when the last one is 6 hours old (or there
    /// was none), then a silent check every 6 hours from now. Nothing in a development build.
    void startPeriodicChecks();
    /// Fetches the manifest; a silent check shows only an offer, a manual one shows checking, then its result.
    /// Leaves downloading, readyToInstall and installing alone.
    virtual void checkForUpdates(bool silent);
    /// Remembers the offered version so silent checks do not offer it again; idle. A running download goes on.
    virtual void dismissUpdate();
    /// In available only: downloads the archive and its signature into the download folder.
    virtual void downloadUpdate();
    /// Stops the download and removes its partial file; idle in any state.
    virtual void cancelDownload();
    /// In readyToInstall only: verify, unpack, save the note, swap, start the new program, quit. While
    /// post-recording work runs, it waits in installing (its message says so) until that work ends.
    virtual void installUpdate();
    /// An install waiting for post-recording work goes back to readyToInstall; anything else is left alone.
    virtual void cancelInstall();
    /// To be called when a recording starts or ends and when post-recording work starts or ends: a waiting install
    /// goes on once none runs, and one a recording put off is offered again once no recording runs.
    void postRecordingWorkChanged();

    /// Whether an install swapped the folders and started the new program, which has yet to report its start.
    bool hasHandover() const { return m_handover.has_value(); }

    using HandoverResult = UpdateHandover::Result;
    /// In the old program once its own work is done and it has released the single instance: waits at most `wait`
    /// for the new program to report its start. When it does not, it is stopped, the old version is put back and
    /// started with "--update-failed <text>", and silent checks no longer offer the new version (rolledBack);
    /// stranded when the old version could not be put back or started. Acts once.
    HandoverResult finishHandover(std::chrono::milliseconds wait);
    /// The version put back after a failed update says so: failed with "Install failed: " + `text`.
    void reportRolledBack(const QString& text);

signals:
    void stateChanged(const UpdateState& state);

protected:
    /// For views' tests: a state as the updater would set it.
    void setState(UpdateState state);

private:
    struct Unpacked;

    static bool isBusy(UpdateState::Kind kind);
    QString installFolder() const;
    void finishCheck(const UpdateCheck::Answer& manifest, bool silent);
    void finishDownload(const QString& archive);
    void failDownload(const UpdateError& error);
    void continueInstall();
    void unpackInBackground(const QString& archive, const QString& installFolder, const QString& unpackFolder);
    void finishInstall(const QString& top, const QString& installFolder, const QString& unpackFolder);
    void failInstall(const UpdateError& error);

    Config m_config;
    Hooks m_hooks;
    Clock& m_clock;
    QString m_runningVersion;
    std::unique_ptr<QSettings> m_settings;
    QNetworkAccessManager* m_network;
    UpdateCheck m_check;
    UpdateDownload m_download;
    UpdateState m_state;
    std::optional<QString> m_pendingVersion;
    qint64 m_offeredSize = 0;
    std::optional<UpdateHandover::Pending> m_handover;
    bool m_waitingForWork = false;
    /// Counts downloads started and cancelled: a signature check that finishes after either is stale.
    quint64 m_downloadRun = 0;
};
