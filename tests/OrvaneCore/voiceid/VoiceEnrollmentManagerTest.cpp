#include "voiceid/VoiceEnrollmentManager.h"

#include <atomic>

#include <QTimer>

#include <gtest/gtest.h>

#include "ManualClock.h"
#include "Require.h"
#include "ScriptedInputStreamer.h"
#include "SpeechSynth.h"
#include "Wait.h"
#include "audio/PermissionManager.h"
#include "audio/PermissionProbes.h"
#include "voiceid/VoiceID.h"

// Readable states in failure messages.
void PrintTo(const VoiceEnrollmentManager::State& state, std::ostream* out)
{
    *out << state.describe().toStdString();
}

namespace
{

using State = VoiceEnrollmentManager::State;

class VoiceEnrollmentManagerTest : public testing::Test
{
protected:
    void SetUp() override
    {
        manager = std::make_unique<VoiceEnrollmentManager>(
            voices,
            [this] {
                auto made = std::make_unique<ScriptedInputStreamer>();
                mic.store(made.get());
                return made;
            },
            [] { return QString(); }, clock);
        manager->prepare();
        ASSERT_TRUE(testsupport::waitUntil([&] { return manager->state() == State::ready(); }));
    }

    /// Records one clip of `samples` and stops it; the result of stopRecording().
    bool recordClip(const QList<float>& samples)
    {
        manager->startRecording();
        EXPECT_TRUE(testsupport::waitUntil([&] { return manager->state().kind() == State::Kind::Recording; }));
        mic.load()->feed(samples);
        EXPECT_TRUE(testsupport::waitUntil([&] { return manager->peakLevel() > 0; }));
        return manager->stopRecording();
    }

    ManualClock clock;
    std::atomic<PermissionManager::Status> microphonePermission { PermissionManager::Status::granted };
    PermissionManager permissions { PermissionProbes { [this] { return microphonePermission.load(); },
                                        [] { return PermissionManager::Status::granted; },
                                        [] { return PermissionManager::Status::granted; } },
        clock, [] {} };
    PermissionManager::Installer installedPermissions { permissions };
    VoiceID voices { clock, nullptr };
    std::atomic<ScriptedInputStreamer*> mic { nullptr };
    std::unique_ptr<VoiceEnrollmentManager> manager;
};

QList<float> speech()
{
    const std::vector<float> samples
        = testspeech::trimSilence(testspeech::synthesize({ testspeech::Voice::Engine::Espeak, "en-us+m3", 150, 30 },
            "We tested the new build on three machines and every recording opened without trouble."));
    return QList<float>(samples.begin(), samples.end());
}

} // namespace

// Without the microphone permission no clip starts: the error says what is missing (the capture was never found
// either, so no sound server), and the preview runs on.
TEST_F(VoiceEnrollmentManagerTest, NoClipWithoutTheMicrophonePermission)
{
    microphonePermission = PermissionManager::Status::denied;
    manager->startRecording();
    ASSERT_TRUE(testsupport::waitUntil([&] { return manager->state().kind() == State::Kind::Error; }));
    EXPECT_EQ(manager->state(),
        State::error(QStringLiteral(
            "Microphone access is required. No sound server is running: start PulseAudio or PipeWire.")));
    // The preview may restart after the refusal, on a new capture: keep feeding until one shows the level.
    EXPECT_TRUE(testsupport::waitUntil([&] {
        mic.load()->feed(QList<float>(1600, 0.5f));
        return manager->peakLevel() > 0;
    })) << "the preview still runs";
    EXPECT_EQ(manager->clipCount(), 0);

    microphonePermission = PermissionManager::Status::granted;
    manager->prepare();
    ASSERT_TRUE(testsupport::waitUntil([&] { return manager->state() == State::ready(); }));
    EXPECT_TRUE(recordClip(QList<float>(48000, 0.5f)));
}

