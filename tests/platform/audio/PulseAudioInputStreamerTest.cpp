#include <csignal>

#include <QElapsedTimer>
#include <QSignalSpy>

#include "AudioTestSupport.h"
#include "LogCapture.h"
#include "PulseAudioInputStreamer.h"
#include "SampleRate.h"
#include "Wait.h"

using testsupport::SoundServer;
using testsupport::waitUntil;

namespace
{

bool hasUid(const QList<AudioDevice>& devices, const QString& uid)
{
    return std::any_of(devices.begin(), devices.end(), [&](const AudioDevice& d) { return d.uid == uid; });
}

// Collects what a stream delivers.
struct Collector
{
    explicit Collector(AudioBufferStream* stream)
    {
        QObject::connect(stream, &AudioBufferStream::bufferReceived, &context, [this](const AudioBuffer& b) {
            formats.append(b.format());
            samples.append(b.floatSamples());
            ++buffers;
        });
        QObject::connect(stream, &AudioBufferStream::finished, &context, [this] { finished = true; });
    }
    QObject context;
    QList<AudioFormat> formats;
    QList<float> samples;
    int buffers = 0;
    bool finished = false;
};

// How far a stream lags behind the clock that started with it: at each buffer, the time since the start less
// the audio delivered. Scheduling only ever adds to a lag, so the smallest lag over a stretch of buffers is what
// the stream itself lacks (the server's fragment and the way through the threads: some 20 to 40 ms, more in an
// instrumented build on a busy machine). Audio lost to a stall or a gap adds its length to every later lag, so
// the tests compare the smallest lag after the event with the smallest one before it.
struct ClockedCollector : Collector
{
    explicit ClockedCollector(AudioBufferStream* stream, double rate)
        : Collector(stream)
    {
        clock.start();
        QObject::connect(stream, &AudioBufferStream::bufferReceived, &context, [this, rate](const AudioBuffer& b) {
            delivered += double(b.frameLength()) / rate;
            lags.push_back({ double(clock.nsecsElapsed()) / 1e9, double(clock.nsecsElapsed()) / 1e9 - delivered });
        });
    }
    /// The smallest lag among the buffers that arrived `from` seconds after the start or later, and before `to`.
    double smallestLagFrom(double from, double to = 1e9) const
    {
        double smallest = 1e9;
        for (const auto& [at, lag] : lags) {
            if (at >= from && at < to)
                smallest = std::min(smallest, lag);
        }
        return smallest;
    }
    /// Waits until buffers have come for `seconds`, then gives the smallest lag so far: the stream's own.
    double ownLagAfter(double seconds)
    {
        if (!testsupport::waitUntil([&] { return elapsed() > seconds && buffers > 0; }))
            return 1e9;
        return smallestLagFrom(0, elapsed());
    }
    double elapsed() const { return double(clock.nsecsElapsed()) / 1e9; }

