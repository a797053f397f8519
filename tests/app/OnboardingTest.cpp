/*
 * Drives the permission onboarding view with scripted answers for microphone, screen and
 * accessibility, which are cards 0, 1 and 2. The view first reveals the statuses one by one, then
 * makes a card that still lacks its permission the current step. When the first check finds
 * microphone and screen granted, onboarding completes by itself; once the user has come back to
 * the app or pressed a request button, it waits for "Get Started". Tests change a probe before
 * triggering the refresh or request that reads it, and wait for the result through the event loop.
 */
#include <QList>

#include "OnboardingFixture.h"

namespace
{

using Status = PermissionManager::Status;
using Trailing = PermissionCard::Trailing;

TEST_F(OnboardingTest, AllGrantedRevealsInOrderAndCompletesOnceWithoutAClick)
{
    PermissionOnboardingView& view = makeView();
    // One entry per signal, each a copy of all three statuses at that moment, so both the order
    // and the number of reveals can be compared.
    QList<QList<Status>> reveals;
    // Connected after the view is made, so this relies on the first reveal coming later from the
    // event loop.
    QObject::connect(&view, &PermissionOnboardingView::revealedStatusesChanged, &view,
        [&] { reveals.append(view.revealedStatuses()); });
    EXPECT_TRUE(view.contentVisible());
    EXPECT_EQ(view.card(0)->trailing(), Trailing::progress);

    ASSERT_TRUE(testsupport::waitUntil([this] { return m_completed > 0; }));
    // A status stays unknown until its turn, even though all three permissions are granted.
    EXPECT_EQ(reveals,
        (QList<QList<Status>> { { Status::granted, Status::unknown, Status::unknown },
            { Status::granted, Status::granted, Status::unknown },
            { Status::granted, Status::granted, Status::granted } }));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(view.card(i)->trailing(), Trailing::check) << i;
    // Gives a second completion that may still be queued the chance to arrive before the count is
    // checked.
    testsupport::drainEvents();
    EXPECT_EQ(m_completed, 1);
}

TEST_F(OnboardingTest, NoCardShowsAButtonDuringTheReveal)
{
    script(Status::denied, Status::denied, Status::denied);
    PermissionOnboardingView& view = makeView();
    int revealsWithAButton = 0;
    int reveals = 0;
    QObject::connect(&view, &PermissionOnboardingView::revealedStatusesChanged, &view, [&] {
        ++reveals;
        // isVisibleTo() asks whether the button would show if its card did, so the answer does not
        // depend on a window being on screen. The last reveal is counted too: buttons may appear
        // only after it.
        for (int i = 0; i < 3; ++i)
            revealsWithAButton += view.card(i)->requestButton()->isVisibleTo(view.card(i)) ? 1 : 0;
    });
    ASSERT_TRUE(waitForInitialCheck());
    EXPECT_EQ(reveals, 3);
    EXPECT_EQ(revealsWithAButton, 0);
    EXPECT_EQ(view.currentStep(), 0);
    EXPECT_TRUE(view.card(0)->requestButton()->isVisibleTo(view.card(0)));
    EXPECT_TRUE(view.card(0)->isHighlighted());
    // The screen permission is missing as well, but only the current step's card offers a button.
    EXPECT_FALSE(view.card(1)->requestButton()->isVisibleTo(view.card(1)));
}

TEST_F(OnboardingTest, MissingAccessibilityIsOfferedAndStillCompletes)
{
    script(Status::granted, Status::granted, Status::denied);
    PermissionOnboardingView& view = makeView();
    ASSERT_TRUE(waitForInitialCheck());
    PermissionCard* accessibility = view.card(2);
    // The first two are granted, so the first missing permission is the third.
    EXPECT_EQ(view.currentStep(), 2);
    EXPECT_EQ(accessibility->trailing(), Trailing::buttons);
    EXPECT_EQ(accessibility->requestButton()->text(), u"Enable Accessibility"_s);
    ASSERT_NE(accessibility->skipButton(), nullptr);
    EXPECT_EQ(accessibility->skipButton()->text(), u"Skip"_s);
    EXPECT_TRUE(accessibility->skipButton()->isVisibleTo(accessibility));

    // "Skip" on the last step changes nothing.
    accessibility->skipButton()->click();
    EXPECT_EQ(view.currentStep(), 2);

    ASSERT_TRUE(testsupport::waitUntil([this] { return m_completed > 0; }));
    // Accessibility is still denied here, so it is not required for completing.
    EXPECT_EQ(m_completed, 1);
}

// Microphone and screen end up granted and accessibility denied, as in the test before, but here
// the screen is granted only after the first check. That difference is what keeps the view from
// completing by itself.
TEST_F(OnboardingTest, AReturnToTheAppShowsGetStartedAndNothingCompletesUntilPressed)
{
    script(Status::granted, Status::denied, Status::denied);
    PermissionOnboardingView& view = makeView();
    ASSERT_TRUE(waitForInitialCheck());
    EXPECT_EQ(view.currentStep(), 1);
    EXPECT_EQ(view.card(1)->trailing(), Trailing::buttons);
    EXPECT_EQ(view.card(1)->requestButton()->text(), u"Open Sound Settings"_s);
    EXPECT_FALSE(view.getStartedButton()->isVisibleTo(&view));

    // The probe changes first, because the refresh started by the activation reads it.
    m_probes.screen = Status::granted;
    becomeActive();
    // "Get Started" follows the manager's statuses; the cards follow once the refresh has answered.
    ASSERT_TRUE(testsupport::waitUntil([&] { return view.currentStep() == 2; }));
    EXPECT_TRUE(view.getStartedButton()->isVisibleTo(&view));
    EXPECT_EQ(view.revealedStatuses(), (QList<Status> { Status::granted, Status::granted, Status::denied }));
    EXPECT_EQ(view.card(1)->trailing(), Trailing::check);
    EXPECT_EQ(view.currentStep(), 2);
    EXPECT_EQ(view.card(2)->trailing(), Trailing::buttons);
    // Without draining, a completion still waiting in the queue would be missed and the zero would
    // prove nothing.
    testsupport::drainEvents();
    EXPECT_EQ(m_completed, 0);

    view.getStartedButton()->click();
    // The click completes directly, so no wait is needed.
    EXPECT_EQ(m_completed, 1);
}

TEST_F(OnboardingTest, AnActivationDuringTheRevealIsIgnored)
{
    script(Status::denied, Status::granted, Status::granted);
    PermissionOnboardingView& view = makeView();
    // Runs at each reveal, so the activation is tried at several points of the sequence.
    QObject::connect(&view, &PermissionOnboardingView::revealedStatusesChanged, &view, [this] {
        // Granted meanwhile: a refresh now would show it.
        m_probes.microphone = Status::granted;
        becomeActive();
    });
    ASSERT_TRUE(waitForInitialCheck());
    EXPECT_EQ(view.revealedStatuses(), (QList<Status> { Status::denied, Status::granted, Status::granted }));
    // The manager still holds the old answer, which shows that no refresh ran at all, not merely
    // that the view hid its result.
    EXPECT_EQ(m_permissions->microphoneStatus(), Status::denied);
    EXPECT_EQ(view.currentStep(), 0);
}

TEST_F(OnboardingTest, TheMicrophoneButtonRequestsThenMovesOn)
{
    script(Status::denied, Status::denied, Status::granted);
    PermissionOnboardingView& view = makeView();
    ASSERT_TRUE(waitForInitialCheck());
    ASSERT_EQ(view.currentStep(), 0);

    // Set before the click, so that the request finds the permission granted.
    m_probes.microphone = Status::granted;
    view.card(0)->requestButton()->click();
    ASSERT_TRUE(testsupport::waitUntil([&] { return view.currentStep() == 1; }));
    EXPECT_EQ(view.revealedStatuses().at(0), Status::granted);
    EXPECT_EQ(view.card(1)->trailing(), Trailing::buttons);

    // The screen's button opens the sound settings, where the user grants it; the refresh after the request
    // shows "Get Started".
    m_probes.screen = Status::granted;
    view.card(1)->requestButton()->click();
    EXPECT_EQ(m_settingsOpened, 1);
    ASSERT_TRUE(testsupport::waitUntil([&] { return view.getStartedButton()->isVisibleTo(&view); }));
    // All three permissions are granted now, yet the view still waits for the user to press "Get
    // Started".
    EXPECT_EQ(m_completed, 0);
}

// A refresh that never answers must not leave spinners for good: after the bound the statuses the manager could
// not settle are shown as missing, and the microphone's card offers its button.
TEST_F(OnboardingTest, ARefreshThatNeverAnswersGivesTheMicrophoneCardItsButton)
{
    // The bound is shortened and the manager stalled before the view is made, so that its first
    // check already runs under both.
    m_clock.shortenBound();
    stallTheManager();
    m_probes.close();
    PermissionOnboardingView& view = makeView();
    ASSERT_TRUE(waitForInitialCheck());
    // The statuses end as denied, not unknown, so the view has a missing permission to make its
    // current step.
    EXPECT_EQ(view.revealedStatuses(), (QList<Status> { Status::denied, Status::denied, Status::denied }));
    EXPECT_EQ(view.currentStep(), 0);
    EXPECT_EQ(view.card(0)->trailing(), Trailing::buttons);
    EXPECT_EQ(view.card(0)->requestButton()->text(), u"Allow Microphone"_s);
    // Running into the bound must not count as finishing the onboarding.
    EXPECT_EQ(m_completed, 0);
}

} // namespace
