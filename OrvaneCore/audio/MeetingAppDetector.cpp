#include "audio/MeetingAppDetector.h"

#include <algorithm>
#include <memory>
#include <utility>

#include <QFutureWatcher>
#include <QMetaObject>
#include <QPromise>

#include "base/Logging.h"

namespace
{

template <typename T> QFuture<T> readyFuture(T value)
{
    QPromise<T> promise;
    promise.start();
    promise.addResult(std::move(value));
    promise.finish();
    return promise.future();
}

// Calls `handle` with the finished future on `owner`'s thread; never once `owner` is gone.
template <typename T, typename Handle> void whenFinished(QObject* owner, const QFuture<T>& future, Handle handle)
{
    auto* watcher = new QFutureWatcher<T>(owner);
    QObject::connect(watcher, &QFutureWatcherBase::finished, owner, [watcher, handle = std::move(handle)]() mutable {
        watcher->deleteLater();
        handle(watcher->future());
    });
    watcher->setFuture(future);
}

// Each program file name belongs to one application at most, so a process is never counted twice.
const QHash<QString, qsizetype>& appIndexByBinary()
{
    static const QHash<QString, qsizetype> index = [] {
        QHash<QString, qsizetype> byBinary;
        const QList<KnownMeetingApp>& apps = MeetingAppDetector::knownMeetingApps();
        for (qsizetype i = 0; i < apps.size(); ++i) {
            for (const QString& binary : apps[i].processBinaries)
                byBinary.insert(binary, i);
        }
        return byBinary;
    }();
    return index;
}

const KnownMeetingApp* knownAppOf(const QString& binary)
{
    const auto found = appIndexByBinary().constFind(binary);
    return found == appIndexByBinary().cend() ? nullptr : &MeetingAppDetector::knownMeetingApps()[*found];
}

const KnownMeetingApp* knownAppByID(const QString& bundleID)
{
    for (const KnownMeetingApp& app : MeetingAppDetector::knownMeetingApps()) {
        if (app.bundleID == bundleID)
            return &app;
    }
    return nullptr;
}

// The process ids of each known application that has a process in `processes`.
QHash<QString, QSet<qint64>> knownProcessIds(const QList<RunningProcess>& processes)
{
    QHash<QString, QSet<qint64>> found;
    for (const RunningProcess& process : processes) {
        if (const KnownMeetingApp* app = knownAppOf(process.binary))
            found[app->bundleID].insert(process.pid);
    }
    return found;
}

// The known applications' identifiers in table order: the order the log lines list them in.
QStringList inTableOrder(const QSet<QString>& bundleIDs)
{
    QStringList ordered;
    for (const KnownMeetingApp& app : MeetingAppDetector::knownMeetingApps()) {
        if (bundleIDs.contains(app.bundleID))
            ordered.append(app.bundleID);
    }
    return ordered;
}

} // namespace

qsizetype ShareableContent::applicationCount() const
{
    QSet<QString> programs;
    for (const RunningProcess& process : processes)
        programs.insert(process.binary);
    return programs.size();
}