    QElapsedTimer clock;
    double delivered = 0;
    std::vector<std::pair<double, double>> lags;
};

// Makes the calling thread (the streams' consumer) stall while `seconds` of silence play into the speaker: a
// real stall of the consumer's thread, timed by the sound server.
void stallWhilePlaying(SoundServer& daemon, double seconds)
{
    auto player
        = daemon.play(QString::fromLatin1(SoundServer::kSpeaker), stereoTone(48000, 500, 0, 0, 0, seconds), 48000, 2);
    player->waitForFinished(30000);
}

// Loads a source named `name` (a remapped monitor of the speaker: PipeWire has no null source); the module's
// index, or none.
std::optional<QString> loadSource(SoundServer& server, const QString& name)
{
    const auto module = server.pactl({ QStringLiteral("load-module"), QStringLiteral("module-remap-source"),
        u"source_name=" + name, u"master=" + QLatin1String(SoundServer::kSpeaker) + u".monitor" });
    return module ? std::optional(module->trimmed()) : std::nullopt;
}

// The index of the one record stream this process has open on the server (the servers' own streams and the
// daemon's keepers belong to other processes).
std::optional<quint32> ourSourceOutput(SoundServer& server)
{
    const auto listing = server.pactl({ QStringLiteral("list"), QStringLiteral("source-outputs") });
    if (!listing)
        return std::nullopt;
    const QString ours = QStringLiteral("application.process.id = \"%1\"").arg(QCoreApplication::applicationPid());
    std::optional<quint32> found;
    for (const QString& block : listing->split(QStringLiteral("Source Output #"), Qt::SkipEmptyParts)) {
        if (!block.contains(ours))
            continue;
        if (found)
            return std::nullopt;
        bool ok = false;
        found = block.section(u'\n', 0, 0).trimmed().toUInt(&ok);
        if (!ok)
            return std::nullopt;
    }
    return found;
}

// How much the lag may grow over an event that loses no audio of ours: scheduling jitter on a busy machine (up to
// 34 ms seen on two loaded cores). A stretch the capture lost is longer: a restarted capture dated from its late
// callback lost 184 ms on PulseAudio.
constexpr double kLostAudioBound = 0.05;

// How many samples (at 16 kHz) the server itself may lose from `seconds` of the test microphone. PipeWire, on a
// machine whose cores are all busy, misses cycles of its graph (a quantum of 512 frames at 48 kHz, 10.7 ms) between
// the player and the remapped test source, and tells no client: seen once in a 0.5 s tone, and from 40 to 108 ms in
// 3 s. PulseAudio never did, so its cases keep the capture's own loss to the jitter bound. A tenth of the time is
// still far below what a capture fault loses: the whole stall, or the ring's overflow.
qsizetype missableAudio(Server server, double seconds)
{
    if (server != Server::PipeWire)
        return 0;
    return std::max(qsizetype(512 / 3), qsizetype(seconds * kStreamSampleRate / 10));
}

// The lag's growth allowed over `seconds` on `server`.
double lostAudioBound(Server server, double seconds)
{
    return kLostAudioBound + double(missableAudio(server, seconds)) / kStreamSampleRate;
}

} // namespace

class AudioInputStreamerTest : public EveryServerTest
{ };

INSTANTIATE_TEST_SUITE_P(
    Servers, AudioInputStreamerTest, kEveryServer, [](const auto& info) { return serverName(info.param); });

TEST_P(AudioInputStreamerTest, ListsTheTestMicrophoneAndNoMonitors)
{
    PulseAudioInputStreamer streamer;
    const QList<AudioDevice> devices = streamer.listInputDevices();
    ASSERT_TRUE(hasUid(devices, QString::fromLatin1(SoundServer::kTestMicrophone)));
    for (const AudioDevice& device : devices)
        EXPECT_FALSE(device.uid.endsWith(u".monitor")) << qPrintable(device.uid);

    const auto mic = streamer.deviceByUID(QString::fromLatin1(SoundServer::kTestMicrophone));
    ASSERT_TRUE(mic);
    EXPECT_EQ(mic->name, u"OrvaneTestMicrophone");
    EXPECT_EQ(mic->inputChannels, 2);
    EXPECT_EQ(streamer.defaultInputDevice(), mic);
    EXPECT_FALSE(streamer.deviceByUID(QStringLiteral("no-such-device")));

    // A monitor as the default input is no input device.
    // (PipeWire's session manager may put its own choice back a moment later: only while the server still names
    // the monitor is there anything to check.)
    const QString monitor = QStringLiteral("orvane_test_speaker.monitor");
    ASSERT_TRUE(daemon()->setDefaultSource(monitor));
    EXPECT_TRUE(waitUntil([&] {
        const bool none = !streamer.defaultInputDevice();
        const auto named = daemon()->pactl({ QStringLiteral("get-default-source") });
        return none || !named || named->trimmed() != monitor;
    }));
    if (GetParam() == Server::PulseAudio) {
        EXPECT_FALSE(streamer.defaultInputDevice());
    }
    ASSERT_TRUE(daemon()->setDefaultSource(QString::fromLatin1(SoundServer::kTestMicrophone)));
}

