#include "recording/MeetingAudioCapture.h"

#include <map>
#include <optional>
#include <utility>

#include <gtest/gtest.h>

#include "ManualClock.h"
#include "MeetingCaptureFakes.h"
#include "Wait.h"
#include "base/LogStore.h"
#include "live/TimelineManager.h"
#include "recording/CaptureBufferRouter.h"
#include "recording/MixedWAVRecorder.h"

using testsupport::waitUntil;

namespace
{

PlaybackStreamInfo stream(quint32 index)
{
    PlaybackStreamInfo info;
    info.index = index;
    info.processBinary = QStringLiteral("zoom");
    info.applicationName = QStringLiteral("ZOOM VoiceEngine");
    return info;
}

AudioBuffer filled(float value, qsizetype frames = 320)
{
    return AudioBuffer(AudioFormat {}, QList<float>(frames, value));
}

// A capture of the scripted streams, with the Zoom application's stream 7 playing, and the warnings it gave.
class MeetingAudioCaptureTest : public testing::Test
{
protected:
    MeetingAudioCaptureTest()
    {
        source.streams = { stream(7) };
        zoom.applicationName = QStringLiteral("Zoom");
        zoom.processBinaries = { QStringLiteral("zoom") };
    }
    /// The capture of `applications`; the clock's timer speed is read as it is made.
    MeetingAudioCapture& capture(QList<MeetingApplication> applications)
    {
        m_capture.emplace(
            source, std::move(applications), router, [this] { return now; }, clock);
        QObject::connect(
            &*m_capture, &MeetingAudioCapture::warningChanged, [this](const QString& w) { warnings.append(w); });
        return *m_capture;
    }

    LogStore log;
    const LogStore::Installer installedLog { log };
    ManualClock clock;
    TimelineManager timeline { clock };
    MixedWAVRecorder mixed { QStringLiteral("meeting"), true, Clock::system() };
    MixedWAVRecorder local { QStringLiteral("local"), false, Clock::system() };
    MixedWAVRecorder remote { QStringLiteral("remote"), false, Clock::system() };
    CaptureBufferRouter router { timeline, mixed, local, remote };
    ScriptedPlaybackStreams source;
    MeetingApplication zoom;
    qint64 now = 0;
    QStringList warnings;

private:
    std::optional<MeetingAudioCapture> m_capture;
};

} // namespace

// A matched stream that plays but delivers only silence, or is muted, is reported (in the log and the warning)
// until its sound comes back; a paused one is not. A capture that ends is replaced once the streams are listed
// again.
TEST_F(MeetingAudioCaptureTest, ReportsSilentOrMutedMeetingAudioAndReattaches)
{
    clock.setTimerSpeedUp(100); // silence is reported after 100 ms of it
    MeetingAudioCapture& capture = this->capture({ zoom });

    capture.start();
    ASSERT_EQ(source.captures.count(7), 1u);
    for (int i = 0; i < 6; ++i)
        source.captures[7]->yield(filled(0.0f));
    ASSERT_EQ(warnings, QStringList { QStringLiteral("Zoom is playing but its meeting audio captures only silence") });
    source.captures[7]->yield(filled(0.5f));
    EXPECT_EQ(warnings.last(), QString());

    source.streams[0].corked = true; // paused: its silence is no fault
    source.change();
    for (int i = 0; i < 6; ++i)
        source.captures[7]->yield(filled(0.0f));
    EXPECT_EQ(warnings.size(), 2);

    source.streams[0].muted = true;
    source.change();
    EXPECT_EQ(warnings.last(), QStringLiteral("Zoom is muted: its meeting audio records silence"));

    source.streams = { stream(9) }; // the application's stream was replaced (moved to other speakers)
    source.captures[7]->finish();
    EXPECT_EQ(warnings.last(), QString());
    ASSERT_TRUE(waitUntil([&] { return source.captures.count(9) == 1; }));

    now = 16000;
    capture.stop(now);
    EXPECT_TRUE(source.captures[9]->isFinished());
    EXPECT_GT(router.meetingBufferCount(), 0);
    testsupport::drainEvents();
    QStringList logged;
    for (const LogStore::Entry& entry : log.entries()) {
        if (entry.level == LogStore::Level::Warning)
            logged.append(entry.message);
    }
    EXPECT_EQ(logged,
        QStringList({ QStringLiteral("Zoom is playing but its meeting audio captures only silence"),
            QStringLiteral("Zoom is muted: its meeting audio records silence") }));
}

// With no application to capture the stream says that only the microphone is recorded; applications given
// while it runs are captured from then on (also a stream that was playing already), the warning goes, and comes
// back once their last stream has ended and the list holds no other.
TEST_F(MeetingAudioCaptureTest, CapturesApplicationsGivenWhileItRunsAndSaysWhenNoneIsCaptured)
{
    const QString onlyMicrophone
        = QStringLiteral("No meeting audio found: only the microphone is recorded until a meeting app plays sound");
    MeetingAudioCapture& capture = this->capture({});

    capture.start();
    EXPECT_TRUE(source.captures.empty());
    EXPECT_EQ(warnings, QStringList { onlyMicrophone });
    EXPECT_FALSE(capture.capturedAnyStream());

    capture.setApplications({ zoom });
    ASSERT_EQ(source.captures.count(7), 1u);
    EXPECT_EQ(warnings.last(), QString());
    EXPECT_TRUE(capture.capturedAnyStream());

    source.streams = {};
    source.captures[7]->finish();
    EXPECT_EQ(warnings.last(), QString()) << "told before the streams were listed again";
    ASSERT_TRUE(waitUntil([&] { return warnings.last() == onlyMicrophone; }));

    source.streams = { stream(9) }; // the application plays again
    source.change();
    ASSERT_EQ(source.captures.count(9), 1u);
    EXPECT_EQ(warnings, QStringList({ onlyMicrophone, QString(), onlyMicrophone, QString() }));
    capture.stop(0);
    EXPECT_TRUE(source.captures[9]->isFinished());
}
