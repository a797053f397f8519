/*
 * Runs the onboarding against a real PulseAudio daemon, so that the microphone and screen statuses
 * come from the server's actual state. The tests change that state, by stopping the daemon or
 * unloading its input, then build the view and read the statuses it reveals. The daemon is shared
 * by the whole suite, so a change made in one test can reach the next.
 */
#include <memory>

#include "OnboardingFixture.h"
#include "PulsePermissionProbes.h"
#include "Require.h"
#include "SuitePulseDaemon.h"

namespace
{

using Status = PermissionManager::Status;
using Trailing = PermissionCard::Trailing;

// The onboarding over the sound server's own probes and a private PulseAudio daemon, started once for the suite.
class OnboardingOnSoundServer : public SuitePulseDaemon<OnboardingTest>
{
protected:
    // The base fixture's manager on scripted probes is replaced here, before a test calls
    // makeView(), because the view is handed a reference to the manager. Accessibility is fixed as
    // granted, leaving the sound server to decide the other two.
    void SetUp() override
    {
        ORVANE_REQUIRE(s_skipReason.isEmpty(), "a private PulseAudio daemon: " << qPrintable(s_skipReason));
        OnboardingTest::SetUp();
        m_permissions = std::make_unique<PermissionManager>(
            PermissionProbes { &PulsePermissionProbes::microphone, &PulsePermissionProbes::screenRecording,
                [] { return Status::granted; } },
            Clock::system(), [this] { ++m_settingsOpened; });
    }
};

TEST_F(OnboardingOnSoundServer, NoServerAsksForTheMicrophoneFirst)
{
    s_daemon->stop();
    PermissionOnboardingView& view = makeView();
    // The result is kept and asserted only after the daemon is running again: a failed ASSERT
    // leaves the test at once and would leave later tests without a server.
    const bool done = waitForInitialCheck();
    ASSERT_TRUE(s_daemon->start()) << qPrintable(s_daemon->errorText());
    ASSERT_TRUE(done);
    EXPECT_EQ(view.revealedStatuses(), (QList<Status> { Status::denied, Status::denied, Status::granted }));
    EXPECT_EQ(view.currentStep(), 0);
    EXPECT_EQ(view.card(0)->trailing(), Trailing::buttons);
    EXPECT_EQ(view.card(0)->requestButton()->text(), u"Allow Microphone"_s);
    EXPECT_FALSE(view.getStartedButton()->isVisibleTo(&view));
    EXPECT_EQ(m_completed, 0);
}

// A server without an input device: the microphone's card is current, its button opens the sound settings, and
// once an input appears a return to Orvane shows "Get Started".
TEST_F(OnboardingOnSoundServer, AServerWithNoInputGuidesToTheSoundSettings)
{
    // The short list has one module per line with tab-separated fields, the index first; that
    // index is what unload-module takes.
    const auto modules = s_daemon->pactl({ u"list"_s, u"short"_s, u"modules"_s });
    ASSERT_TRUE(modules);
    QString remap;
    for (const QString& line : modules->split(u'\n')) {
        if (line.contains(u"module-remap-source"_s))
            remap = line.section(u'\t', 0, 0);
    }
    ASSERT_FALSE(remap.isEmpty());
    ASSERT_TRUE(s_daemon->pactl({ u"unload-module"_s, remap }));

    PermissionOnboardingView& view = makeView();
    ASSERT_TRUE(waitForInitialCheck());
    // The screen's status stays granted because the server still runs; only the input is gone.
    EXPECT_EQ(view.revealedStatuses(), (QList<Status> { Status::denied, Status::granted, Status::granted }));
    EXPECT_EQ(view.currentStep(), 0);
    ASSERT_EQ(view.card(0)->trailing(), Trailing::buttons);

    view.card(0)->requestButton()->click();
    EXPECT_TRUE(testsupport::waitUntil([this] { return m_settingsOpened == 1; }));

    // The source has to exist before it can become the default, and both must be done before the
    // activation signal prompts the new check.
    ASSERT_TRUE(s_daemon->pactl({ u"load-module"_s, u"module-remap-source"_s, u"source_name=orvane_test_mic"_s,
        u"master=orvane_test_micfeed.monitor"_s }));
    ASSERT_TRUE(s_daemon->setDefaultSource(u"orvane_test_mic"_s));
    becomeActive();
    ASSERT_TRUE(testsupport::waitUntil([&] { return view.revealedStatuses().at(0) == Status::granted; }));
    EXPECT_TRUE(view.getStartedButton()->isVisibleTo(&view));
    // Having everything granted only offers the button; onboarding does not complete by itself.
    EXPECT_EQ(m_completed, 0);
}

} // namespace