TEST_P(AudioInputStreamerTest, SourceAddedAtRunTimeRaisesDevicesChanged)
{
    PulseAudioInputStreamer streamer;
    QList<AudioDevice> last;
    QObject::connect(&streamer, &AudioInputStreamer::devicesChanged, [&](const QList<AudioDevice>& d) { last = d; });
    const auto module = loadSource(*daemon(), QStringLiteral("orvane_test_extra"));
    ASSERT_TRUE(module);
    EXPECT_TRUE(waitUntil([&] { return hasUid(last, QStringLiteral("orvane_test_extra")); }));
    ASSERT_TRUE(daemon()->pactl({ QStringLiteral("unload-module"), *module }));
    EXPECT_TRUE(waitUntil([&] { return !hasUid(last, QStringLiteral("orvane_test_extra")); }));
}

// 48 kHz stereo in, 16 kHz mono (the mean of the channels) out, with the tone's frequency and length.
TEST_P(AudioInputStreamerTest, ToneArrivesAs16kMono)
{
    PulseAudioInputStreamer streamer;
    auto started = streamer.start(kStreamSampleRate);
    ASSERT_TRUE(started) << qPrintable(started.error().description());
    Collector collected(started.value());
    ASSERT_TRUE(waitUntil([&] { return collected.buffers > 0; }));

    auto player = daemon()->play(
        QString::fromLatin1(SoundServer::kMicFeed), stereoTone(48000, 500, 0.5, 0.6f, 0.2f, 0.05, 0.3), 48000, 2);
    ASSERT_TRUE(waitUntil([&] { return player->state() == QProcess::NotRunning; }));
    const qsizetype played = collected.samples.size();
    ASSERT_TRUE(waitUntil([&] { return collected.samples.size() > played + 4000; }));
    streamer.stop();
    EXPECT_TRUE(collected.finished);

    for (const AudioFormat& format : collected.formats)
        EXPECT_EQ(format, (AudioFormat { kStreamSampleRate, 1, SampleFormat::Float32 }));
    const ToneMeasure tone = measureTone(collected.samples);
    ASSERT_GE(tone.first, 0) << "no tone arrived";
    // 0.5 s at 16 kHz, within the threshold's cut at either edge; 500 Hz gives 1000 crossings a second, counted
    // over the tone itself: on a busy machine PipeWire can miss a cycle of its graph and put that cycle's silence
    // in the tone, or cut it from an edge.
    const double span = double(tone.last - tone.first);
    const qsizetype missable = missableAudio(GetParam(), 0.5);
    EXPECT_LE(span, 8000 + 40);
    EXPECT_GE(span, 8000 - 40 - missable);
    EXPECT_LE(tone.longestSilence, missable);
    EXPECT_NEAR(tone.crossingsPerSecond(kStreamSampleRate), 1000, 8);
    EXPECT_NEAR(tone.peak, 0.4f, 0.03f);
}

TEST_P(AudioInputStreamerTest, RestartAndReselectFinishTheStreamBeingRead)
{
    PulseAudioInputStreamer streamer;
    auto first = streamer.start(kStreamSampleRate);
    ASSERT_TRUE(first);
    Collector one(first.value());
    auto second = streamer.start(kStreamSampleRate);
    ASSERT_TRUE(second);
    Collector two(second.value());
    EXPECT_TRUE(one.finished);
    EXPECT_TRUE(waitUntil([&] { return two.buffers > 0; }));

    const auto mic = streamer.deviceByUID(QString::fromLatin1(SoundServer::kTestMicrophone));
    ASSERT_TRUE(streamer.selectDevice(*mic));
    EXPECT_TRUE(two.finished);
    EXPECT_EQ(streamer.currentDevice(), mic);

    AudioDevice gone = *mic;
    gone.uid = QStringLiteral("orvane_no_such_source");
    const auto refused = streamer.selectDevice(gone);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().description(), u"Failed to select input device: PulseAudio error 5");
    EXPECT_EQ(streamer.currentDevice(), mic);
}

