#include "voiceid/VoiceEnrollmentManager.h"

#include <optional>

#include "AudioTestSupport.h"
#include "PulseAudioInputStreamer.h"
#include "PulsePermissionProbes.h"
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

class VoiceEnrollmentRecorderTest : public EveryServerTest
{ };

} // namespace

// Speaking, then staying quiet: the warning shows after 15 silent ticks (1.5 s) and the clip is stopped and
// discarded after 30 (3.0 s), counted from the last loud tick; the preview runs again afterwards.
TEST_P(VoiceEnrollmentRecorderTest, SilenceWarnsAfterOneAndAHalfSecondsAndStopsAfterThree)
{
    // The microphone permission as the program asks it: the sound server's own answer.
    PermissionManager permissions(
        PermissionProbes { &orvane::audio::PulsePermissionProbes::microphone,
            &orvane::audio::PulsePermissionProbes::screenRecording, [] { return PermissionManager::Status::denied; } },
        Clock::system(), [] {});
    PermissionManager::Installer installedPermissions(permissions);
    VoiceID voices(Clock::system(), nullptr);
    VoiceEnrollmentManager manager(
        voices, [] { return std::make_unique<orvane::audio::PulseAudioInputStreamer>(); }, Clock::system());
    manager.prepare();
    ASSERT_TRUE(waitUntil([&] { return manager.state() == State::ready(); }, std::chrono::seconds(20)));

    // The tone is heard in the preview first, so the clip starts while it plays.
    auto player
        = daemon()->play(QString::fromLatin1(SoundServer::kMicFeed), stereoTone(48000, 440, 4.0, 0.5f, 0.5f), 48000, 2);
    ASSERT_TRUE(waitUntil([&] { return manager.peakLevel() >= 0.01f; }, std::chrono::seconds(10)));

    bool loudWhileRecording = false;
    int warnings = 0;
    std::optional<double> silenceAtWarning;
    std::optional<double> silenceAtStop;
    QObject::connect(&manager, &VoiceEnrollmentManager::peakLevelChanged, [&] {
        loudWhileRecording |= manager.state().kind() == State::Kind::Recording && manager.peakLevel() >= 0.01f;
    });
    QObject::connect(&manager, &VoiceEnrollmentManager::silenceWarningActiveChanged, [&] {
        if (manager.silenceWarningActive()) {
            ++warnings;
            silenceAtWarning = manager.continuousSilenceDuration();
        }
    });
    QObject::connect(&manager, &VoiceEnrollmentManager::stateChanged, [&] {
        if (manager.state() == State::silenceDetected())
            silenceAtStop = manager.continuousSilenceDuration();
    });

    manager.startRecording();
    ASSERT_TRUE(waitUntil([&] { return manager.state() == State::silenceDetected(); }, std::chrono::seconds(30)));
    EXPECT_TRUE(loudWhileRecording);
    EXPECT_EQ(warnings, 1);
    ASSERT_TRUE(silenceAtWarning);
    EXPECT_DOUBLE_EQ(*silenceAtWarning, 1.5);
    ASSERT_TRUE(silenceAtStop);
    EXPECT_DOUBLE_EQ(*silenceAtStop, 3.0);
    EXPECT_FALSE(manager.silenceWarningActive());
    EXPECT_EQ(manager.clipCount(), 0);
    EXPECT_EQ(manager.peakLevel(), 0.0f);

    // The clip was discarded: stopping now keeps nothing.
    EXPECT_FALSE(manager.stopRecording());
    EXPECT_EQ(manager.state(), State::error(QStringLiteral("No audio recorded")));
    ASSERT_TRUE(waitUntil([&] { return player->state() == QProcess::NotRunning; }, std::chrono::seconds(20)));
}

INSTANTIATE_TEST_SUITE_P(
    Servers, VoiceEnrollmentRecorderTest, kEveryServer, [](const auto& info) { return serverName(info.param); });
