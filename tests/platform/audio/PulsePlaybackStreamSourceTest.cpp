#include "PulsePlaybackStreamSource.h"
#include "AudioTestSupport.h"
#include "Wait.h"

using orvane::audio::PulsePlaybackStreamSource;
using testsupport::PulseAudioDaemon;
using testsupport::waitUntil;

class PlaybackStreamSourceTest : public PulseAudioTest
{ };

// One application's playback is listed and recorded alone: a tone another application plays at the same time
// into the same output does not leak in.
TEST_F(PlaybackStreamSourceTest, RecordsOnePlaybackStreamAlone)
{
    PulsePlaybackStreamSource source;
    bool changed = false;
    QObject::connect(&source, &PlaybackStreamSource::playbackStreamsChanged, [&] { changed = true; });
    auto meeting = daemon()->play(
        QString::fromLatin1(PulseAudioDaemon::kSpeaker), stereoTone(48000, 1000, 1.5, 0.5f, 0.5f, 0.3), 48000, 2);
    ASSERT_TRUE(waitUntil([&] { return changed && !source.listPlaybackStreams().isEmpty(); }));
    const QList<PlaybackStreamInfo> streams = source.listPlaybackStreams();
    ASSERT_EQ(streams.size(), 1);
    EXPECT_EQ(streams[0].processId, meeting->processId());
    EXPECT_EQ(streams[0].processBinary, u"pacat");

    auto captured = source.startCapture(streams[0].index, { 16000, 1, SampleFormat::Float32 });
    ASSERT_TRUE(captured) << qPrintable(captured.error().description());
    QList<float> samples;
    bool finished = false;
    QObject::connect(captured.value(), &AudioBufferStream::bufferReceived,
        [&](const AudioBuffer& b) { samples.append(b.floatSamples()); });
    QObject::connect(captured.value(), &AudioBufferStream::finished, [&] { finished = true; });

    auto other = daemon()->play(
        QString::fromLatin1(PulseAudioDaemon::kSpeaker), stereoTone(48000, 300, 1.0, 0.5f, 0.5f), 48000, 2);
    // The capture ends with its playback stream (and is not moved to another source).
    ASSERT_TRUE(waitUntil([&] { return finished; }));
    const ToneMeasure tone = measureTone(samples);
    ASSERT_GE(tone.first, 0);
    const double seconds = double(tone.last - tone.first) / 16000;
    EXPECT_NEAR(double(tone.crossings) / seconds, 2000, 20) << "only the 1000 Hz tone";
    EXPECT_NEAR(tone.peak, 0.5f, 0.05f);
    ASSERT_TRUE(
        waitUntil([&] { return other->state() == QProcess::NotRunning && meeting->state() == QProcess::NotRunning; }));

    EXPECT_FALSE(source.startCapture(999999, { 16000, 1, SampleFormat::Float32 }));
    EXPECT_EQ(source.defaultSinkMonitorSource(), u"orvane_test_speaker.monitor");
}