// The selected device goes away mid-recording: the capture goes on from another source, without an error.
TEST_P(AudioInputStreamerTest, FollowsAVanishedDevice)
{
    const auto module = loadSource(*daemon(), QStringLiteral("orvane_test_usb"));
    ASSERT_TRUE(module);
    PulseAudioInputStreamer streamer;
    const auto usb = streamer.deviceByUID(QStringLiteral("orvane_test_usb"));
    ASSERT_TRUE(usb);
    ASSERT_TRUE(streamer.selectDevice(*usb));
    auto started = streamer.start(kStreamSampleRate);
    ASSERT_TRUE(started);
    Collector collected(started.value());
    ASSERT_TRUE(waitUntil([&] { return collected.buffers > 0; }));

    ASSERT_TRUE(daemon()->pactl({ QStringLiteral("unload-module"), *module }));
    const qsizetype before = collected.samples.size();
    EXPECT_TRUE(waitUntil([&] { return collected.samples.size() > before + 8000; }));
    EXPECT_FALSE(collected.finished);
    EXPECT_EQ(streamer.currentDevice(), usb);
}

TEST(AudioInputStreamerWithoutServer, GivesTheErrorTexts)
{
    const QByteArray saved = qgetenv("PULSE_SERVER");
    qputenv("PULSE_SERVER", "unix:/nonexistent/orvane/native");
    {
        PulseAudioInputStreamer streamer;
        EXPECT_TRUE(streamer.listInputDevices().isEmpty());
        EXPECT_FALSE(streamer.defaultInputDevice());
        const auto started = streamer.start(kStreamSampleRate);
        ASSERT_FALSE(started);
        EXPECT_EQ(started.error().kind, AudioInputStreamerError::Kind::AudioUnitNotInitialized);
        EXPECT_EQ(started.error().description(), u"PulseAudio input not initialized");
    }
    EXPECT_EQ((AudioInputStreamerError { AudioInputStreamerError::Kind::NoInputDeviceAvailable }).description(),
        u"No input device available. Check that the sound server is running and has an input device.");
    EXPECT_EQ((AudioInputStreamerError { AudioInputStreamerError::Kind::StartFailed, 6 }).description(),
        u"Failed to start audio capture: PulseAudio error 6");
    if (saved.isEmpty())
        qunsetenv("PULSE_SERVER");
    else
        qputenv("PULSE_SERVER", saved);
}

// The first capture after the server started records from the moment it is open: nothing of its start is lost.
TEST_P(AudioInputStreamerTest, FirstCaptureStartsOnTime)
{
    PulseAudioInputStreamer streamer;
    auto started = streamer.start(kStreamSampleRate);
    ASSERT_TRUE(started);
    ClockedCollector collected(started.value(), kStreamSampleRate);
    ASSERT_TRUE(waitUntil([&] { return collected.elapsed() > 1.0 && collected.buffers > 0; }));
    EXPECT_LT(collected.smallestLagFrom(0), 0.05) << "seconds of the start missing";
}

struct StallCase
{
    const char* name;
    bool drainStarved; // the drain thread stalls too, so the ring overflows
    int overflowWarnings;
};

class CaptureStallTest : public SoundServerTest, public testing::WithParamInterface<std::tuple<StallCase, Server>>
{
protected:
    void SetUp() override { useServer(std::get<Server>(GetParam())); }
    const StallCase& stall() const { return std::get<StallCase>(GetParam()); }
};

