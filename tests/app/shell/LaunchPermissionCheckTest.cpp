/*
 * Runs the permission check the window makes at launch, with the answers scripted in m_probes. A
 * test sets the probes, builds the window, attaches a spy to permissionCheckFinished and only then
 * shows the window; a cover lies over the content until that signal. Afterwards either the content
 * is free or the onboarding is shown, depending on the microphone, the screen and an earlier
 * choice to go on without them.
 */
#include "common/ContentViewFixture.h"

#include <QPointer>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include "Wait.h"
#include "onboarding/OnboardingChoice.h"

namespace
{

using Status = PermissionManager::Status;

// The window's launch check, on scripted permission probes.
class LaunchPermissionCheckTest : public ContentViewTest
{ };

TEST_F(LaunchPermissionCheckTest, TheCoverStaysUntilTheRefreshAnswers)
{
    // Closed probes give no answer, which holds the check open long enough to look at the cover.
    // Opening them below lets it finish.
    m_probes.close();
    ContentView& content = makeWindow();
    // Connected before the window is shown, so the signal cannot pass unseen.
    QSignalSpy finished(&content, &ContentView::permissionCheckFinished);
    m_window->show();
    EXPECT_TRUE(content.cover()->isVisible());
    // The cover has to fill the content completely, or parts of it would show through before the
    // answer is known.
    EXPECT_EQ(content.cover()->geometry(), content.rect());
    EXPECT_FALSE(content.permissionCheckDone());

    m_probes.open();
    ASSERT_TRUE(finished.wait());
    EXPECT_FALSE(content.cover()->isVisible());
    EXPECT_FALSE(content.showPermissionOnboarding());
    EXPECT_FALSE(content.onboardingWidget());
}

// The statuses the probes report at launch and whether the onboarding then has to appear.
struct LaunchCase
{
    const char* name;
    Status microphone;
    Status screen;
    Status accessibility;
    bool onboarding;
};

class LaunchPermissionCheckRequired : public LaunchPermissionCheckTest, public testing::WithParamInterface<LaunchCase>
{ };

TEST_P(LaunchPermissionCheckRequired, OnboardingOnlyForARequiredPermission)
{
    m_probes.microphone = GetParam().microphone;
    m_probes.screen = GetParam().screen;
    m_probes.accessibility = GetParam().accessibility;
    ContentView& content = makeWindow();
    QSignalSpy finished(&content, &ContentView::permissionCheckFinished);
    m_window->show();
    ASSERT_TRUE(finished.wait());
    EXPECT_FALSE(content.cover()->isVisible());
    EXPECT_EQ(content.showPermissionOnboarding(), GetParam().onboarding);
    // With no onboarding the widget may be null, and the left side of the condition then gives
    // false before it is dereferenced.
    EXPECT_EQ(content.onboardingWidget() && content.onboardingWidget()->isVisible(), GetParam().onboarding);
}

// The microphone or the screen denied alone brings the onboarding up. Accessibility denied alone
// does not, so it is not a required permission.
INSTANTIATE_TEST_SUITE_P(Table, LaunchPermissionCheckRequired,
    testing::Values(LaunchCase { "AllGranted", Status::granted, Status::granted, Status::granted, false },
        LaunchCase { "NoMicrophone", Status::denied, Status::granted, Status::granted, true },
        LaunchCase { "NoScreenRecording", Status::granted, Status::denied, Status::granted, true },
        LaunchCase { "NoAccessibilityAlone", Status::granted, Status::granted, Status::denied, false }),
    [](const auto& info) { return std::string(info.param.name); });

struct WentOnCase
{
    const char* name;
    Status microphoneThen, screenThen; // when the user chose to go on
    Status microphone, screen; // at this launch
    bool onboarding;
};

class LaunchPermissionCheckWentOn : public LaunchPermissionCheckTest, public testing::WithParamInterface<WentOnCase>
{ };

// "Continue without ..." holds at later launches until something is missing that was there when it was chosen.
TEST_P(LaunchPermissionCheckWentOn, TheOnboardingComesBackOnlyForWhatTheUserHadThen)
{
    // The choice is stored before the window is built, as it would be from an earlier launch.
    OnboardingChoice::rememberContinued(GetParam().microphoneThen, GetParam().screenThen);
    m_probes.microphone = GetParam().microphone;
    m_probes.screen = GetParam().screen;
    ContentView& content = makeWindow();
    QSignalSpy finished(&content, &ContentView::permissionCheckFinished);
    m_window->show();
    ASSERT_TRUE(finished.wait());
    EXPECT_EQ(content.showPermissionOnboarding(), GetParam().onboarding);
    EXPECT_EQ(content.onboardingWidget() != nullptr, GetParam().onboarding);
}

// Only a step from granted to denied brings the onboarding back. In NoMeetingAudioNowNoMicrophone
// the microphone was granted at the choice and is denied now, so it returns. In
// NoServerNowNoInputOnly the microphone was denied then as well and the screen has been gained, so
// nothing was lost and it stays away.
INSTANTIATE_TEST_SUITE_P(Table, LaunchPermissionCheckWentOn,
    testing::Values(
        WentOnCase { "NoServerStillNone", Status::denied, Status::denied, Status::denied, Status::denied, false },
        WentOnCase { "NoServerNowNoInputOnly", Status::denied, Status::denied, Status::denied, Status::granted, false },
        WentOnCase { "NoMeetingAudioStillSo", Status::granted, Status::denied, Status::granted, Status::denied, false },
        WentOnCase {
            "NoMeetingAudioNowNoMicrophone", Status::granted, Status::denied, Status::denied, Status::denied, true },
        WentOnCase {
            "NoInputNowNoMeetingAudio", Status::denied, Status::granted, Status::granted, Status::denied, true }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LaunchPermissionCheckTest, ARefreshThatNeverAnswersLiftsTheCoverAfterTheBound)
{
    // The probes stay closed for the whole test, so the signal can only come from a time limit.
    m_probes.close();
    m_clock.setTimerSpeedUp(1000); // the window's bound, not the manager's own probe limit
    ContentView& content = makeWindow();
    QSignalSpy finished(&content, &ContentView::permissionCheckFinished);
    m_window->show();
    // Well before the manager's own limit for a probe.
    ASSERT_TRUE(finished.wait(2000));
    EXPECT_FALSE(content.cover()->isVisible());
    // The statuses as they stand are unknown: the required ones count as missing.
    EXPECT_TRUE(content.showPermissionOnboarding());
    ASSERT_TRUE(content.onboardingWidget());
    EXPECT_TRUE(content.onboardingWidget()->isVisible());
}

TEST_F(LaunchPermissionCheckTest, CompletingTheOnboardingFadesItOut)
{
    // One required permission missing is enough to get an onboarding to complete.
    m_probes.microphone = Status::denied;
    ContentView& content = makeWindow();
    QSignalSpy finished(&content, &ContentView::permissionCheckFinished);
    m_window->show();
    ASSERT_TRUE(finished.wait());
    // Completing takes effect in two steps: the flag drops at once, while the widget fades and is
    // deleted later. The QPointer lets the test wait for that deletion. The overlay carries its
    // completion callback in the "complete" property, and calling it stands for the user
    // finishing.
    QPointer<QWidget> overlay = content.onboardingWidget();
    ASSERT_TRUE(overlay);
    (*overlay->property("complete").value<std::shared_ptr<std::function<void()>>>())();
    EXPECT_FALSE(content.showPermissionOnboarding());
    ASSERT_TRUE(testsupport::waitUntil([&] { return overlay.isNull(); }));
}

} // namespace