// The samples decide: 48,000 (3.0 s) are kept; 47,200 (2.95 s) are refused, shown as 3.0 s.
TEST_F(VoiceEnrollmentManagerTest, ClipLengthIsCountedInSamples)
{
    EXPECT_TRUE(recordClip(QList<float>(48000, 0.5f)));
    EXPECT_EQ(manager->state(), State::ready());
    EXPECT_EQ(manager->clipCount(), 1);

    EXPECT_FALSE(recordClip(QList<float>(47200, 0.5f)));
    EXPECT_EQ(manager->state(), State::error(QStringLiteral("Recording too short (3.0s). Need at least 3s.")));
    EXPECT_EQ(manager->clipCount(), 1);
}

// The name is trimmed and otherwise kept as typed, and it is the user identifier; a clip still running is stopped
// first, so its ticks cannot overwrite the result.
TEST_F(VoiceEnrollmentManagerTest, EnrolsUnderTheTrimmedNameAndStopsARunningClip)
{
    ORVANE_REQUIRE(testspeech::espeakAvailable(), "espeak-ng and sox (scripts/setup installs them)");
    ASSERT_TRUE(recordClip(speech()));
    manager->startRecording();
    ASSERT_TRUE(testsupport::waitUntil([&] { return manager->state().kind() == State::Kind::Recording; }));

    const QFuture<bool> enrolled = manager->processEnrollment(QStringLiteral(" Ann Lee\n"), 6);
    ASSERT_TRUE(testsupport::waitUntil([&] { return enrolled.isFinished(); }, std::chrono::seconds(60)));
    EXPECT_TRUE(enrolled.result());
    EXPECT_EQ(manager->state(), State::done(QStringLiteral("Ann Lee")));
    ASSERT_EQ(voices.allEnrolledVoices().size(), 1);
    EXPECT_EQ(voices.allEnrolledVoices().first().userID, u"Ann Lee");
    EXPECT_EQ(voices.allEnrolledVoices().first().clipCount, 1);
    EXPECT_EQ(voices.allEnrolledVoices().first().colorIndex, 6);

    // Five duration ticks later nothing has moved.
    int ticks = 0;
    QTimer later;
    later.setInterval(clock.timerInterval(std::chrono::milliseconds(100)));
    QObject::connect(&later, &QTimer::timeout, [&] { ++ticks; });
    later.start();
    ASSERT_TRUE(testsupport::waitUntil([&] { return ticks >= 5; }));
    EXPECT_EQ(manager->state(), State::done(QStringLiteral("Ann Lee")));

    EXPECT_FALSE(manager->processEnrollment(QStringLiteral(" \n\t"), std::nullopt).result());
    EXPECT_EQ(manager->state(), State::error(QStringLiteral("Name cannot be empty")));
    manager->cleanup();
    EXPECT_EQ(manager->state(), State::idle());
    EXPECT_FALSE(manager->processEnrollment(QStringLiteral("Bob"), std::nullopt).result());
    EXPECT_EQ(manager->state(), State::error(QStringLiteral("No audio clips recorded")));
}

// Cleaned up while the models were still loading: the late end of preparation neither leaves idle nor starts the
// preview; preparing again afterwards works.
TEST_F(VoiceEnrollmentManagerTest, CleanupDropsAPreparationStillUnderWay)
{
    VoiceID unprepared(clock, nullptr);
    VoiceEnrollmentManager late(
        unprepared, [] { return std::make_unique<ScriptedInputStreamer>(); }, [] { return QString(); }, clock);
    const QFuture<void> prepared = late.prepare();
    ASSERT_FALSE(prepared.isFinished()) << "the models load off the GUI thread";
    late.cleanup();
    ASSERT_TRUE(testsupport::waitUntil([&] { return prepared.isFinished(); }, std::chrono::seconds(60)));
    testsupport::drainEvents();
    EXPECT_EQ(late.state(), State::idle());

    late.prepare();
    EXPECT_TRUE(testsupport::waitUntil([&] { return late.state() == State::ready(); }));
}