// The consumer stalls for 3 s: the stream still covers the whole time. Where the capture itself had to lose
// audio, zeros take its place and the loss is logged once.
TEST_P(CaptureStallTest, StreamKeepsTheClocksLength)
{
    LogCapture log({ QStringLiteral("orvane.Audio") });
    PulseAudioInputStreamer streamer;
    auto started = streamer.start(kStreamSampleRate);
    ASSERT_TRUE(started);
    ClockedCollector collected(started.value(), kStreamSampleRate);
    const double ownLag = collected.ownLagAfter(0.5);
    ASSERT_LT(ownLag, 0.5) << "no capture";

    if (stall().drainStarved)
        streamer.capture()->holdDrain(true);
    stallWhilePlaying(*daemon(), 3.0);
    if (stall().drainStarved)
        streamer.capture()->holdDrain(false);
    const double stallEnd = collected.elapsed();
    ASSERT_TRUE(waitUntil([&] { return collected.elapsed() > stallEnd + 0.5; }));

    EXPECT_LT(collected.smallestLagFrom(stallEnd) - ownLag, lostAudioBound(std::get<Server>(GetParam()), 3.0))
        << "audio of the stall missing";
    EXPECT_EQ(log.matching(QStringLiteral("Capture overflow")).size(), stall().overflowWarnings);
    EXPECT_EQ(streamer.capture()->framesDropped() > 0, stall().drainStarved);
    streamer.stop();
}

INSTANTIATE_TEST_SUITE_P(Stalls, CaptureStallTest,
    testing::Combine(testing::Values(StallCase { "ConsumerThread", false, 0 }, StallCase { "DrainThreadToo", true, 1 }),
        kEveryServer),
    [](const auto& info) {
        return std::string(std::get<StallCase>(info.param).name) + '_' + serverName(std::get<Server>(info.param));
    });

// The server ends the capture and the streamer reopens it while its thread is busy: the time between the two
// is silence in the stream, which keeps the clock's length.
TEST_P(AudioInputStreamerTest, ReopenedCaptureFillsTheGap)
{
    LogCapture log({ QStringLiteral("orvane.AudioInputStreamer") });
    PulseAudioInputStreamer streamer;
    auto started = streamer.start(kStreamSampleRate);
    ASSERT_TRUE(started);
    ClockedCollector collected(started.value(), kStreamSampleRate);
    const double ownLag = collected.ownLagAfter(0.5);
    ASSERT_LT(ownLag, 0.5) << "no capture";

    const auto ours = ourSourceOutput(*daemon());
    ASSERT_TRUE(ours) << "no record stream of this process";
    ASSERT_TRUE(daemon()->killSourceOutput(*ours));
    stallWhilePlaying(*daemon(), 0.5);
    // On a busy machine the reopening can come well after the stall: the measure starts from it.
    ASSERT_TRUE(waitUntil([&] { return !log.matching(QStringLiteral("Capture reopened")).isEmpty(); }))
        << "the capture was not reopened";
    const double reopened = collected.elapsed();
    ASSERT_TRUE(waitUntil([&] { return collected.elapsed() > reopened + 0.5; }));

    EXPECT_FALSE(collected.finished);
    EXPECT_LT(collected.smallestLagFrom(reopened + 0.1) - ownLag, lostAudioBound(GetParam(), 0.5))
        << "the time between the captures is missing";
    EXPECT_EQ(log.matching(QStringLiteral("Capture reopened")).size(), 1);
}

