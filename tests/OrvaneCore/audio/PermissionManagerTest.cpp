/*
 * Checks how permission states are read, requested and reported, with fake probes in place of the
 * real system. A test sets the fake's answers, starts a refresh or request on the manager, and
 * waits for its future or signal before it reads the statuses, the log and the count of opened
 * settings. The probes run on background threads, so the answers are atomics in a shared object
 * that can outlive the test. Answers have to be set before the call that starts the probe.
 */
#include "audio/PermissionManager.h"

#include <atomic>
#include <memory>
#include <semaphore>

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QThreadPool>

#include "LogCapture.h"
#include "ManualClock.h"
#include "Wait.h"
#include "audio/PermissionProbes.h"
#include "base/BackgroundPool.h"

namespace
{

using namespace std::chrono_literals;
using Status = PermissionManager::Status;
using Permission = PermissionManager::Permission;

// What the fake probes answer; shared with the probes, which may still run on a pool thread after a test.
struct FakeSystem
{
    std::atomic<Status> microphone { Status::granted };
    std::atomic<Status> screenRecording { Status::granted };
    std::atomic<Status> accessibility { Status::granted };
    /// The microphone answers after its first: a second probe (the "request") sees this one.
    std::atomic<Status> microphoneLater { Status::granted };
    // Decides which microphone answer is given, so a test that probes the microphone twice sees
    // both values.
    std::atomic<int> microphoneCalls { 0 };
    std::atomic<int> accessibilityCalls { 0 };
    /// While set, the screen-recording probe blocks until released.
    std::atomic<bool> screenHangs { false };
    // Starts at zero, so the first acquire() blocks until a test or the fixture's destructor
    // releases it.
    std::binary_semaphore release { 0 };
};

// Each probe captures the shared pointer by value and so keeps the fake alive, even when a blocked
// probe wakes after the fixture is gone. The order of the lambdas is microphone, screen recording,
// accessibility.
PermissionProbes probesOf(const std::shared_ptr<FakeSystem>& system)
{
    return {
        [system] {
            // The post-increment compares the old count: call one sees 0 and returns the first
            // answer, and each call after it returns the later one.
            return system->microphoneCalls++ == 0 ? system->microphone.load() : system->microphoneLater.load();
        },
        [system] {
            if (system->screenHangs)
                system->release.acquire();
            return system->screenRecording.load();
        },
        [system] {
            ++system->accessibilityCalls;
            return system->accessibility.load();
        },
    };
}

class PermissionManagerTest : public testing::Test
{
protected:
    PermissionManagerTest()
        : system(std::make_shared<FakeSystem>())
        , manager(probesOf(system), clock, [this] { ++openedSettings; })
    { }
    // Frees a probe that is still blocked, so that its pool thread is not held for good. A test
    // that releases the probe itself clears screenHangs first, because a binary semaphore must not
    // be released above one.
    ~PermissionManagerTest() override
    {
        if (system->screenHangs)
            system->release.release();
    }

    static bool finishes(const QFuture<void>& future)
    {
        return testsupport::waitUntil([&] { return future.isFinished(); });
    }

