#include "PulsePermissionProbes.h"

#include <functional>

#include <gtest/gtest.h>

#include <QFuture>
#include <QThreadPool>
#include <QtConcurrent>

#include "AudioTestSupport.h"
#include "Wait.h"
#include "audio/PermissionProbes.h"
#include "base/BackgroundPool.h"

namespace
{

using Status = PermissionManager::Status;

class PulsePermissionProbesTest : public EveryServerTest
{
protected:
    // Both probes at once on pool threads, as the permission manager runs them. The wait is far longer than a
    // probe's bound, so a probe that hangs fails the test instead of holding it.
    static std::pair<Status, Status> probeBoth()
    {
        QFuture<Status> microphone = QtConcurrent::run(&PulsePermissionProbes::microphone);
        QFuture<Status> screen = QtConcurrent::run(&PulsePermissionProbes::screenRecording);
        const bool answered = testsupport::waitUntil(
            [&] { return microphone.isFinished() && screen.isFinished(); }, std::chrono::seconds(30));
        EXPECT_TRUE(answered);
        if (!answered)
            return { Status::unknown, Status::unknown };
        return { microphone.result(), screen.result() };
    }
};

TEST_P(PulsePermissionProbesTest, ARunningServerGrantsBoth)
{
    EXPECT_EQ(probeBoth(), std::pair(Status::granted, Status::granted));
}

TEST_P(PulsePermissionProbesTest, NoServerDeniesBoth)
{
    daemon()->stop();
    EXPECT_EQ(probeBoth(), std::pair(Status::denied, Status::denied));
    ASSERT_TRUE(daemon()->start()) << qPrintable(daemon()->errorText());
}

TEST_P(PulsePermissionProbesTest, AStuckServerDeniesBoth)
{
    daemon()->freeze();
    const auto answers = probeBoth();
    daemon()->thaw();
    EXPECT_EQ(answers, std::pair(Status::denied, Status::denied));
}

// The manager on the sound server's probes: a stuck server leaves no caller waiting and grants nothing.
TEST_P(PulsePermissionProbesTest, TheManagerFollowsTheServer)
{
    PermissionManager manager(
        { &PulsePermissionProbes::microphone, &PulsePermissionProbes::screenRecording, [] { return Status::denied; } },
        Clock::system(), [] {});
    // A running server grants both. On a busy machine under a sanitizer an answer can miss the probes' limit and
    // count as denied: the manager is asked again then, as the application asks at its next check.
    QFuture<void> refreshed;
    for (int attempt = 0; attempt < 5 && !manager.requiredPermissionsGranted(); ++attempt) {
        refreshed = manager.refreshAll();
        ASSERT_TRUE(testsupport::waitUntil([&] { return refreshed.isFinished(); }, std::chrono::seconds(30)));
    }
    EXPECT_TRUE(manager.requiredPermissionsGranted());

    daemon()->freeze();
    refreshed = manager.refreshAll();
    const bool finished = testsupport::waitUntil([&] { return refreshed.isFinished(); }, std::chrono::seconds(30));
    // The probes gave up by themselves, before the manager's limit: none is left to meet the server thawed.
    EXPECT_TRUE(testsupport::waitUntil([] { return backgroundPool().activeThreadCount() == 0; }));
    daemon()->thaw();
    ASSERT_TRUE(finished);
    EXPECT_EQ(manager.microphoneStatus(), Status::denied);
    EXPECT_EQ(manager.screenRecordingStatus(), Status::denied);
    EXPECT_FALSE(manager.requiredPermissionsGranted());
}

INSTANTIATE_TEST_SUITE_P(
    Servers, PulsePermissionProbesTest, kEveryServer, [](const auto& info) { return serverName(info.param); });

} // namespace