const QList<KnownMeetingApp>& MeetingAppDetector::knownMeetingApps()
{
    // The Linux identities: the file names of the programs (the /proc/<pid>/exe link's last part, which is also
    // what the sound server reports as a stream's process binary) and the application names the clients give
    // their audio streams. Wrapper scripts ("google-chrome", "brave-browser", "microsoft-edge") run under their
    // shell and exec the real program; they are listed for a stream or a process that names itself after them.
    // An application with no Linux build keeps its identifier and has no identities.
    static const QList<KnownMeetingApp> apps {
        // The meeting window is the "zoom" program; screen sharing and the web views run in ZoomWebviewHost.
        { QStringLiteral("us.zoom.xos"), QStringLiteral("Zoom"),
            { QStringLiteral("zoom"), QStringLiteral("ZoomWebviewHost") },
            { QStringLiteral("ZOOM VoiceEngine"), QStringLiteral("zoom") } },
        // The new client has no Linux build; the desktop client that wraps its web version stands for it.
        { QStringLiteral("com.microsoft.teams2"), QStringLiteral("Microsoft Teams"),
            { QStringLiteral("teams-for-linux") }, { QStringLiteral("teams-for-linux") } },
        // The classic client's (discontinued) Linux build.
        { QStringLiteral("com.microsoft.teams"), QStringLiteral("Microsoft Teams classic"), { QStringLiteral("teams") },
            {} },
        // Chromium-based browsers play all audio from a utility process of the same program.
        { QStringLiteral("com.google.Chrome"), QStringLiteral("Google Chrome"),
            { QStringLiteral("chrome"), QStringLiteral("google-chrome"), QStringLiteral("chromium"),
                QStringLiteral("chromium-browser") },
            { QStringLiteral("Google Chrome"), QStringLiteral("Chromium") } },
        { QStringLiteral("org.mozilla.firefox"), QStringLiteral("Firefox"),
            { QStringLiteral("firefox"), QStringLiteral("firefox-esr"), QStringLiteral("firefox-bin") },
            { QStringLiteral("Firefox") } },
        { QStringLiteral("com.apple.Safari"), QStringLiteral("Safari"), {}, {} },
        // The meetings client has no Linux build (meetings run in the browser there); the Webex app has one.
        { QStringLiteral("com.cisco.webex.meetings"), QStringLiteral("Webex Meetings"), {}, {} },
        { QStringLiteral("com.cisco.webexteams"), QStringLiteral("Webex"),
            { QStringLiteral("webex"), QStringLiteral("CiscoCollabHost") }, {} },
        { QStringLiteral("com.slack.Slack"), QStringLiteral("Slack"), { QStringLiteral("slack") }, {} },
        // The direct-download build of the same client; on Linux every build is the one above.
        { QStringLiteral("com.tinyspeck.slackmacgap"), QStringLiteral("Slack"), {}, {} },
        { QStringLiteral("com.brave.Browser"), QStringLiteral("Brave Browser"),
            { QStringLiteral("brave"), QStringLiteral("brave-browser") }, {} },
        { QStringLiteral("com.microsoft.edgemac"), QStringLiteral("Microsoft Edge"),
            { QStringLiteral("msedge"), QStringLiteral("microsoft-edge") }, {} },
        { QStringLiteral("com.loom.desktop"), QStringLiteral("Loom"), {}, {} },
        // The packages name the program "Discord" (the official one) or "discord" (distributions' builds).
        { QStringLiteral("com.discord.Discord"), QStringLiteral("Discord"),
            { QStringLiteral("Discord"), QStringLiteral("discord") }, {} },
    };
    return apps;
}

MeetingAppDetector::MeetingAppDetector(
    const ProcessLister& processes, PlaybackStreamSource& playbackStreams, const Clock& clock, QObject* parent)
    : QObject(parent)
    , m_processes(processes)
    , m_playbackStreams(&playbackStreams)
    , m_clock(clock)
{
    m_prefetchTimer.setSingleShot(true);
    connect(&m_prefetchTimer, &QTimer::timeout, this, &MeetingAppDetector::runBackgroundPrefetch);
    connect(&m_scanTimer, &QTimer::timeout, this, &MeetingAppDetector::scanProcesses);
}

MeetingAppDetector::~MeetingAppDetector() = default;

void MeetingAppDetector::startMonitoring()
{
    if (m_isMonitoring)
        return;
    m_isMonitoring = true;

    const QHash<QString, QSet<qint64>> found = knownProcessIds(m_processes.runningProcesses());
    QSet<QString> seeded;
    {
        std::lock_guard lock(m_monitorLock);
        for (auto it = found.cbegin(); it != found.cend(); ++it) {
            m_activeProcessIds.insert(it.key(), it.value());
            m_activeMeetingAppNames.insert(it.key(), knownAppByID(it.key())->displayName);
        }
        seeded = QSet<QString>(m_activeProcessIds.keyBegin(), m_activeProcessIds.keyEnd());
    }
    if (!seeded.isEmpty())
        qCInfo(lcMeetingAppDetector, "Initial meeting apps: %s", qUtf8Printable(inTableOrder(seeded).join(u", ")));

    restartBackgroundPrefetch();

    // The source may live on another thread: its signal is queued to this one.
    connect(m_playbackStreams, &PlaybackStreamSource::playbackStreamsChanged, this, &MeetingAppDetector::scheduleScan,
        Qt::QueuedConnection);
    m_scanTimer.start(m_clock.timerInterval(kScanInterval));
    qCInfo(lcMeetingAppDetector, "Meeting app monitoring started");
}