// A server that stops answering (SIGSTOP) is an error after a bounded wait, not a hang; once it answers again,
// capture works.
TEST_P(AudioInputStreamerTest, StuckServerIsAnError)
{
    LogCapture log({ QStringLiteral("orvane.AudioInputStreamer") });
    PulseAudioInputStreamer streamer;
    ASSERT_TRUE(streamer.defaultInputDevice());
    daemon()->freeze();
    EXPECT_TRUE(streamer.listInputDevices().isEmpty());
    const auto started = streamer.start(kStreamSampleRate);
    daemon()->thaw();
    ASSERT_FALSE(started);
    EXPECT_EQ(
        started.error(), (AudioInputStreamerError { AudioInputStreamerError::Kind::StartFailed, PA_ERR_TIMEOUT }));
    EXPECT_EQ(log.matching(QStringLiteral("did not answer")).size(), 1);

    auto again = streamer.start(kStreamSampleRate);
    ASSERT_TRUE(again) << qPrintable(again.error().description());
    Collector collected(again.value());
    EXPECT_TRUE(waitUntil([&] { return collected.buffers > 0; }));
}

class ServerRestartTest : public SoundServerTest
{
protected:
    void SetUp() override { useServer(Server::PulseAudio); }
};

// The sound server is killed mid-capture and started again a while later: the stream goes on all along, silence
// stands in for the time without a server, capture comes back by itself, and the stream keeps the clock's length.
TEST_F(ServerRestartTest, CaptureComesBackAfterTheServerRestarted)
{
    PulseAudioInputStreamer streamer;
    QSignalSpy interrupted(&streamer, &AudioInputStreamer::captureInterrupted);
    auto started = streamer.start(kStreamSampleRate);
    ASSERT_TRUE(started);
    ClockedCollector collected(started.value(), kStreamSampleRate);
    const QString feed = QString::fromLatin1(SoundServer::kMicFeed);
    const auto firstTone = daemon()->play(feed, stereoTone(48000, 500, 30, 0.5f, 0.5f), 48000, 2);
    const auto heard = [&](qsizetype from) {
        return std::any_of(collected.samples.begin() + std::min(from, collected.samples.size()),
            collected.samples.end(), [](float v) { return std::abs(v) > 0.05f; });
    };
    ASSERT_TRUE(waitUntil([&] { return heard(0); }));
    const double ownLag = collected.ownLagAfter(0.5);

    const double killedAt = collected.elapsed();
    ASSERT_EQ(::kill(pid_t(daemon()->processId()), SIGKILL), 0);
    ASSERT_TRUE(waitUntil([&] { return interrupted.size() == 1; }));
    EXPECT_EQ(interrupted[0][0].toBool(), true);
    // Silence keeps coming while there is no server.
    ASSERT_TRUE(waitUntil([&] { return collected.delivered > killedAt + 1.0; }));
    EXPECT_FALSE(collected.finished);

    daemon()->stop();
    ASSERT_TRUE(daemon()->start()) << qPrintable(daemon()->errorText());
    ASSERT_TRUE(waitUntil([&] { return interrupted.size() == 2; }));
    EXPECT_EQ(interrupted[1][0].toBool(), false);
    const double resumedAt = collected.elapsed();
    const qsizetype secondToneFrom = collected.samples.size();
    const auto secondTone = daemon()->play(feed, stereoTone(48000, 500, 1, 0.5f, 0.5f), 48000, 2);
    ASSERT_TRUE(waitUntil([&] { return heard(secondToneFrom) && collected.elapsed() > resumedAt + 0.5; }));

    EXPECT_FALSE(collected.finished);
    EXPECT_LT(collected.smallestLagFrom(resumedAt + 0.2) - ownLag, kLostAudioBound)
        << "the time without a server is missing";
    // Nothing but silence from the kill to the second tone.
    const auto afterKill = collected.samples.begin() + qsizetype((killedAt + 0.1) * kStreamSampleRate);
    const auto sound = std::find_if(afterKill, collected.samples.end(), [](float v) { return std::abs(v) > 0.05f; });
    EXPECT_GE(sound - collected.samples.begin(), secondToneFrom - qsizetype(0.1 * kStreamSampleRate));
    streamer.stop();
    secondTone->kill();
    secondTone->waitForFinished();
}