    std::shared_ptr<FakeSystem> system;
    ManualClock clock;
    int openedSettings = 0;
    // Captures only this category, since some tests compare the complete list of lines.
    LogCapture log { { QStringLiteral("orvane.Permissions") } };
    // Declared last, so it is built after the clock, counter and log, and destroyed before them;
    // it uses the clock and its callback writes to the counter.
    PermissionManager manager;
};

// Building the manager sets no status by itself, and unknown does not count as granted.
TEST_F(PermissionManagerTest, EverythingIsUnknownBeforeTheFirstRefresh)
{
    EXPECT_EQ(manager.microphoneStatus(), Status::unknown);
    EXPECT_EQ(manager.screenRecordingStatus(), Status::unknown);
    EXPECT_EQ(manager.accessibilityStatus(), Status::unknown);
    EXPECT_FALSE(manager.requiredPermissionsGranted());
}

// One row gives the three probe answers and what the manager should make of them. The microphone
// has no expected field because its status is reported as answered, while the other two may be
// mapped to a different value.
struct RefreshCase
{
    const char* name;
    Status microphone, screenRecording, accessibility;
    Status expectedScreen, expectedAccessibility;
    bool required;
    const char* logLine;
};

class Refresh : public PermissionManagerTest, public testing::WithParamInterface<RefreshCase>
{ };

TEST_P(Refresh, SetsEveryStatusAndLogsWhichAreGranted)
{
    const RefreshCase& c = GetParam();
    system->microphone = c.microphone;
    system->screenRecording = c.screenRecording;
    system->accessibility = c.accessibility;
    // Created before the refresh so that it sees the change. The value starts as false, so the
    // signal comes once when it turns true and not at all when it stays false.
    QSignalSpy required(&manager, &PermissionManager::requiredPermissionsGrantedChanged);

    ASSERT_TRUE(finishes(manager.refreshAll()));

    EXPECT_EQ(manager.microphoneStatus(), c.microphone);
    EXPECT_EQ(manager.screenRecordingStatus(), c.expectedScreen);
    EXPECT_EQ(manager.accessibilityStatus(), c.expectedAccessibility);
    EXPECT_EQ(manager.requiredPermissionsGranted(), c.required);
    EXPECT_EQ(required.count(), c.required ? 1 : 0);
    // Comparing the whole list also shows that one refresh writes a single summary line.
    EXPECT_EQ(log.matching(QStringLiteral("Permissions: ")), QStringList { QString::fromLatin1(c.logLine) });
}

// In the first row the microphone and the screen are granted and accessibility is denied, yet the
// requirement is met; the second row denies only the screen and it is not. In the last row
// notDetermined and unknown both become denied.
INSTANTIATE_TEST_SUITE_P(Cases, Refresh,
    testing::Values(
        RefreshCase { "AccessibilityIsNotRequired", Status::granted, Status::granted, Status::denied, Status::granted,
            Status::denied, true, "Permissions: mic=true, screen=true, accessibility=false" },
        RefreshCase { "ScreenRecordingIsRequired", Status::granted, Status::denied, Status::granted, Status::denied,
            Status::granted, false, "Permissions: mic=true, screen=false, accessibility=true" },
        RefreshCase { "AnUndeterminedMicrophoneIsNoGrant", Status::notDetermined, Status::granted, Status::granted,
            Status::granted, Status::granted, false, "Permissions: mic=false, screen=true, accessibility=true" },
        // Screen recording and accessibility are only ever granted or denied.
        RefreshCase { "OnlyTheMicrophoneIsEverUndetermined", Status::denied, Status::notDetermined, Status::unknown,
            Status::denied, Status::denied, false, "Permissions: mic=false, screen=false, accessibility=false" }),
    [](const auto& info) { return std::string(info.param.name); });

// The first and later fields are the answers to the first probe and to a second one; opened is how
// many times the sound settings should open.
struct MicrophoneRequestCase
{
    const char* name;
    Status first, later;
    Status expected;
    int opened;
    QStringList logLines;
};

class MicrophoneRequest : public PermissionManagerTest, public testing::WithParamInterface<MicrophoneRequestCase>
{ };

// A request probes the microphone once and probes again only if the answer was notDetermined.
// Whatever then falls short of granted opens the sound settings.
TEST_P(MicrophoneRequest, OpensTheSoundSettingsUnlessGranted)
{
    const MicrophoneRequestCase& c = GetParam();
    system->microphone = c.first;
    system->microphoneLater = c.later;

    ASSERT_TRUE(finishes(manager.requestMicrophoneAccess()));

    EXPECT_EQ(manager.microphoneStatus(), c.expected);
    EXPECT_EQ(openedSettings, c.opened);
    QStringList lines;
    for (const LogCapture::Line& line : log.lines())
        lines.append(line.text);
    // The full list is compared in order, so an extra or missing message fails too.
    EXPECT_EQ(lines, c.logLines);
}

// The later answer is chosen to expose an unwanted second probe: after granted it is denied, and
// after denied it is granted, so either status would change. In the last row the second answer is
// unknown, which ends as denied.
INSTANTIATE_TEST_SUITE_P(Cases, MicrophoneRequest,
    testing::Values(
        MicrophoneRequestCase { "GrantedDoesNothingVisible", Status::granted, Status::denied, Status::granted, 0, {} },
        MicrophoneRequestCase { "DeniedGoesStraightToTheSettings", Status::denied, Status::granted, Status::denied, 1,
            { QStringLiteral("Microphone not granted after request, opening sound settings") } },
        MicrophoneRequestCase { "UndeterminedAsksOnceAndIsGranted", Status::notDetermined, Status::granted,
            Status::granted, 0,
            { QStringLiteral("Requesting microphone permission"), QStringLiteral("Microphone permission granted") } },
        MicrophoneRequestCase { "UndeterminedAsksOnceAndIsDenied", Status::notDetermined, Status::unknown,
            Status::denied, 1,
            { QStringLiteral("Requesting microphone permission"), QStringLiteral("Microphone permission denied"),
                QStringLiteral("Microphone not granted after request, opening sound settings") } }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PermissionManagerTest, ScreenRecordingRequestLeavesTheStatus)
{
    system->screenRecording = Status::denied;
    ASSERT_TRUE(finishes(manager.refreshScreenRecordingStatus()));
    // The system now disagrees with the stored status, so a request that read it again would show
    // granted.
    system->screenRecording = Status::granted;

    manager.requestScreenRecordingAccess();
    // Handles pending events first, so that a status update already queued by the request would be
    // seen below.
    testsupport::drainEvents();

    EXPECT_EQ(manager.screenRecordingStatus(), Status::denied);
    EXPECT_EQ(log.matching(QStringLiteral("Requesting screen recording permission")).size(), 1);
}

TEST_F(PermissionManagerTest, AccessibilityIsReadAgainOnlyAfterTheRecheckDelay)
{
    system->accessibility = Status::denied;
    ASSERT_TRUE(finishes(manager.refreshAll()));
    // Changed before the request, so a read made too early would already report granted.
    system->accessibility = Status::granted;
    QSignalSpy changed(&manager, &PermissionManager::accessibilityStatusChanged);

    manager.requestAccessibilityAccess();
    testsupport::drainEvents();
    // The one call so far is from refreshAll(); the request itself has not probed yet.
    EXPECT_EQ(system->accessibilityCalls, 1);
    EXPECT_EQ(manager.accessibilityStatus(), Status::denied);

    // Runs the event loop until the delayed check changes the status, for at most 10 seconds.
    ASSERT_TRUE(changed.wait(10000));
    EXPECT_EQ(manager.accessibilityStatus(), Status::granted);
    EXPECT_EQ(system->accessibilityCalls, 2);
    EXPECT_EQ(log.matching(QStringLiteral("Requesting accessibility permission")).size(), 1);
}

TEST_F(PermissionManagerTest, AProbeThatDoesNotAnswerInTimeCountsAsDenied)
{
    clock.setTimerSpeedUp(35); // 100 ms in place of 3.5 s
    // The fake would answer granted once released, so the denied status below can come only from
    // the time limit. The probe stays blocked until the fixture's destructor releases it.
    system->screenHangs = true;

    ASSERT_TRUE(finishes(manager.refreshScreenRecordingStatus()));

    EXPECT_EQ(manager.screenRecordingStatus(), Status::denied);
    EXPECT_EQ(log.matching(QStringLiteral("did not answer within")).size(), 1);
}

// A probe stuck on the sound server holds a thread of the background pool, never one of the global pool, where
// the GUI thread's painting waits for its own jobs.
TEST_F(PermissionManagerTest, AStuckProbeLeavesTheGlobalPoolFree)
{
    system->screenHangs = true;
    const QFuture<void> refreshed = manager.refreshScreenRecordingStatus();
    // Waits until a background thread is busy; before that, an idle global pool would prove
    // nothing.
    ASSERT_TRUE(testsupport::waitUntil([] { return backgroundPool().activeThreadCount() > 0; }));
    EXPECT_EQ(QThreadPool::globalInstance()->activeThreadCount(), 0);
    // Cleared before the release so that the destructor does not release the semaphore a second
    // time.
    system->screenHangs = false;
    system->release.release();
    EXPECT_TRUE(finishes(refreshed));
}

// The microphone and the screen recording open the settings once each, which makes two;
// accessibility only leaves a log line.
TEST_F(PermissionManagerTest, OnlyMicrophoneAndScreenRecordingOpenTheSoundSettings)
{
    manager.openSystemSettings(Permission::microphone);
    manager.openSystemSettings(Permission::screenRecording);
    manager.openSystemSettings(Permission::accessibility);

    EXPECT_EQ(openedSettings, 2);
    EXPECT_EQ(log.matching(QStringLiteral("no setting to open")).size(), 1);
}

} // namespace