void MeetingAppDetector::scheduleScan()
{
    if (m_scanScheduled)
        return;
    m_scanScheduled = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_scanScheduled = false;
            scanProcesses();
        },
        Qt::QueuedConnection);
}

void MeetingAppDetector::scanProcesses()
{
    const QHash<QString, QSet<qint64>> found = knownProcessIds(m_processes.runningProcesses());
    QStringList launched;
    QStringList terminated;
    {
        std::lock_guard lock(m_monitorLock);
        for (const KnownMeetingApp& app : knownMeetingApps()) {
            const bool wasActive = m_activeProcessIds.contains(app.bundleID);
            const bool isActive = found.contains(app.bundleID);
            if (isActive && !wasActive) {
                m_activeMeetingAppNames.insert(app.bundleID, app.displayName);
                launched.append(app.bundleID);
            } else if (wasActive && !isActive) {
                m_activeMeetingAppNames.remove(app.bundleID);
                terminated.append(app.bundleID);
            }
        }
        // An application stays active while any of its processes runs: one instance of two ending changes
        // only its set.
        m_activeProcessIds = found;
    }
    if (launched.isEmpty() && terminated.isEmpty())
        return;
    if (!launched.isEmpty())
        ++m_launchScans;
    restartBackgroundPrefetch();
    for (const QString& bundleID : launched) {
        qCInfo(lcMeetingAppDetector, "Meeting app launched: %s", qUtf8Printable(knownAppByID(bundleID)->displayName));
        emit meetingAppLaunched(bundleID);
    }
    for (const QString& bundleID : terminated) {
        qCInfo(lcMeetingAppDetector, "Meeting app terminated: %s", qUtf8Printable(knownAppByID(bundleID)->displayName));
        emit meetingAppTerminated(bundleID);
    }
    emit meetingAppsChanged();
}

void MeetingAppDetector::onMeetingApplicationsChanged(QObject* context, std::function<void()> changed)
{
    connect(this, &MeetingAppDetector::meetingAppsChanged, context, std::move(changed));
}

void MeetingAppDetector::restartBackgroundPrefetch()
{
    // A pre-fetch already asking the server belongs to an earlier generation: its answer is dropped.
    ++m_prefetchGeneration;
    m_prefetchTimer.start(m_clock.timerInterval(kPrefetchDelay));
}

void MeetingAppDetector::runBackgroundPrefetch()
{
    const quint64 generation = m_prefetchGeneration;
    const quint64 launchScans = m_launchScans;
    whenFinished(this, fetchShareableContent(), [this, generation, launchScans](const QFuture<ContentResult>& future) {
        if (generation != m_prefetchGeneration || future.resultCount() == 0)
            return;
        const ContentResult result = future.result();
        if (!result) {
            qCCritical(lcMeetingAppDetector, "Background shareable content refresh failed: %s",
                qUtf8Printable(result.error().description()));
            return;
        }
        m_cachedShareableContent = result.value();
        m_cacheTimestamp = m_clock.monotonicSeconds();
        m_cachedLaunchScans = launchScans;
        qCInfo(lcMeetingAppDetector, "Shareable content pre-fetched in background (%ld apps)",
            long(result->applicationCount()));
        emit shareableContentCached();
    });
}

QFuture<MeetingAppDetector::ContentResult> MeetingAppDetector::fetchShareableContent()
{
    auto content = std::make_shared<QPromise<ContentResult>>();
    content->start();
    QFuture<ContentResult> future = content->future();

    // Answered on the source's thread; an answer that never comes (the source went first) cancels it.
    auto streams = std::make_shared<QPromise<StreamsResult>>();
    streams->start();
    whenFinished(this, streams->future(), [this, content](const QFuture<StreamsResult>& answer) {
        if (answer.resultCount() == 0) {
            content->addResult(
                makeUnexpected(ShareableContentError { QStringLiteral("The sound server is not available") }));
        } else if (const StreamsResult listed = answer.result(); !listed) {
            content->addResult(makeUnexpected(ShareableContentError { listed.error().description() }));
        } else {
            // Listed after the streams, so every process that plays is in it.
            content->addResult(ShareableContent { m_processes.runningProcesses(), listed.value() });
        }
        content->finish();
    });
    if (PlaybackStreamSource* source = m_playbackStreams.data()) {
        QMetaObject::invokeMethod(
            source,
            [source, streams] {
                streams->addResult(source->tryListPlaybackStreams());
                streams->finish();
            },
            Qt::QueuedConnection);
    } else {
        streams->finish();
    }
    return future;
}

