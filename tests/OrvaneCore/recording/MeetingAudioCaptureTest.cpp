#include "recording/MeetingAudioCapture.h"

#include <map>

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

} // namespace

// A matched stream that plays but delivers only silence, or is muted, is reported (in the log and the warning)
// until its sound comes back; a paused one is not. A capture that ends is replaced once the streams are listed
// again.
TEST(MeetingAudioCaptureTest, ReportsSilentOrMutedMeetingAudioAndReattaches)
{
    LogStore log;
    const LogStore::Installer installedLog(log);
    ManualClock clock;
    clock.setTimerSpeedUp(100); // silence is reported after 100 ms of it
    TimelineManager timeline(clock);
    MixedWAVRecorder mixed(QStringLiteral("meeting"), true), local(QStringLiteral("local"), false),
        remote(QStringLiteral("remote"), false);
    CaptureBufferRouter router(timeline, mixed, local, remote);
    ScriptedPlaybackStreams source;
    source.streams = { stream(7) };
    MeetingApplication zoom;
    zoom.applicationName = QStringLiteral("Zoom");
    zoom.processBinaries = { QStringLiteral("zoom") };
    qint64 now = 0;
    MeetingAudioCapture capture(
        source, { zoom }, router, [&] { return now; }, clock);
    QStringList warnings;
    QObject::connect(&capture, &MeetingAudioCapture::warningChanged, [&](const QString& w) { warnings.append(w); });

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
