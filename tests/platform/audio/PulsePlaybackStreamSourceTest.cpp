#include "PulsePlaybackStreamSource.h"

#include <csignal>

#include "AudioTestSupport.h"
#include "LogCapture.h"
#include "SampleRate.h"
#include "Wait.h"

using testsupport::SoundServer;
using testsupport::waitUntil;

struct PlayerCase
{
    const char* name;
    // The player stops for a while mid-tone (as a starved one does under load): its output plays silence then.
    bool playerStalls;
};

class PlaybackStreamSourceTest : public SoundServerTest,
                                 public testing::WithParamInterface<std::tuple<PlayerCase, Server>>
{
protected:
    void SetUp() override { useServer(std::get<Server>(GetParam())); }
    const PlayerCase& player() const { return std::get<PlayerCase>(GetParam()); }
};

// One application's playback is listed and recorded alone: a tone another application plays at the same time
// into the same output does not leak in. A player that falls silent for a while leaves that silence in the
// recording (the capture loses nothing and keeps the timeline); the tone's frequency is still its own.
TEST_P(PlaybackStreamSourceTest, RecordsOnePlaybackStreamAlone)
{
    LogCapture log({ QStringLiteral("orvane.Audio") });
    PulsePlaybackStreamSource source;
    bool changed = false;
    QObject::connect(&source, &PlaybackStreamSource::playbackStreamsChanged, [&] { changed = true; });
    auto meeting = daemon()->play(
        QString::fromLatin1(SoundServer::kSpeaker), stereoTone(48000, 1000, 1.5, 0.5f, 0.5f, 0.3), 48000, 2);
    ASSERT_TRUE(waitUntil([&] { return changed && !source.listPlaybackStreams().isEmpty(); }));
    const QList<PlaybackStreamInfo> streams = source.listPlaybackStreams();
    ASSERT_EQ(streams.size(), 1);
    EXPECT_EQ(streams[0].processId, meeting->processId());
    EXPECT_EQ(streams[0].processBinary, u"pacat");

    auto captured = source.startCapture(streams[0].index, { kStreamSampleRate, 1, SampleFormat::Float32 });
    ASSERT_TRUE(captured) << qPrintable(captured.error().description());
    QList<float> samples;
    bool finished = false;
    QObject::connect(captured.value(), &AudioBufferStream::bufferReceived,
        [&](const AudioBuffer& b) { samples.append(b.floatSamples()); });
    QObject::connect(captured.value(), &AudioBufferStream::finished, [&] { finished = true; });

    auto other
        = daemon()->play(QString::fromLatin1(SoundServer::kSpeaker), stereoTone(48000, 300, 1.0, 0.5f, 0.5f), 48000, 2);
    if (player().playerStalls) {
        // Half a second into the tone, the player stops until another half second has been recorded.
        ASSERT_TRUE(waitUntil([&] {
            const ToneMeasure m = measureTone(samples);
            return m.first >= 0 && samples.size() > m.first + 8000;
        }));
        ::kill(pid_t(meeting->processId()), SIGSTOP);
        const qsizetype stoppedAt = samples.size();
        const bool recordedOn = waitUntil([&] { return samples.size() > stoppedAt + 8000; });
        ::kill(pid_t(meeting->processId()), SIGCONT);
        ASSERT_TRUE(recordedOn) << "the capture stalled with its player";
    }
    // The capture ends with its playback stream (and is not moved to another source).
    ASSERT_TRUE(waitUntil([&] { return finished; }));
    const ToneMeasure tone = measureTone(samples);
    ASSERT_GE(tone.first, 0);
    EXPECT_NEAR(tone.crossingsPerSecond(kStreamSampleRate), 2000, 20) << "only the 1000 Hz tone";
    EXPECT_NEAR(tone.peak, 0.5f, 0.05f);
    EXPECT_EQ(tone.longestSilence > 1600, player().playerStalls) << tone.longestSilence << " samples of silence";
    EXPECT_TRUE(log.matching(QStringLiteral("Capture overflow")).isEmpty()) << "the capture itself lost audio";
    ASSERT_TRUE(
        waitUntil([&] { return other->state() == QProcess::NotRunning && meeting->state() == QProcess::NotRunning; }));

    EXPECT_FALSE(source.startCapture(999999, { kStreamSampleRate, 1, SampleFormat::Float32 }));
    EXPECT_EQ(source.defaultSinkMonitorSource(), u"orvane_test_speaker.monitor");
}

INSTANTIATE_TEST_SUITE_P(Players, PlaybackStreamSourceTest,
    testing::Combine(testing::Values(PlayerCase { "Steady", false }, PlayerCase { "Stalling", true }), kEveryServer),
    [](const auto& info) {
        return std::string(std::get<PlayerCase>(info.param).name) + '_' + serverName(std::get<Server>(info.param));
    });
