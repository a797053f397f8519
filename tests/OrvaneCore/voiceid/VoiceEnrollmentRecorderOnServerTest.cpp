#include "voiceid/VoiceEnrollmentManager.h"

#include <algorithm>
#include <optional>

#include "AudioTestSupport.h"
#include "PulseAudioInputStreamer.h"
#include "PulsePermissionProbes.h"
#include "Require.h"
#include "SpeechSynth.h"
#include "Wait.h"
#include "audio/PermissionManager.h"
#include "audio/PermissionProbes.h"
#include "base/Clock.h"
#include "voiceid/VoiceID.h"

using testsupport::SoundServer;
using testsupport::waitUntil;
using State = VoiceEnrollmentManager::State;

namespace
{

// The recorder on the server's test microphone, with the microphone permission as the program asks it: the sound
// server's own answer.
class VoiceEnrollmentRecorderTest : public EveryServerTest
{
protected:
    void SetUp() override
    {
        EveryServerTest::SetUp();
        if (HasFatalFailure())
            return;
        manager = std::make_unique<VoiceEnrollmentManager>(
            voices, [] { return std::make_unique<PulseAudioInputStreamer>(); }, [] { return QString(); },
            Clock::system());
        manager->prepare();
        ASSERT_TRUE(waitUntil([&] { return manager->state() == State::ready(); }, std::chrono::seconds(20)));
        QObject::connect(manager.get(), &VoiceEnrollmentManager::silenceWarningActiveChanged, [&] {
            if (manager->silenceWarningActive()) {
                ++warnings;
                silenceAtWarning = manager->continuousSilenceDuration();
            }
        });
        QObject::connect(manager.get(), &VoiceEnrollmentManager::continuousSilenceDurationChanged,
            [&] { longestSilence = std::max(longestSilence, manager->continuousSilenceDuration()); });
    }

    PermissionManager permissions { PermissionProbes { &PulsePermissionProbes::microphone,
                                        &PulsePermissionProbes::screenRecording,
                                        [] { return PermissionManager::Status::denied; } },
        Clock::system(), [] {} };
    PermissionManager::Installer installedPermissions { permissions };
    VoiceID voices { Clock::system(), nullptr };
    // Made once the server of the test runs.
    std::unique_ptr<VoiceEnrollmentManager> manager;
    int warnings = 0;
    std::optional<double> silenceAtWarning;
    double longestSilence = 0;
};

// Reading the passage, then staying quiet: the warning shows after 15 silent ticks (1.5 s) counted from the last
// loud one, and after 30 (3.0 s) the clip ends as if Stop had been pressed, speech and pause kept; the preview runs
// again for the next clip.
TEST_P(VoiceEnrollmentRecorderTest, SpeechFollowedByThreeSecondsOfSilenceIsKept)
{
    ORVANE_REQUIRE(testspeech::espeakAvailable(), "espeak-ng and sox (scripts/setup installs them)");
    const std::vector<float> speech
        = testspeech::trimSilence(testspeech::synthesize({ testspeech::Voice::Engine::Espeak, "en-us+m3", 140, 40 },
            "The quick brown fox jumps over the lazy dog, and then it runs back across the field to the old barn."));
    ASSERT_GT(speech.size(), size_t(5 * 16000));

    bool loudWhileRecording = false;
    QObject::connect(manager.get(), &VoiceEnrollmentManager::peakLevelChanged, [&] {
        loudWhileRecording |= manager->state().kind() == State::Kind::Recording && manager->peakLevel() >= 0.01f;
    });
    bool silencePanel = false;
    QObject::connect(manager.get(), &VoiceEnrollmentManager::stateChanged,
        [&] { silencePanel |= manager->state() == State::silenceDetected(); });

    manager->startRecording();
    ASSERT_TRUE(waitUntil([&] { return manager->state().kind() == State::Kind::Recording; }, std::chrono::seconds(10)));
    auto player = daemon()->play(QString::fromLatin1(SoundServer::kMicFeed), speech, 16000, 1);
    ASSERT_TRUE(waitUntil([&] { return manager->clipCount() == 1; }, std::chrono::seconds(40)))
        << manager->state().describe().toStdString();
    EXPECT_EQ(player->state(), QProcess::NotRunning) << "the clip ended while the passage was still read";
    EXPECT_TRUE(loudWhileRecording);
    EXPECT_FALSE(silencePanel);
    EXPECT_EQ(manager->state(), State::ready());
    EXPECT_EQ(warnings, 1);
    ASSERT_TRUE(silenceAtWarning);
    EXPECT_DOUBLE_EQ(*silenceAtWarning, 1.5);
    EXPECT_DOUBLE_EQ(longestSilence, 3.0);
    EXPECT_FALSE(manager->silenceWarningActive());
    EXPECT_EQ(manager->continuousSilenceDuration(), 0.0);
    // The preview of the next clip hears the microphone again.
    auto tone
        = daemon()->play(QString::fromLatin1(SoundServer::kMicFeed), stereoTone(48000, 440, 2.0, 0.5f, 0.5f), 48000, 2);
    EXPECT_TRUE(waitUntil([&] { return manager->peakLevel() >= 0.01f; }, std::chrono::seconds(10)));
    ASSERT_TRUE(waitUntil([&] { return tone->state() == QProcess::NotRunning; }, std::chrono::seconds(20)));
}

// A clip that never hears anything is stopped after 3.0 s of silence and discarded: the state says no audio came.
TEST_P(VoiceEnrollmentRecorderTest, AClipThatHearsNothingIsDiscarded)
{
    std::optional<double> silenceAtStop;
    QObject::connect(manager.get(), &VoiceEnrollmentManager::stateChanged, [&] {
        if (manager->state() == State::silenceDetected())
            silenceAtStop = manager->continuousSilenceDuration();
    });

    manager->startRecording();
    ASSERT_TRUE(waitUntil([&] { return manager->state() == State::silenceDetected(); }, std::chrono::seconds(30)));
    EXPECT_EQ(warnings, 1);
    ASSERT_TRUE(silenceAtWarning);
    EXPECT_DOUBLE_EQ(*silenceAtWarning, 1.5);
    ASSERT_TRUE(silenceAtStop);
    EXPECT_DOUBLE_EQ(*silenceAtStop, 3.0);
    EXPECT_FALSE(manager->silenceWarningActive());
    EXPECT_EQ(manager->clipCount(), 0);
    EXPECT_EQ(manager->peakLevel(), 0.0f);

    // The clip was discarded: stopping now keeps nothing.
    EXPECT_FALSE(manager->stopRecording());
    EXPECT_EQ(manager->state(), State::error(QStringLiteral("No audio recorded")));
}

INSTANTIATE_TEST_SUITE_P(
    Servers, VoiceEnrollmentRecorderTest, kEveryServer, [](const auto& info) { return serverName(info.param); });

} // namespace
