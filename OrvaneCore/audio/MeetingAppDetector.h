#pragma once

#include <functional>
#include <limits>
#include <mutex>
#include <optional>

#include <QDateTime>
#include <QFuture>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>

#include "Expected.h"
#include "audio/MeetingApplication.h"
#include "audio/MeetingApplicationSource.h"
#include "audio/PlaybackStreamSource.h"
#include "base/Clock.h"
#include "base/SharedInstance.h"

// One running process as the process list shows it: its id and the file name of its program (the last part of
// /proc/<pid>/exe, else of its command line's first word, else its comm).
struct RunningProcess
{
    qint64 pid = 0;
    QString binary;

    bool operator==(const RunningProcess&) const = default;
};

// The processes now running. The system's implementation reads /proc; tests give their own list.
//
// Thread rule: runningProcesses() may be called from any thread.
class ProcessLister
{
public:
    virtual ~ProcessLister() = default;
    virtual QList<RunningProcess> runningProcesses() const = 0;
    /// The lister of this machine's /proc.
    static const ProcessLister& system();
};

// A meeting or browser application the detector knows: its identifier (as the other platforms name it), the
// name shown to the user, and its Linux identities: the program file names of its processes and the
// application names its audio streams give the sound server. An application that has no Linux build keeps its
// identifier and has no identities: it never matches.
struct KnownMeetingApp
{
    QString bundleID;
    QString displayName;
    QStringList processBinaries;
    QStringList applicationNames;
};

// What can be captured now: the running processes and the sound server's playback streams.
struct ShareableContent
{
    QList<RunningProcess> processes;
    QList<PlaybackStreamInfo> playbackStreams;
    /// The number of distinct programs running (the "apps" of the log line).
    qsizetype applicationCount() const;
};

// Why the shareable content could not be had: the sound server did not answer.
struct ShareableContentError
{
    QString message;
    /// The text shown to the user.
    QString description() const { return message; }
    bool operator==(const ShareableContentError&) const = default;
};

// Knows which meeting and browser applications are running, so that a recording captures their sound as the
// Remote stream (also of one that starts while it runs), and keeps a recent inventory of what can be captured
// so that starting a recording does not wait for it. Running applications come from the process list, scanned
// every kScanInterval and whenever the sound server's playback streams change; each application keeps the set of
// its process ids, so one instance exiting leaves a running one active. An inventory taken before the latest
// launch of a known application is not used again: it lacks that application's processes.
//
// Thread rule: a GUI-thread object; call every member there, except activeMeetingBundleIDs() and
// activeMeetingAppNames(), which take the monitor lock and may be called from any thread. The playback-stream
// source may live on another thread: it is reached by queued calls only.
class MeetingAppDetector : public QObject, public MeetingApplicationSource, public SharedInstance<MeetingAppDetector>
{
    Q_OBJECT

public:
    using ContentResult = Expected<ShareableContent, ShareableContentError>;

    static constexpr std::chrono::milliseconds kScanInterval { 1000 };
    static constexpr std::chrono::milliseconds kPrefetchDelay { 500 };
    static constexpr std::chrono::seconds kCacheTTL { 60 };

    MeetingAppDetector(const ProcessLister& processes, PlaybackStreamSource& playbackStreams, const Clock& clock,
        QObject* parent = nullptr);
    ~MeetingAppDetector() override;

    /// The fourteen known applications, with their Linux identities.
    static const QList<KnownMeetingApp>& knownMeetingApps();

    /// Seeds the active set from the process list and starts watching; later calls do nothing.
    void startMonitoring();
    bool isMonitoring() const { return m_isMonitoring; }
    /// Scans the process list now and reports launches and terminations of known applications.
    void scanProcesses();
    /// Cancels the pending pre-fetch and schedules a new one kPrefetchDelay from now.
    void restartBackgroundPrefetch();
    /// The current inventory, from the cache when it is younger than kCacheTTL. Finishes on the GUI thread.
    QFuture<ContentResult> currentShareableContent();
    /// The active meeting applications that the current inventory holds (possibly none); never fails.
    /// Finishes on the GUI thread.
    QFuture<QList<MeetingApplication>> runningMeetingApplications() override;
    /// Empties the cache and schedules a new pre-fetch (at the end of a recording).
    void resetCache() override;
    /// Calls `changed` after each scan that saw a known application launch or terminate.
    void onMeetingApplicationsChanged(QObject* context, std::function<void()> changed) override;

    /// Identifiers of the known applications now running.
    QSet<QString> activeMeetingBundleIDs() const;
    /// Identifier to display name of each active application.
    QHash<QString, QString> activeMeetingAppNames() const;

signals:
    /// A known application's first process appeared (not emitted for those found when monitoring starts).
    void meetingAppLaunched(const QString& bundleID);
    /// A known application's last process ended.
    void meetingAppTerminated(const QString& bundleID);
    /// Once after a scan that saw launches or terminations, after their own signals.
    void meetingAppsChanged();
    /// A background pre-fetch stored a new inventory.
    void shareableContentCached();

private:
    using StreamsResult = Expected<QList<PlaybackStreamInfo>, AudioInputStreamerError>;

    /// Asks the playback-stream source for its streams (a queued call to its thread), then lists the
    /// processes; the future finishes on the GUI thread, with an error when the server could not be asked.
    QFuture<ContentResult> fetchShareableContent();
    void runBackgroundPrefetch();
    /// One scan for a burst of playback-stream changes.
    void scheduleScan();

    const ProcessLister& m_processes;
    QPointer<PlaybackStreamSource> m_playbackStreams;
    const Clock& m_clock;

    mutable std::mutex m_monitorLock;
    // The process ids of each active application; an application is active while its set is not empty.
    QHash<QString, QSet<qint64>> m_activeProcessIds; // guarded by m_monitorLock
    QHash<QString, QString> m_activeMeetingAppNames; // guarded by m_monitorLock

    bool m_isMonitoring = false;
    bool m_scanScheduled = false;
    std::optional<ShareableContent> m_cachedShareableContent;
    double m_cacheTimestamp = -std::numeric_limits<double>::infinity(); // monotonic seconds
    // Counts the scans that saw a launch; the cache holds the count from when its inventory was asked for.
    quint64 m_launchScans = 0;
    quint64 m_cachedLaunchScans = 0;
    // Counts the cache's resets: an inventory asked for before a reset is not stored after it.
    quint64 m_cacheGeneration = 0;
    QTimer m_scanTimer;
    QTimer m_prefetchTimer;
    // Counts the pre-fetch restarts: the answer of a superseded pre-fetch is dropped.
    quint64 m_prefetchGeneration = 0;
};