QFuture<MeetingAppDetector::ContentResult> MeetingAppDetector::currentShareableContent()
{
    const double askedAt = m_clock.monotonicSeconds();
    if (m_cachedShareableContent && askedAt - m_cacheTimestamp < double(kCacheTTL.count())
        && m_cachedLaunchScans == m_launchScans)
        return readyFuture(ContentResult(*m_cachedShareableContent));

    auto promise = std::make_shared<QPromise<ContentResult>>();
    promise->start();
    const quint64 generation = m_cacheGeneration;
    const quint64 launchScans = m_launchScans;
    whenFinished(this, fetchShareableContent(),
        [this, promise, askedAt, generation, launchScans](const QFuture<ContentResult>& future) {
            if (future.resultCount() == 0) {
                promise->addResult(
                    makeUnexpected(ShareableContentError { QStringLiteral("The sound server is not available") }));
            } else {
                const ContentResult result = future.result();
                // A reset while the server was asked: the answer serves this caller, not the next recording.
                if (result && generation == m_cacheGeneration) {
                    m_cachedShareableContent = result.value();
                    m_cacheTimestamp = askedAt;
                    m_cachedLaunchScans = launchScans;
                }
                promise->addResult(result);
            }
            promise->finish();
        });
    return promise->future();
}

QFuture<QList<MeetingApplication>> MeetingAppDetector::runningMeetingApplications()
{
    {
        std::lock_guard lock(m_monitorLock);
        if (m_activeProcessIds.isEmpty())
            return readyFuture(QList<MeetingApplication>());
    }
    auto promise = std::make_shared<QPromise<QList<MeetingApplication>>>();
    promise->start();
    whenFinished(this, currentShareableContent(), [this, promise](const QFuture<ContentResult>& future) {
        QList<MeetingApplication> handles;
        const ContentResult result = future.resultCount() > 0
            ? future.result()
            : ContentResult(
                makeUnexpected(ShareableContentError { QStringLiteral("The sound server is not available") }));
        if (!result) {
            qCCritical(lcMeetingAppDetector, "Failed to enumerate shareable content: %s",
                qUtf8Printable(result.error().description()));
        } else {
            QHash<QString, QString> names;
            {
                std::lock_guard lock(m_monitorLock);
                names = m_activeMeetingAppNames;
            }
            // In the content's order: an application comes where its first process is listed.
            for (const RunningProcess& process : result->processes) {
                const KnownMeetingApp* app = knownAppOf(process.binary);
                if (!app || !names.contains(app->bundleID))
                    continue;
                auto handle = std::find_if(handles.begin(), handles.end(),
                    [app](const MeetingApplication& h) { return h.bundleID == app->bundleID; });
                if (handle == handles.end()) {
                    handles.append(
                        { app->bundleID, names.value(app->bundleID), {}, app->processBinaries, app->applicationNames });
                    handle = handles.end() - 1;
                }
                handle->processIds.insert(process.pid);
            }
            if (!handles.isEmpty()) {
                QStringList shown;
                for (const MeetingApplication& handle : handles)
                    shown.append(handle.applicationName);
                qCInfo(lcMeetingAppDetector, "Resolved %ld meeting app handles: %s", long(handles.size()),
                    qUtf8Printable(shown.join(u", ")));
            }
        }
        promise->addResult(handles);
        promise->finish();
    });
    return promise->future();
}

void MeetingAppDetector::resetCache()
{
    m_cachedShareableContent.reset();
    m_cacheTimestamp = -std::numeric_limits<double>::infinity();
    ++m_cacheGeneration;
    restartBackgroundPrefetch();
}

QSet<QString> MeetingAppDetector::activeMeetingBundleIDs() const
{
    std::lock_guard lock(m_monitorLock);
    return QSet<QString>(m_activeProcessIds.keyBegin(), m_activeProcessIds.keyEnd());
}

QHash<QString, QString> MeetingAppDetector::activeMeetingAppNames() const
{
    std::lock_guard lock(m_monitorLock);
    return m_activeMeetingAppNames;
}
