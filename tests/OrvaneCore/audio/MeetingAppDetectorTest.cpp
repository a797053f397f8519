/*
 * Checks how MeetingAppDetector finds running meeting applications and resolves them to handles,
 * using a fake process list, a fake sound server and a manual clock. A scan compares the process
 * list with the known applications and updates the active set; the handles then come from an
 * inventory that is fetched through the stream source and cached for a limited time. Most tests
 * set the process list, call scanProcesses() themselves and count the fetches, because a change to
 * the fake list has no effect until the next scan or fetch. The last tests cover a source living
 * on another thread, and the rules by which MeetingApplication::matches() claims a playback
 * stream.
 */
#include "audio/MeetingAppDetector.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <stdexcept>

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QThread>

#include "LogCapture.h"
#include "ManualClock.h"
#include "Wait.h"

using testsupport::waitUntil;

namespace
{

RunningProcess process(qint64 pid, const char* binary)
{
    return { pid, QString::fromLatin1(binary) };
}

// A process list the test sets; it may be read from any thread.
class FakeProcessLister final : public ProcessLister
{
public:
    // The call count and the calling thread are noted under the same lock as the list, and are
    // mutable because the interface makes this method const.
    QList<RunningProcess> runningProcesses() const override
    {
        std::lock_guard lock(m_mutex);
        ++m_calls;
        m_lastThread = QThread::currentThread();
        return m_processes;
    }
    // Replaces the whole list under the lock, so a reader gets the old list or the new one, never
    // a mixture. It does not notify the detector.
    void set(QList<RunningProcess> processes)
    {
        std::lock_guard lock(m_mutex);
        m_processes = std::move(processes);
    }
    int calls() const
    {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }
    QThread* lastThread() const
    {
        std::lock_guard lock(m_mutex);
        return m_lastThread;
    }

private:
    mutable std::mutex m_mutex;
    QList<RunningProcess> m_processes;
    mutable int m_calls = 0;
    mutable QThread* m_lastThread = nullptr;
};

// A sound server that answers with a fixed stream list, or fails; it counts the times it was asked.
class FakePlaybackStreamSource final : public PlaybackStreamSource
{
public:
    // Turns a failure into an empty list; a caller that must tell the two apart needs
    // tryListPlaybackStreams().
    QList<PlaybackStreamInfo> listPlaybackStreams() override
    {
        return tryListPlaybackStreams().valueOr(QList<PlaybackStreamInfo>());
    }
    Expected<QList<PlaybackStreamInfo>, AudioInputStreamerError> tryListPlaybackStreams() override
    {
        // Counted before the failure check, so failed attempts show up in fetches too.
        ++fetches;
        askedOn = QThread::currentThread();
        if (failing)
            return makeUnexpected(AudioInputStreamerError { AudioInputStreamerError::Kind::AudioUnitNotInitialized });
        // The answer is the same whatever the process list holds, so handles for other
        // applications, such as Chrome, cannot stem from this stream.
        return QList<PlaybackStreamInfo> { PlaybackStreamInfo {
            7, 1, QStringLiteral("Playback"), QStringLiteral("ZOOM VoiceEngine"), QStringLiteral("zoom"), 10 } };
    }
    Expected<AudioBufferStream*, AudioInputStreamerError> startCapture(quint32, const AudioFormat&) override
    {
        return makeUnexpected(AudioInputStreamerError { AudioInputStreamerError::Kind::StartFailed });
    }
    void stopCapture(AudioBufferStream*) override { }

    // Atomic because one test has the source asked on a worker thread while the test thread reads
    // these.
    std::atomic<int> fetches { 0 };
    std::atomic<bool> failing { false };
    std::atomic<QThread*> askedOn { nullptr };
};

// Waits for the future and returns its value. It throws instead of using ASSERT, which needs a
// function returning void. The result count is checked because a cancelled future is finished but
// has no value to read.
template <typename T> T resultOf(const QFuture<T>& future)
{
    if (!waitUntil([&] { return future.isFinished(); }) || future.resultCount() == 0)
        throw std::runtime_error("the future brought no result");
    return future.result();
}

// Keeps the order of the handles, so that comparisons check the order as well.
QStringList bundleIDs(const QList<MeetingApplication>& handles)
{
    QStringList ids;
    for (const MeetingApplication& handle : handles)
        ids.append(handle.bundleID);
    return ids;
}

class MeetingAppDetectorTest : public testing::Test
{
protected:
    MeetingAppDetector& detector()
    {
        // Created on first use, so that a test can set the clock and the process list before the
        // detector exists.
        if (!m_detector)
            m_detector = std::make_unique<MeetingAppDetector>(processes, source, clock);
        return *m_detector;
    }
    QSet<QString> active() { return detector().activeMeetingBundleIDs(); }

