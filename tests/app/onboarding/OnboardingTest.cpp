/*
 * Exercises the permission screen from its first check to its completion, and the notice text on
 * its own. In the fixture tests the probes' answers are set first, makeView() then builds the view
 * on them, and waitForInitialCheck() lets the statuses come out before cards, buttons and notice
 * are read. Later changes follow the same path: a test alters m_probes, triggers a refresh through
 * becomeActive() or a card's button, and waits for the view to catch up. m_completed and
 * m_settingsOpened count what the view asks of its surroundings, so a test can tell one call from
 * two.
 */
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QList>
#include <QTemporaryDir>

#include "OnboardingFixture.h"

namespace
{

using Status = PermissionManager::Status;
using Trailing = PermissionCard::Trailing;

TEST_F(OnboardingTest, AllGrantedRevealsInOrderAndCompletesOnceWithoutAClick)
{
    PermissionOnboardingView& view = makeView();
    // Holds a copy of the whole status list at each signal, so the order of the reveals can be
    // compared afterwards and not just the final state.
    QList<QList<Status>> reveals;
    // The connection is made after makeView() returns and three reveals are still expected, so the
    // view must not reveal a status while it is being built.
    QObject::connect(&view, &PermissionOnboardingView::revealedStatusesChanged, &view,
        [&] { reveals.append(view.revealedStatuses()); });
    EXPECT_TRUE(view.contentVisible());
    EXPECT_EQ(view.card(0)->trailing(), Trailing::progress);

    ASSERT_TRUE(testsupport::waitUntil([this] { return m_completed > 0; }));
    // Each reveal settles one more status from the left while the rest stay unknown: microphone
    // first, then screen, then accessibility.
    EXPECT_EQ(reveals,
        (QList<QList<Status>> { { Status::granted, Status::unknown, Status::unknown },
            { Status::granted, Status::granted, Status::unknown },
            { Status::granted, Status::granted, Status::granted } }));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(view.card(i)->trailing(), Trailing::check) << i;
    // The wait above ends at the first completion. Running the events still queued gives a second
    // one the chance to arrive before the exact count is checked.
    testsupport::drainEvents();
    EXPECT_EQ(m_completed, 1);
}

TEST_F(OnboardingTest, NoCardShowsAButtonDuringTheReveal)
{
    // With all three denied, each card would have a reason to offer its button, so a button that
    // shows too early is caught on whichever card it appears.
    script(Status::denied, Status::denied, Status::denied);
    PermissionOnboardingView& view = makeView();
    int revealsWithAButton = 0;
    int reveals = 0;
    QObject::connect(&view, &PermissionOnboardingView::revealedStatusesChanged, &view, [&] {
        ++reveals;
        // isVisibleTo(card) asks whether the button would show if its card did, so the answer does
        // not depend on the window being on screen.
        for (int i = 0; i < 3; ++i)
            revealsWithAButton += view.card(i)->requestButton()->isVisibleTo(view.card(i)) ? 1 : 0;
    });
    ASSERT_TRUE(waitForInitialCheck());
    // Without this count, a view that never signalled would pass the next check with a sum of
    // zero.
    EXPECT_EQ(reveals, 3);
    EXPECT_EQ(revealsWithAButton, 0);
    EXPECT_EQ(view.currentStep(), 0);
    EXPECT_TRUE(view.card(0)->requestButton()->isVisibleTo(view.card(0)));
    EXPECT_TRUE(view.card(0)->isHighlighted());
    // The second permission is missing too, but its button waits until the first step is done: one
    // card at a time makes the offer.
    EXPECT_FALSE(view.card(1)->requestButton()->isVisibleTo(view.card(1)));
}

TEST_F(OnboardingTest, MissingAccessibilityIsOfferedAndStillCompletes)
{
    // The arguments follow the card order, so the denied one is the accessibility card at index 2.
    script(Status::granted, Status::granted, Status::denied);
    PermissionOnboardingView& view = makeView();
    ASSERT_TRUE(waitForInitialCheck());
    PermissionCard* accessibility = view.card(2);
    EXPECT_EQ(view.currentStep(), 2);
    EXPECT_EQ(accessibility->trailing(), Trailing::buttons);
    EXPECT_EQ(accessibility->requestButton()->text(), u"Enable Accessibility"_s);
    // Asserted rather than expected, because the lines below dereference the pointer.
    ASSERT_NE(accessibility->skipButton(), nullptr);
    EXPECT_EQ(accessibility->skipButton()->text(), u"Skip"_s);
    EXPECT_TRUE(accessibility->skipButton()->isVisibleTo(accessibility));

    // "Skip" on the last step changes nothing.
    accessibility->skipButton()->click();
    EXPECT_EQ(view.currentStep(), 2);

    // No button but "Skip" was pressed. Microphone and screen are enough for the view to complete
    // by itself after the initial check, even with accessibility denied.
    ASSERT_TRUE(testsupport::waitUntil([this] { return m_completed > 0; }));
    EXPECT_EQ(m_completed, 1);
}

TEST_F(OnboardingTest, AReturnToTheAppShowsGetStartedAndNothingCompletesUntilPressed)
{
    script(Status::granted, Status::denied, Status::denied);
    PermissionOnboardingView& view = makeView();
    ASSERT_TRUE(waitForInitialCheck());
    EXPECT_EQ(view.currentStep(), 1);
    EXPECT_EQ(view.card(1)->trailing(), Trailing::buttons);
    EXPECT_EQ(view.card(1)->requestButton()->text(), u"Open Sound Settings"_s);
    EXPECT_FALSE(view.getStartedButton()->isVisibleTo(&view));

    // The probe has to change before becomeActive(), since the refresh started by the activation
    // is what reads it.
    m_probes.screen = Status::granted;
    becomeActive();
    // "Get Started" follows the manager's statuses; the cards follow once the refresh has answered.
    ASSERT_TRUE(testsupport::waitUntil([&] { return view.currentStep() == 2; }));
    EXPECT_TRUE(view.getStartedButton()->isVisibleTo(&view));
    EXPECT_EQ(view.revealedStatuses(), (QList<Status> { Status::granted, Status::granted, Status::denied }));
    EXPECT_EQ(view.card(1)->trailing(), Trailing::check);
    EXPECT_EQ(view.currentStep(), 2);
    EXPECT_EQ(view.card(2)->trailing(), Trailing::buttons);
    // The same three statuses complete unaided when the initial check finds them. Here they came
    // from a later refresh, so the drain gives a wrong automatic completion time to show up before
    // the count is compared with zero.
    testsupport::drainEvents();
    EXPECT_EQ(m_completed, 0);

    view.getStartedButton()->click();
    EXPECT_EQ(m_completed, 1);
}

TEST_F(OnboardingTest, AnActivationDuringTheRevealIsIgnored)
{
    script(Status::denied, Status::granted, Status::granted);
    PermissionOnboardingView& view = makeView();
    // The handler runs inside each reveal, so the activations land while the check is still under
    // way. If one were honoured, the microphone would turn from denied to granted.
    QObject::connect(&view, &PermissionOnboardingView::revealedStatusesChanged, &view, [this] {
        // Granted meanwhile: a refresh now would show it.
        m_probes.microphone = Status::granted;
        becomeActive();
    });
    ASSERT_TRUE(waitForInitialCheck());
    EXPECT_EQ(view.revealedStatuses(), (QList<Status> { Status::denied, Status::granted, Status::granted }));
    // The manager is checked besides the view: its unchanged status shows that no refresh took
    // place, not merely that the view hid the result.
    EXPECT_EQ(m_permissions->microphoneStatus(), Status::denied);
    EXPECT_EQ(view.currentStep(), 0);
}

TEST_F(OnboardingTest, TheMicrophoneButtonRequestsThenMovesOn)
{
    script(Status::denied, Status::denied, Status::granted);
    PermissionOnboardingView& view = makeView();
    ASSERT_TRUE(waitForInitialCheck());
    ASSERT_EQ(view.currentStep(), 0);

    // Set before the click, so that the status read after the request is already the granted one.
    m_probes.microphone = Status::granted;
    view.card(0)->requestButton()->click();
    // Step 0 is settled and the screen is still denied, so the view stops at step 1 rather than
    // going on to the end.
    ASSERT_TRUE(testsupport::waitUntil([&] { return view.currentStep() == 1; }));
    EXPECT_EQ(view.revealedStatuses().at(0), Status::granted);
    EXPECT_EQ(view.card(1)->trailing(), Trailing::buttons);

    // The screen's button opens the sound settings, where the user grants it; the refresh after the request
    // shows "Get Started".
    m_probes.screen = Status::granted;
    view.card(1)->requestButton()->click();
    EXPECT_EQ(m_settingsOpened, 1);
    ASSERT_TRUE(testsupport::waitUntil([&] { return view.getStartedButton()->isVisibleTo(&view); }));
    // All three are granted by now, yet completion waits for "Get Started", as the grants came
    // after the initial check.
    EXPECT_EQ(m_completed, 0);
}

// A refresh that never answers must not leave spinners for good: after the bound the statuses the manager could
// not settle are shown as missing, and the microphone's card offers its button.
TEST_F(OnboardingTest, ARefreshThatNeverAnswersGivesTheMicrophoneCardItsButton)
{
    // The bound, the stalled manager and the closed probes all have to be in place before
    // makeView(), because the check under test is the one the view starts with.
    m_clock.shortenBound();
    stallTheManager();
    m_probes.close();
    PermissionOnboardingView& view = makeView();
    ASSERT_TRUE(waitForInitialCheck());
    // The statuses were never answered, yet the view lists them as denied and not unknown: an
    // unknown one would keep its card on the spinner with nothing to press.
    EXPECT_EQ(view.revealedStatuses(), (QList<Status> { Status::denied, Status::denied, Status::denied }));
    EXPECT_EQ(view.currentStep(), 0);
    EXPECT_EQ(view.card(0)->trailing(), Trailing::buttons);
    EXPECT_EQ(view.card(0)->requestButton()->text(), u"Allow Microphone"_s);
    EXPECT_EQ(m_completed, 0);
}

// What the notice says for each pair of live statuses the sound server's probes give.
TEST(OnboardingNotice, SaysWhatTheSoundServerLacks)
{
    // One row of the table: the two statuses passed to missingText() and a fragment the text must
    // contain. The name only labels a failure.
    struct Case
    {
        const char* name;
        Status microphone;
        Status screen;
        const char* says; // empty: no notice
    };
    // An unknown status counts as missing: "Unsettled" expects the same words as "NoInput",
    // although its microphone is unknown and not denied.
    const Case cases[] = {
        { "NoServer", Status::denied, Status::denied, "No sound server is running" },
        { "NoInput", Status::denied, Status::granted, "no input device" },
        { "NoOutputToCapture", Status::granted, Status::denied, "no output" },
        { "Unsettled", Status::unknown, Status::granted, "no input device" },
        { "Both", Status::granted, Status::granted, "" },
    };
    for (const Case& c : cases) {
        // The last argument tells whether the settings programs are to be named. It is false here,
        // hence the check below that pavucontrol does not occur.
        const QString text = PermissionOnboardingView::missingText(c.microphone, c.screen, false);
        // contains() is true for an empty search text whatever the notice says, so a case without
        // a notice needs its own check for emptiness.
        if (*c.says == 0) {
            EXPECT_TRUE(text.isEmpty()) << c.name;
            continue;
        }
        EXPECT_TRUE(text.contains(QString::fromLatin1(c.says))) << c.name << ": " << qPrintable(text);
        EXPECT_FALSE(text.contains(u"pavucontrol"_s)) << c.name;
    }
    // With no settings program, every command Orvane tries is named as the user would type it.
    const QString programs = PermissionOnboardingView::missingText(Status::denied, Status::granted, true);
    for (const QString& command : PermissionManager::soundSettingsCommands())
        EXPECT_TRUE(programs.contains(command)) << qPrintable(command);
    // The loop above would pass on an empty command list. These two literals make sure that there
    // are commands, and that arguments such as "sound" are kept.
    EXPECT_TRUE(programs.contains(u"gnome-control-center sound"_s));
    EXPECT_TRUE(programs.contains(u"pavucontrol"_s));
}

// No sound server, nothing to grant from inside Orvane: the screen says so and lets the user go on.
TEST_F(OnboardingTest, WithNoWayToGrantTheUserCanContinueWithoutTheMicrophone)
{
    script(Status::denied, Status::denied, Status::granted);
    PermissionOnboardingView& view = makeView();
    // While the check runs, nothing is known to be missing yet, so neither the way out nor the
    // notice may show.
    EXPECT_FALSE(view.continueButton()->isVisibleTo(&view));
    EXPECT_FALSE(view.noticeLabel()->isVisibleTo(&view));
    ASSERT_TRUE(waitForInitialCheck());
    EXPECT_FALSE(view.getStartedButton()->isVisibleTo(&view));
    ASSERT_TRUE(view.continueButton()->isVisibleTo(&view));
    EXPECT_EQ(view.continueButton()->text(), u"Continue without microphone"_s);
    EXPECT_TRUE(view.noticeLabel()->isVisibleTo(&view));
    EXPECT_TRUE(view.noticeLabel()->text().startsWith(u"No sound server is running"_s));

    // Once the server answers with its output but still no input, the notice follows.
    m_probes.screen = Status::granted;
    becomeActive();
    ASSERT_TRUE(testsupport::waitUntil([&] { return view.revealedStatuses().at(1) == Status::granted; }));
    EXPECT_TRUE(view.noticeLabel()->text().contains(u"no input device"_s)) << qPrintable(view.noticeLabel()->text());
    EXPECT_EQ(m_completed, 0);

    // Read before the click as well, so that the true result afterwards can only come from
    // pressing the button.
    EXPECT_FALSE(OnboardingChoice::continuedWithout(Status::denied, Status::granted));
    view.continueButton()->click();
    EXPECT_EQ(m_completed, 1);
    // Kept for the next launch: what was missing then.
    EXPECT_TRUE(OnboardingChoice::continuedWithout(Status::denied, Status::granted));
    // The choice is kept for the exact pair of statuses. Going on without a microphone while the
    // output worked does not cover a later start where both are missing.
    EXPECT_FALSE(OnboardingChoice::continuedWithout(Status::denied, Status::denied));
}

TEST_F(OnboardingTest, GrantedAfterwardsTheContinueButtonMakesWayForGetStarted)
{
    // Only the screen is missing, so the button speaks of meeting audio. With both missing, as in
    // the test above, it speaks of the microphone.
    script(Status::granted, Status::denied, Status::granted);
    PermissionOnboardingView& view = makeView();
    ASSERT_TRUE(waitForInitialCheck());
    EXPECT_EQ(view.continueButton()->text(), u"Continue without meeting audio"_s);
    m_probes.screen = Status::granted;
    becomeActive();
    ASSERT_TRUE(testsupport::waitUntil([&] { return view.getStartedButton()->isVisibleTo(&view); }));
    EXPECT_FALSE(view.continueButton()->isVisibleTo(&view));
    EXPECT_FALSE(view.noticeLabel()->isVisibleTo(&view));
}

// "Allow Microphone" with no sound settings program on PATH: the notice names the programs tried; with one on
// PATH it does not.
TEST_F(OnboardingTest, ARequestWithNoSettingsProgramNamesTheProgramsTried)
{
    // Becomes the whole of PATH below, so programs installed on the machine cannot influence the
    // lookup.
    QTemporaryDir bin;
    ASSERT_TRUE(bin.isValid());
    // Has to be created before the loop overwrites PATH, and lives until the test returns, also
    // when an ASSERT ends it early.
    const RestoredPath restored;

    // The order matters: the file written in the second pass stays in the directory, so the pass
    // without a program must come first.
    for (const bool programThere : { false, true }) {
        if (programThere) {
            QFile program(QDir(bin.path()).filePath(u"pavucontrol"_s));
            ASSERT_TRUE(program.open(QIODevice::WriteOnly));
            program.write("#!/bin/sh\nexit 0\n");
            program.close();
            // The execute bit is what makes the file a program to a search of PATH; a plain file
            // of that name would not do.
            program.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        qputenv("PATH", bin.path().toLocal8Bit());
        // Confirms the setup before relying on it. The answer must go from false to true within
        // one process, so it cannot be remembered from the first pass.
        ASSERT_EQ(PermissionManager::hasSoundSettingsProgram(), programThere);
        script(Status::denied, Status::denied, Status::granted);
        // Both passes share one fixture, so without the reset the second would count the first
        // one's request and see 2.
        m_settingsOpened = 0;
        PermissionOnboardingView& view = makeView();
        ASSERT_TRUE(waitForInitialCheck());
        // The programs are named only after a request has found none; before the click the notice
        // stays silent about them in both passes.
        EXPECT_FALSE(view.noticeLabel()->text().contains(u"pavucontrol"_s));
        // The output turns up meanwhile: the request's own refresh reveals it, which marks the flow's end.
        m_probes.screen = Status::granted;
        view.card(0)->requestButton()->click();
        ASSERT_TRUE(testsupport::waitUntil([&] { return view.revealedStatuses().at(1) == Status::granted; }));
        // The request is counted in both passes, so the view asks for the settings even where no
        // program can answer.
        EXPECT_EQ(m_settingsOpened, 1);
        EXPECT_EQ(view.noticeLabel()->text().contains(u"No sound settings program was found"_s), !programThere)
            << qPrintable(view.noticeLabel()->text());
        if (!programThere)
            EXPECT_TRUE(view.noticeLabel()->text().contains(u"gnome-control-center sound"_s));
        // The output is there but the microphone is still denied, so the way to go on without it
        // must remain.
        EXPECT_TRUE(view.continueButton()->isVisibleTo(&view));
    }
}

} // namespace
