/*
 * Drives the enrolment sheet by key presses and clicks while synthesised speech plays into a
 * private sound server, then reads the result from the voice store. Audio runs from the
 * synthesiser through the daemon's microphone feed and the input streamer to the enrolment
 * manager, and the sheet's panels show how far it has come. The steps depend on one another: the
 * server address must be set before anything connects, the sheet must be ready before typing, and
 * each clip must be stopped before the next starts. The waits poll for a state with generous
 * limits, since real audio sets the pace.
 */
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include "PulseAudioDaemon.h"
#include "PulseAudioInputStreamer.h"
#include "PulsePermissionProbes.h"
#include "Require.h"
#include "SpeechSynth.h"
#include "Wait.h"
#include "audio/PermissionManager.h"
#include "audio/PermissionProbes.h"
#include "base/Clock.h"
#include "common/AppTestSupport.h"
#include "voice/ManagerEnrollmentRecorder.h"
#include "voice/SpeakerColorGrid.h"
#include "voice/VoiceEnrollmentSheet.h"
#include "voiceid/VoiceID.h"

namespace
{

using namespace std::chrono_literals;
using Panel = VoiceEnrollmentSheet::Panel;

// A whole enrolment in the sheet over the real recorder: the private daemon's test microphone hears espeak-ng
// read each passage the sheet shows, and the voice ends up in the store.
TEST(VoiceEnrollmentSheetOnPulse, ThreeSpokenClipsEnrolTheVoice)
{
    ORVANE_REQUIRE(testspeech::espeakAvailable(), "espeak-ng and sox (scripts/setup installs them)");
    testsupport::PulseAudioDaemon daemon;
    ASSERT_TRUE(daemon.start()) << daemon.errorText().toStdString();
    // The PulseAudio client library reads this variable when it connects, so it has to be set
    // before the permission probes and the streamer exist; otherwise they would reach for the
    // machine's own sound server.
    qputenv("PULSE_SERVER", daemon.serverAddress().toUtf8());

    PermissionManager permissions(
        PermissionProbes { &PulsePermissionProbes::microphone, &PulsePermissionProbes::screenRecording,
            [] { return PermissionManager::Status::denied; } },
        Clock::system(), [] {});
    PermissionManager::Installer installedPermissions(permissions);
    VoiceID voices(Clock::system(), nullptr);
    int completions = 0;
    {
        // The sheet builds its recorder through this factory, which refers to the voice store and
        // the counter of the enclosing scope. The inner block destroys the sheet while both are
        // still alive.
        VoiceEnrollmentSheet sheet(
            [&] {
                return std::make_unique<ManagerEnrollmentRecorder>(std::make_unique<VoiceEnrollmentManager>(
                    voices, [] { return std::make_unique<PulseAudioInputStreamer>(); }, [] { return QString(); },
                    Clock::system()));
            },
            [&] { ++completions; }, nullptr, [] {});
        sheet.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
        ASSERT_TRUE(testsupport::waitUntil([&] { return sheet.panel() == Panel::ready; }, 30s)) << int(sheet.panel());
        QTest::keyClicks(sheet.nameField(), u"Ann Lee"_s);
        QTest::mouseClick(sheet.colorGrid(), Qt::LeftButton, {}, sheet.colorGrid()->cellRect(4).center());

        for (int clip = 0; clip < 3; ++clip) {
            SCOPED_TRACE(clip);
            const QString passage = sheet.passageLabel()->text();
            EXPECT_EQ(passage, VoiceEnrollmentSheet::readingPassages().at(clip));
            // The voice reads the text taken from the sheet, so each clip holds the passage on
            // display. Silence at the ends is trimmed so that the clip consists of speech.
            const std::vector<float> speech = testspeech::trimSilence(testspeech::synthesize(
                { testspeech::Voice::Engine::Espeak, "en-us+f2", 170, 55 }, passage.toStdString()));
            ASSERT_FALSE(speech.empty());
            sheet.startButton()->click();
            ASSERT_TRUE(testsupport::waitUntil([&] { return sheet.panel() == Panel::recording; }, 10s));
            auto player = daemon.play(QString::fromLatin1(testsupport::SoundServer::kMicFeed), speech, 16000, 1);
            // The player process ends once it has played the whole passage. The panel must still
            // be recording then, which shows that no silence stop cut the clip short.
            ASSERT_TRUE(testsupport::waitUntil([&] { return player->state() == QProcess::NotRunning; }, 60s));
            ASSERT_EQ(sheet.panel(), Panel::recording) << "the speech kept the clip running";
            ASSERT_TRUE(sheet.stopButton()->isEnabled()) << sheet.timeLabel()->text().toStdString();
            sheet.stopButton()->click();
            // The first two clips lead on to another clip and the third to the finished panel, so
            // this waits only for recording to end; the clip count tells whether the clip was
            // kept.
            ASSERT_TRUE(testsupport::waitUntil([&] { return sheet.panel() != Panel::recording; }, 10s));
            ASSERT_EQ(sheet.recorder().clipCount(), clip + 1) << sheet.recorder().state().describe().toStdString();
        }
        EXPECT_EQ(sheet.panel(), Panel::allRecorded);
        ASSERT_TRUE(sheet.saveButton()->isVisible());
        sheet.saveButton()->click();
        ASSERT_TRUE(testsupport::waitUntil([&] { return completions > 0; }, 120s))
            << sheet.recorder().state().describe().toStdString();
        EXPECT_EQ(sheet.result(), QDialog::Accepted);
        EXPECT_FALSE(sheet.isVisible());
        EXPECT_EQ(sheet.recorder().state(), EnrollmentRecorder::State::idle()) << "cleaned up on closing";
        testsupport::drainEvents();
    }
    // Counted again after the events are drained and the sheet is gone, so a second completion
    // would show up here.
    EXPECT_EQ(completions, 1);
    const QList<VoiceEmbedding> enrolled = voices.allEnrolledVoices();
    ASSERT_EQ(enrolled.size(), 1);
    EXPECT_EQ(enrolled.first().userID, u"Ann Lee"_s);
    EXPECT_EQ(enrolled.first().clipCount, 3);
    EXPECT_EQ(enrolled.first().colorIndex, 4);
}

} // namespace