    // Declared ahead of the detector, and so still capturing while the detector is destroyed.
    LogCapture log { { QStringLiteral("orvane.MeetingAppDetector") } };
    ManualClock clock;
    FakeProcessLister processes;
    FakePlaybackStreamSource source;

private:
    // Declared last and therefore destroyed first, while the lister, source and clock it was given
    // are still alive.
    std::unique_ptr<MeetingAppDetector> m_detector;
};

TEST_F(MeetingAppDetectorTest, NoKnownApplicationAnswersEmptyAtOnceAndAsksNothing)
{
    processes.set({ process(1, "bash"), process(2, "vlc") });
    detector().scanProcesses();
    const QFuture<QList<MeetingApplication>> handles = detector().runningMeetingApplications();
    // Checked without waiting: with nothing active the answer must be ready on return.
    ASSERT_TRUE(handles.isFinished());
    EXPECT_TRUE(handles.result().isEmpty());
    EXPECT_EQ(source.fetches, 0);
}

// Unknown programs, known names in another case, and applications without a Linux build never become active.
TEST_F(MeetingAppDetectorTest, UnknownApplicationsNeverAppear)
{
    // "zoom.real" shows that a known name as a prefix is not enough, and "ZOOM VoiceEngine" is the
    // name of a stream, not of a program.
    processes.set({ process(1, "pacat"), process(2, "ZOOM"), process(3, "Safari"), process(4, "safari"),
        process(5, "zoom.real"), process(6, ""), process(7, "ZOOM VoiceEngine") });
    detector().startMonitoring();
    detector().scanProcesses();
    EXPECT_TRUE(active().isEmpty());
    EXPECT_TRUE(detector().activeMeetingAppNames().isEmpty());
    EXPECT_TRUE(detector().runningMeetingApplications().isFinished());
    EXPECT_TRUE(log.matching(QStringLiteral("Meeting app launched")).isEmpty());
}

TEST_F(MeetingAppDetectorTest, KnownApplicationsKeepTheirOrderAndOnlyLinuxBuildsHaveIdentities)
{
    QStringList ids;
    QStringList withoutIdentities;
    for (const KnownMeetingApp& app : MeetingAppDetector::knownMeetingApps()) {
        ids.append(app.bundleID);
        // Without a process binary to look for, a scan cannot find the application; it is known by
        // name alone.
        if (app.processBinaries.isEmpty())
            withoutIdentities.append(app.bundleID);
        EXPECT_FALSE(app.displayName.isEmpty()) << qPrintable(app.bundleID);
    }
    EXPECT_EQ(ids,
        QStringList({ u"us.zoom.xos"_qs, u"com.microsoft.teams2"_qs, u"com.microsoft.teams"_qs, u"com.google.Chrome"_qs,
            u"org.mozilla.firefox"_qs, u"com.apple.Safari"_qs, u"com.cisco.webex.meetings"_qs,
            u"com.cisco.webexteams"_qs, u"com.slack.Slack"_qs, u"com.tinyspeck.slackmacgap"_qs, u"com.brave.Browser"_qs,
            u"com.microsoft.edgemac"_qs, u"com.loom.desktop"_qs, u"com.discord.Discord"_qs }));
    EXPECT_EQ(withoutIdentities,
        QStringList({ u"com.apple.Safari"_qs, u"com.cisco.webex.meetings"_qs, u"com.tinyspeck.slackmacgap"_qs,
            u"com.loom.desktop"_qs }));
}

// The launch shows at once; the inventory is asked for once, after the pre-fetch delay, not at the launch.
TEST_F(MeetingAppDetectorTest, LaunchIsSeenAtOnceAndRefreshesTheInventoryOnce)
{
    // Makes timers run faster, so that the pre-fetch delay and the periodic scans pass within the
    // test's waiting time.
    clock.setTimerSpeedUp(100);
    // The spies are connected before monitoring starts, so that no early signal is missed.
    QSignalSpy cached(&detector(), &MeetingAppDetector::shareableContentCached);
    QSignalSpy launched(&detector(), &MeetingAppDetector::meetingAppLaunched);
    detector().startMonitoring();
    ASSERT_TRUE(cached.wait());
    ASSERT_EQ(source.fetches, 1) << "monitoring starts with one pre-fetch";

    processes.set({ process(10, "zoom") });
    detector().scanProcesses();
    EXPECT_EQ(active(), QSet<QString>({ u"us.zoom.xos"_qs }));
    EXPECT_EQ(detector().activeMeetingAppNames().value(u"us.zoom.xos"_qs), u"Zoom");
    EXPECT_EQ(launched.size(), 1);
    EXPECT_EQ(log.matching(QStringLiteral("Meeting app launched: Zoom")).size(), 1);
    // Still one: the launch has only scheduled a refresh, which the wait below lets happen.
    EXPECT_EQ(source.fetches, 1);

    ASSERT_TRUE(cached.wait());
    EXPECT_EQ(source.fetches, 2);
    EXPECT_EQ(log.matching(QStringLiteral("Shareable content pre-fetched in background (1 apps)")).size(), 1);
    // Later scans that find no change ask for nothing.
    const int scans = processes.calls();
    // Monitoring scans on its own here; three more scans give an unwanted fetch or launch signal
    // the chance to appear.
    ASSERT_TRUE(waitUntil([&] { return processes.calls() >= scans + 3; }));
    EXPECT_EQ(source.fetches, 2);
    EXPECT_EQ(launched.size(), 1);
}

// A launch tells the watchers once per scan, and the handles asked for then hold the new application: the
// inventory cached before it lacks its processes and is not used again.
TEST_F(MeetingAppDetectorTest, WatchersHearOfALaunchAndFindItsHandleAtOnce)
{
    processes.set({ process(20, "chrome") });
    detector().scanProcesses();
    ASSERT_EQ(bundleIDs(resultOf(detector().runningMeetingApplications())), QStringList({ u"com.google.Chrome"_qs }));
    // Taken after the handles were resolved, so an inventory holding just Chrome is now cached.
    const int fetches = source.fetches;

    QObject watcher;
    QStringList heard;
    // The callback asks for the handles while the change is being reported, which is when a stale
    // inventory would do harm.
    detector().onMeetingApplicationsChanged(
        &watcher, [&] { heard.append(bundleIDs(resultOf(detector().runningMeetingApplications())).join(u',')); });
    processes.set({ process(20, "chrome"), process(10, "zoom"), process(11, "slack") });
    detector().scanProcesses();
    // Two launches in one scan give one entry. Chrome comes first although Zoom precedes it in the
    // known list.
    EXPECT_EQ(heard, QStringList({ u"com.google.Chrome,us.zoom.xos,com.slack.Slack"_qs }));
    EXPECT_EQ(source.fetches, fetches + 1);
    detector().scanProcesses(); // no change
    // Chrome and Slack end in the same scan, which again counts as one change.
    processes.set({ process(10, "zoom") });
    detector().scanProcesses();
    EXPECT_EQ(heard.size(), 2);
    EXPECT_EQ(heard.last(), u"us.zoom.xos");
}

TEST_F(MeetingAppDetectorTest, BurstOfChangesCostsOneFetch)
{
    QSignalSpy cached(&detector(), &MeetingAppDetector::shareableContentCached);
    processes.set({ process(10, "zoom") });
    detector().scanProcesses();
    processes.set({ process(10, "zoom"), process(20, "slack") });
    detector().scanProcesses();
    processes.set({ process(20, "slack") });
    detector().scanProcesses();
    processes.set({ process(20, "slack"), process(30, "Discord") });
    detector().scanProcesses();
    // Four changes in three further scans and the first: Zoom starts, Slack starts, Zoom ends,
    // Discord starts.
    EXPECT_EQ(log.matching(QStringLiteral("Meeting app ")).size(), 4);
    ASSERT_TRUE(cached.wait());
    // Lets events already queued run, so that a second fetch would be seen by the counts below.
    testsupport::drainEvents();
    EXPECT_EQ(source.fetches, 1);
    EXPECT_EQ(cached.size(), 1);
}

// Each application keeps the set of its processes: one instance of two ending leaves it active.
TEST_F(MeetingAppDetectorTest, TwoInstancesShareOneEntryUntilTheLastEnds)
{
    QSignalSpy terminated(&detector(), &MeetingAppDetector::meetingAppTerminated);
    // Two different binaries belong to Zoom, and both feed the same entry.
    processes.set({ process(10, "zoom"), process(11, "zoom"), process(12, "ZoomWebviewHost") });
    detector().scanProcesses();
    // value(0) gives an empty handle if the list is empty, so a failure shows as a mismatch
    // instead of an access out of range.
    EXPECT_EQ(resultOf(detector().runningMeetingApplications()).value(0).processIds, QSet<qint64>({ 10, 11, 12 }));

    processes.set({ process(11, "zoom"), process(12, "ZoomWebviewHost") });
    detector().scanProcesses();
    EXPECT_EQ(active(), QSet<QString>({ u"us.zoom.xos"_qs }));
    EXPECT_EQ(detector().activeMeetingAppNames().value(u"us.zoom.xos"_qs), u"Zoom");
    EXPECT_EQ(terminated.size(), 0);

    processes.set({});
    detector().scanProcesses();
    EXPECT_TRUE(active().isEmpty());
    EXPECT_TRUE(detector().activeMeetingAppNames().isEmpty());
    // Two processes vanished in that scan, but the application ended once.
    EXPECT_EQ(terminated.size(), 1);
    EXPECT_EQ(log.matching(QStringLiteral("Meeting app terminated: Zoom")).size(), 1);
}

TEST_F(MeetingAppDetectorTest, InventoryIsFreshFor59SecondsNotFor60)
{
    processes.set({ process(10, "zoom") });
    // No scan came before: the inventory can be fetched without any active application.
    ASSERT_TRUE(resultOf(detector().currentShareableContent()));
    EXPECT_EQ(source.fetches, 1);

    clock.advance(std::chrono::seconds(59));
    const auto cached = detector().currentShareableContent();
    // Finished on return, which means it came from the cache.
    ASSERT_TRUE(cached.isFinished());
    EXPECT_EQ(cached.result()->processes, QList<RunningProcess>({ process(10, "zoom") }));
    EXPECT_EQ(source.fetches, 1);

    // 59 and 1 make 60 seconds, the first age that no longer counts as fresh.
    clock.advance(std::chrono::seconds(1));
    // A different process id tells a new inventory from the cached one by its content, not just by
    // the fetch count.
    processes.set({ process(11, "zoom") });
    const auto fetched = resultOf(detector().currentShareableContent());
    ASSERT_TRUE(fetched);
    EXPECT_EQ(fetched->processes, QList<RunningProcess>({ process(11, "zoom") }));
    EXPECT_EQ(source.fetches, 2);
}

// After a reset the next inventory is one asked for after it, also when a question was under way at the reset.
TEST_F(MeetingAppDetectorTest, ResetForgetsTheInventory)
{
    ASSERT_TRUE(resultOf(detector().currentShareableContent()));
    detector().resetCache();
    // The clock has not moved, so without the reset the cached inventory would have answered at
    // once.
    EXPECT_FALSE(detector().currentShareableContent().isFinished());

    // Makes whatever inventory has arrived since too old, so that the next call cannot be answered
    // from the cache.
    clock.advance(MeetingAppDetector::kCacheTTL);
    const auto underWay = detector().currentShareableContent();
    detector().resetCache();
    EXPECT_TRUE(resultOf(underWay)) << "the caller still has its answer";
    // Read after the earlier answer has arrived, so that its fetch is not mistaken for a new one.
    const int fetches = source.fetches;
    ASSERT_TRUE(resultOf(detector().currentShareableContent()));
    EXPECT_GT(source.fetches, fetches) << "the answer asked for before the reset was kept";
}

// An active application whose processes the inventory does not hold is left out; alone, it leaves nothing.
TEST_F(MeetingAppDetectorTest, ActiveButAbsentFromTheInventoryIsLeftOut)
{
    processes.set({ process(10, "zoom"), process(20, "chrome"), process(21, "chrome") });
    detector().scanProcesses();
    // No scan follows, so Zoom stays active while the inventory, taken later, lacks process 10.
    processes.set({ process(20, "chrome"), process(21, "chrome") }); // ended before the inventory was taken
    const QList<MeetingApplication> handles = resultOf(detector().runningMeetingApplications());
    ASSERT_EQ(bundleIDs(handles), QStringList({ u"com.google.Chrome"_qs }));
    EXPECT_EQ(handles[0].applicationName, u"Google Chrome");
    EXPECT_EQ(handles[0].processIds, QSet<qint64>({ 20, 21 }));
    // The handle lists the binaries the application may use, not just the one found running.
    EXPECT_TRUE(handles[0].processBinaries.contains(u"chromium"));
    EXPECT_EQ(log.matching(QStringLiteral("Resolved 1 meeting app handles: Google Chrome")).size(), 1);

    // Removes the earlier "Resolved" line, which would spoil the last check.
    log.clear();
    processes.set({});
    // The old inventory still holds Chrome's processes; it has to expire for the empty list to be
    // seen.
    clock.advance(MeetingAppDetector::kCacheTTL);
    EXPECT_TRUE(resultOf(detector().runningMeetingApplications()).isEmpty());
    // Shows that the empty answer came from a new inventory and not from an empty active set.
    EXPECT_GE(source.fetches, 2);
    EXPECT_TRUE(log.matching(QStringLiteral("Resolved")).isEmpty());
}

TEST_F(MeetingAppDetectorTest, SecondStartMonitoringDoesNothing)
{
    processes.set({ process(10, "zoom"), process(30, "firefox-esr") });
    detector().startMonitoring();
    detector().startMonitoring();
    // The first start scans before it returns; the second must not scan again.
    EXPECT_EQ(processes.calls(), 1);
    EXPECT_EQ(log.matching(QStringLiteral("Initial meeting apps: us.zoom.xos, org.mozilla.firefox")).size(), 1);
    EXPECT_EQ(log.matching(QStringLiteral("Meeting app monitoring started")).size(), 1);
    // Applications already running at the start are logged as initial ones, not as launches.
    EXPECT_TRUE(log.matching(QStringLiteral("Meeting app launched")).isEmpty());
    EXPECT_TRUE(detector().isMonitoring());
}

// A server that cannot be asked: the pre-fetch keeps the inventory it had, and the handles are none.
TEST_F(MeetingAppDetectorTest, FailedFetchKeepsTheInventoryAndAnswersNoHandles)
{
    clock.setTimerSpeedUp(100);
    QSignalSpy cached(&detector(), &MeetingAppDetector::shareableContentCached);
    processes.set({ process(10, "zoom") });
    // Monitoring is not started; the launch found by this scan is what triggers the first
    // pre-fetch.
    detector().scanProcesses();
    ASSERT_TRUE(cached.wait());

    source.failing = true;
    detector().restartBackgroundPrefetch();
    ASSERT_TRUE(waitUntil([&] { return source.fetches == 2; }));
    // The fetch count rises before the failure gets back to the detector, so the log line is
    // awaited separately.
    ASSERT_TRUE(waitUntil(
        [&] { return !log.matching(QStringLiteral("Background shareable content refresh failed")).isEmpty(); }));
    const auto kept = detector().currentShareableContent();
    ASSERT_TRUE(kept.isFinished());
    EXPECT_EQ(kept.result()->processes, QList<RunningProcess>({ process(10, "zoom") }));

    // Once the kept inventory has expired, the failure can no longer be hidden by it.
    clock.advance(MeetingAppDetector::kCacheTTL);
    EXPECT_TRUE(resultOf(detector().runningMeetingApplications()).isEmpty());
    // The future itself finishes normally; the failure shows as an empty value in it.
    EXPECT_FALSE(resultOf(detector().currentShareableContent()));
    bool errorLogged = false;
    // Both the severity and the text must match on the same line; the text is the one for the
    // error kind the fake returns.
    for (const LogCapture::Line& line : log.lines()) {
        errorLogged |= line.type == QtCriticalMsg
            && line.text == u"Failed to enumerate shareable content: PulseAudio input not initialized";
    }
    EXPECT_TRUE(errorLogged);
}

// The source on a thread of its own: its change signal leads to a scan on this thread, it is asked on its own
// thread, and the handles' future finishes on this thread.
TEST_F(MeetingAppDetectorTest, SourceOnAnotherThreadIsReachedByQueuedCalls)
{
    QThread worker;
    // Created without a parent, since Qt does not move an object that has one to another thread.
    auto* remote = new FakePlaybackStreamSource;
    remote->moveToThread(&worker);
    worker.start();
    {
        // The inner scope destroys this detector while the worker still runs.
        MeetingAppDetector onThread(processes, *remote, clock);
        onThread.startMonitoring();
        // Set after monitoring began, so that the first scan cannot have found Zoom.
        processes.set({ process(10, "zoom") });
        // The source is the context object, so the lambda is queued and the signal is emitted on
        // the worker thread.
        QMetaObject::invokeMethod(remote, [remote] { emit remote->playbackStreamsChanged(); });
        ASSERT_TRUE(waitUntil([&] { return !onThread.activeMeetingBundleIDs().isEmpty(); }));
        EXPECT_EQ(processes.lastThread(), QThread::currentThread());

        QThread* finishedOn = nullptr;
        QList<MeetingApplication> handles;
        // Launch::Sync runs the continuation on the thread that finishes the future, which makes
        // that thread visible to the test.
        onThread.runningMeetingApplications().then(QtFuture::Launch::Sync, [&](const QList<MeetingApplication>& h) {
            finishedOn = QThread::currentThread();
            handles = h;
        });
        ASSERT_TRUE(waitUntil([&] { return finishedOn != nullptr; }));
        EXPECT_EQ(finishedOn, QThread::currentThread());
        EXPECT_EQ(remote->askedOn, &worker);
        ASSERT_EQ(bundleIDs(handles), QStringList({ u"us.zoom.xos"_qs }));
        EXPECT_EQ(handles[0].processIds, QSet<qint64>({ 10 }));
        // Gone with a question under way on the other thread: nothing is left to answer to.
        onThread.resetCache();
        (void)onThread.currentShareableContent();
    }
    // Deleted once its thread has ended: a deletion queued to the worker could still be waiting when quit()
    // ends its loop, and the join orders this deletion after the worker's last use of the object.
    worker.quit();
    // Joins the thread; deleting the source before this could overlap with its last call.
    worker.wait();
    delete remote;
}

// One playback stream, and whether the Zoom handle in the test below should claim it.
struct MatchCase
{
    const char* name;
    PlaybackStreamInfo stream;
    bool matches;
};

class MeetingApplicationMatchTest : public testing::TestWithParam<MatchCase>
{ };

// A known binary or a known process id is enough by itself, even if the other one differs. The
// name decides just when the stream gives neither: "zoom" with process 99 is refused although the
// name fits.
TEST_P(MeetingApplicationMatchTest, MatchesByBinaryThenProcessThenNameOfNoProgram)
{
    // Process 10 is the one running instance; the binaries and the stream names are separate
    // lists, compared by different rules.
    const MeetingApplication zoom { u"us.zoom.xos"_qs, u"Zoom"_qs, { 10 }, { u"zoom"_qs, u"ZoomWebviewHost"_qs },
        { u"ZOOM VoiceEngine"_qs, u"zoom"_qs } };
    EXPECT_EQ(zoom.matches(GetParam().stream), GetParam().matches);
}

// An empty binary or a process id of 0 stands for a stream that does not give it; fields not set
// here keep their defaults.
PlaybackStreamInfo stream(const char* applicationName, const char* binary, qint64 pid)
{
    PlaybackStreamInfo info;
    info.applicationName = QString::fromLatin1(applicationName);
    info.processBinary = QString::fromLatin1(binary);
    info.processId = pid;
    return info;
}

// Names are compared ignoring case but binaries exactly, so "zoom voiceengine" matches as a name
// while "Zoom" fails as a binary. A stream that gives nothing must not match either.
INSTANTIATE_TEST_SUITE_P(Streams, MeetingApplicationMatchTest,
    testing::Values(MatchCase { "Binary", stream("Other", "ZoomWebviewHost", 99), true },
        MatchCase { "ProcessId", stream("Other", "python3", 10), true },
        MatchCase { "NameIgnoringCase", stream("zoom voiceengine", "", 0), true },
        // A name of ours on the stream of another program, or of another process, is not ours.
        MatchCase { "NameOfOtherBinary", stream("ZOOM VoiceEngine", "musicplayer", 0), false },
        MatchCase { "NameOfOtherProcess", stream("zoom", "", 99), false },
        MatchCase { "NameOfOtherBinaryAndProcess", stream("zoom", "musicplayer", 99), false },
        MatchCase { "BinaryInOtherCase", stream("", "Zoom", 0), false },
        MatchCase { "OtherApplication", stream("pacat", "pacat", 99), false },
        MatchCase { "NothingSaid", stream("", "", 0), false }),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
