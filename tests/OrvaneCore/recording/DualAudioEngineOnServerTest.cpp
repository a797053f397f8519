#include "recording/DualAudioEngine.h"

#include <cmath>
#include <csignal>
#include <numbers>
#include <optional>

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTemporaryFile>

#include "AudioTestSupport.h"
#include "CaptureTestSupport.h"
#include "PocketSphinxRecognizer.h"
#include "PulseAudioInputStreamer.h"
#include "PulsePlaybackStreamSource.h"
#include "Require.h"
#include "SpeechSynth.h"
#include "Wait.h"
#include "WavFile.h"
#include "audio/MeetingAppDetector.h"
#include "base/Clock.h"
#include "base/LogStore.h"
#include "live/TimelineManager.h"
#include "recording/MixedWAVRecorder.h"

using testsupport::SoundServer;
using testsupport::waitUntil;

namespace
{

// The amplitude of the `hz` component of 16 kHz samples (Goertzel over the whole signal).
double amplitudeAt(const std::vector<float>& samples, double hz)
{
    const double w = 2 * std::numbers::pi * hz / kStreamSampleRate;
    double s1 = 0, s2 = 0;
    for (float x : samples) {
        const double s0 = x + 2 * std::cos(w) * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const double power = s1 * s1 + s2 * s2 - 2 * std::cos(w) * s1 * s2;
    return samples.empty() ? 0 : 2 * std::sqrt(power) / double(samples.size());
}

// Music of the other application: a chord of 5 and 6 kHz, above the voices' band.
std::vector<float> chord(double seconds)
{
    std::vector<float> out(size_t(seconds * kStreamSampleRate));
    for (size_t i = 0; i < out.size(); ++i) {
        const double t = double(i) / kStreamSampleRate;
        out[i]
            = float(0.2 * std::sin(2 * std::numbers::pi * 5000 * t) + 0.2 * std::sin(2 * std::numbers::pi * 6000 * t));
    }
    return out;
}

QString recognised(const QString& path)
{
    PocketSphinxRecognizer::Options options;
    options.grammar = QStringLiteral("#JSGF V1.0;\ngrammar talk;\npublic <talk> = ( %1 | %2 | turn on the light )+;\n")
                          .arg(kMeetingWords, kMicWords);
    auto results = PocketSphinxRecognizer(options).transcribeFile(path, QStringLiteral("en_US.UTF-8"));
    if (!results)
        return u"(failed: " + results.error().description() + u')';
    QStringList finals;
    for (const SpeechResult& result : results.value()) {
        if (result.isFinal)
            finals.append(result.text);
    }
    return finals.join(u' ');
}

QStringList wavFilesOpenHere()
{
    QStringList open;
    for (const QFileInfo& fd : QDir(QStringLiteral("/proc/self/fd")).entryInfoList(QDir::Files | QDir::System)) {
        const QString target = fd.symLinkTarget();
        if (target.endsWith(u".wav"))
            open.append(target);
    }
    return open;
}

// Plays interleaved float samples into `sink` through `program` (a copy of pacat) as players do by default:
// asking for no latency, so the server gives the stream its long default buffer. The samples are read from a
// file that lives as long as the process object.
std::unique_ptr<QProcess> playWithServerBuffer(
    const QString& program, const QString& sink, const std::vector<float>& interleaved, int rate, int channels)
{
    auto process = std::make_unique<QProcess>();
    auto* samples = new QTemporaryFile(process.get());
    const auto bytes = qint64(interleaved.size() * sizeof(float));
    if (!samples->open() || samples->write(reinterpret_cast<const char*>(interleaved.data()), bytes) != bytes
        || !samples->flush())
        return process;
    process->start(program,
        { QStringLiteral("--playback"), u"--device=" + sink, QStringLiteral("--format=float32le"),
            u"--rate=" + QString::number(rate), u"--channels=" + QString::number(channels), QStringLiteral("--raw"),
            samples->fileName() });
    process->waitForStarted();
    return process;
}

} // namespace

// What the warning says while no meeting application's audio is captured.
const QString kMicrophoneOnly
    = QStringLiteral("No meeting audio found: only the microphone is recorded until a meeting app plays sound");

// The engine on a private sound server. Its captures are made once the test's server runs (they connect as they
// are made). The meeting applications are those the test names, or with `detected` those the application's
// detector finds among this test's own processes and the server's streams.
class DualAudioEngineFixture : public SoundServerTest
{
protected:
    void startOn(Server server, bool detected = false)
    {
        useServer(server);
        if (HasFatalFailure())
            return;
        m_mic.emplace("mic-capture");
        m_source.emplace("meeting-capture");
        MeetingApplicationSource* applications = &m_applications;
        if (detected) {
            m_detector = std::make_unique<MeetingAppDetector>(m_processes, **m_source, Clock::system());
            m_detector->startMonitoring();
            applications = m_detector.get();
        }
        m_engine = std::make_unique<DualAudioEngine>(
            **m_mic, **m_source, *applications, m_timeline, nullptr, std::nullopt, Clock::system());
    }
    void TearDown() override
    {
        m_engine.reset();
        m_detector.reset();
        m_source.reset();
        m_mic.reset();
    }

    template <typename T> T await(QFuture<T> future)
    {
        EXPECT_TRUE(waitUntil([&] { return future.isFinished(); }, std::chrono::seconds(20)));
        return future.result();
    }

    QStringList logged(LogStore::Level level)
    {
        QStringList out;
        for (const LogStore::Entry& entry : m_log.entries()) {
            if (entry.level == level && entry.category == LogStore::Category::Audio)
                out.append(entry.message);
        }
        return out;
    }

    /// Waits until the microphone has delivered `seconds` more of audio.
    bool recordFor(double seconds)
    {
        const double until = m_timeline.cumulativeAudioSeconds() + seconds;
        return waitUntil([&] { return m_timeline.cumulativeAudioSeconds() >= until; });
    }

    /// The captures of this process on the server (the daemon's own keeper captures left out).
    QStringList captures()
    {
        QStringList out;
        const QString listing
            = daemon()->pactl({ QStringLiteral("list"), QStringLiteral("source-outputs") }).value_or(QString());
        for (const QString& output : listing.split(QStringLiteral("Source Output #"), Qt::SkipEmptyParts)) {
            if (output.contains(u"Orvane capture"))
                out.append(output.section(u'\n', 0, 0));
        }
        return out;
    }

    LogStore m_log;
    const LogStore::Installer m_installedLog { m_log };
    FixedMeetingApplications m_applications;
    TimelineManager m_timeline { Clock::system() };
    std::optional<OnOwnThread<PulseAudioInputStreamer>> m_mic;
    std::optional<OnOwnThread<PulsePlaybackStreamSource>> m_source;
    OwnChildProcesses m_processes;
    std::unique_ptr<MeetingAppDetector> m_detector;
    std::unique_ptr<DualAudioEngine> m_engine;
};

// Runs on each server.
class DualAudioEngineTest : public DualAudioEngineFixture, public testing::WithParamInterface<Server>
{
protected:
    void SetUp() override { startOn(GetParam()); }
};

INSTANTIATE_TEST_SUITE_P(
    Servers, DualAudioEngineTest, kEveryServer, [](const auto& info) { return serverName(info.param); });

// The fake meeting: an application named like a meeting application starts speaking after the recording began,
// another application plays music meanwhile, and someone else speaks into the microphone. The Remote file holds
// the meeting's voice and not the music, the Local file the microphone's voice, and both are as long.
TEST_P(DualAudioEngineTest, RecordsTheMeetingApplicationApartFromOtherSoundAndTheMicrophone)
{
    ORVANE_REQUIRE(testspeech::espeakAvailable(), "espeak-ng and sox (scripts/setup installs them)");
    const FakeMeetingVoices voices;
    const std::vector<float>& meetingVoice = voices.meeting;
    const std::vector<float>& micVoice = voices.mic;
    ASSERT_FALSE(meetingVoice.empty());
    ASSERT_FALSE(micVoice.empty());
    QTemporaryDir bin;
    const QString zoom = playerNamed(bin, QStringLiteral("zoom"));
    m_applications.applications = { meetingApplication(QStringLiteral("Zoom"), QStringLiteral("zoom")) };
    QSignalSpy warnings(m_engine.get(), &DualAudioEngine::meetingAudioWarningChanged);

    const DualAudioEngine::StartResult started
        = await(m_engine->start(true, true, DiarizationMode::Streaming, std::nullopt));
    ASSERT_TRUE(started) << qPrintable(started.error().description());
    auto music = daemon()->play(kSpeaker, chord(double(meetingVoice.size()) / kStreamSampleRate + 2.8), 16000, 1);
    auto micPlayer = daemon()->play(kMicFeed, withSilence(micVoice, 0.3, 0.5), 16000, 1);
    ASSERT_TRUE(recordFor(0.5)); // the meeting's voice comes half a second late, as a new playback stream
    // Its stream opens with 1.5 s of silence: the engine finds a new stream within about a second (longer in an
    // instrumented build on a busy machine), and what plays before that is not recorded.
    auto meeting = daemon()->playWith(zoom, kSpeaker, withSilence(meetingVoice, 1.5, 0.5), 16000, 1);
    ASSERT_TRUE(waitUntil(
        [&] {
            return meeting->state() == QProcess::NotRunning && micPlayer->state() == QProcess::NotRunning
                && music->state() == QProcess::NotRunning;
        },
        std::chrono::seconds(30)));
    ASSERT_TRUE(recordFor(0.3));
    const DualAudioEngine::RecordingURLs urls = await(m_engine->stop());

    ASSERT_TRUE(urls.mixed && urls.local && urls.remote);
    const auto remote = testsupport::readWav(*urls.remote);
    const auto local = testsupport::readWav(*urls.local);
    ASSERT_TRUE(remote && local);
    EXPECT_NEAR(double(remote->samples.size()), double(local->samples.size()), 0.050 * kStreamSampleRate);
    EXPECT_GT(remote->samples.size(), meetingVoice.size() + micVoice.size() / 2);
    for (double hz : { 5000.0, 6000.0 }) {
        EXPECT_LT(amplitudeAt(remote->samples, hz), 0.002) << "the music leaked into Remote at " << hz << " Hz";
        EXPECT_LT(amplitudeAt(local->samples, hz), 0.002) << "the music leaked into Local at " << hz << " Hz";
    }
    const QString remoteWords = recognised(*urls.remote);
    const QString localWords = recognised(*urls.local);
    EXPECT_TRUE(remoteWords.contains(kMeetingWords)) << qPrintable(remoteWords);
    EXPECT_FALSE(remoteWords.contains(kMicWords)) << qPrintable(remoteWords);
    EXPECT_TRUE(localWords.contains(kMicWords)) << qPrintable(localWords);
    EXPECT_FALSE(localWords.contains(kMeetingWords)) << qPrintable(localWords);
    EXPECT_EQ(m_engine->droppedMeetingFrames(), 0);
    // Only that no meeting audio was captured yet (or any more): the meeting's voice was neither silent nor muted.
    for (const QList<QVariant>& warning : warnings) {
        const QString text = warning.at(0).toString();
        EXPECT_TRUE(text.isEmpty() || text == kMicrophoneOnly) << qPrintable(text);
    }
    EXPECT_TRUE(m_engine->meetingAudioWarning().isEmpty()) << "a stopped recording has no warning";

    std::vector<std::string> timings;
    for (const QString& line : logged(LogStore::Level::Info)) {
        if (line.startsWith(u"[TIMING] "))
            timings.push_back(line.section(u':', 0, 0).toStdString());
    }
    EXPECT_EQ(timings,
        std::vector<std::string>({ "[TIMING] runningMeetingApplications", "[TIMING] setupMeetingAudioCapture",
            "[TIMING] WAV recorders start", "[TIMING] selectMicDevice", "[TIMING] startMicCapture",
            "[TIMING] MeetingAudioCapture.start", "[TIMING] DualAudioEngine total start" }));
    EXPECT_EQ(m_applications.resets, 1);
}

// With no meeting application running the recording says so, and has no Remote file.
TEST_P(DualAudioEngineTest, SaysSoWhenNoMeetingApplicationRuns)
{
    const DualAudioEngine::StartResult started
        = await(m_engine->start(true, true, DiarizationMode::Windowed, QStringLiteral("gone-device")));
    ASSERT_TRUE(started) << qPrintable(started.error().description());
    EXPECT_EQ(m_engine->meetingAudioWarning(), kMicrophoneOnly);
    ASSERT_TRUE(recordFor(0.3));
    const DualAudioEngine::RecordingURLs urls = await(m_engine->stop());
    EXPECT_TRUE(urls.mixed && urls.local);
    EXPECT_FALSE(urls.remote);
    EXPECT_EQ(QDir(MixedWAVRecorder::recordingsDirectory()).entryList({ QStringLiteral("remote_*") }, QDir::Files),
        QStringList());
    const QStringList warnings = logged(LogStore::Level::Warning);
    EXPECT_TRUE(warnings.contains(u"No meeting apps detected; mic-only mode")) << qPrintable(warnings.join(u'\n'));
    EXPECT_TRUE(warnings.contains(u"Preferred mic UID 'gone-device' not found; using default: OrvaneTestMicrophone"))
        << qPrintable(warnings.join(u'\n'));
}

// Quitting during a recording: the engine goes without a stop. Its captures end with it, so no buffer reaches
// what the engine freed.
TEST_P(DualAudioEngineTest, AnEngineGoneDuringARecordingEndsItsCaptures)
{
    ASSERT_TRUE(await(m_engine->start(true, true, DiarizationMode::Windowed, std::nullopt)));
    ASSERT_TRUE(recordFor(0.3));
    ASSERT_FALSE(captures().isEmpty());
    m_engine.reset();
    EXPECT_TRUE(waitUntil([&] { return captures().isEmpty(); })) << qPrintable(captures().join(u'\n'));
}

TEST_P(DualAudioEngineTest, StopWithoutStartGivesNoFiles)
{
    const DualAudioEngine::RecordingURLs urls = await(m_engine->stop());
    EXPECT_FALSE(urls.mixed || urls.local || urls.remote);
    EXPECT_TRUE(logged(LogStore::Level::Info)
                    .contains(u"Stopping DualAudioEngine (mic buffers processed: 0, meeting buffers: 0)"));
    EXPECT_EQ(m_applications.resets, 1);
}

// A muted meeting application records silence: the engine says so while it lasts.
TEST_P(DualAudioEngineTest, ReportsAMutedMeetingApplication)
{
    QTemporaryDir bin;
    const QString teams = playerNamed(bin, QStringLiteral("teams"));
    m_applications.applications = { meetingApplication(QStringLiteral("Teams"), QStringLiteral("teams")) };
    auto meeting = daemon()->playWith(teams, kSpeaker, stereoTone(16000, 440, 8, 0.3f, 0.3f), 16000, 2);
    ASSERT_TRUE(await(m_engine->start(false, true, DiarizationMode::Streaming, std::nullopt)));
    QString index;
    ASSERT_TRUE(waitUntil([&] {
        const QStringList inputs
            = daemon()
                  ->pactl({ QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sink-inputs") })
                  .value_or(QString())
                  .split(u'\n', Qt::SkipEmptyParts);
        index = inputs.isEmpty() ? QString() : inputs.first().section(u'\t', 0, 0);
        return !index.isEmpty();
    }));
    daemon()->pactl({ QStringLiteral("set-sink-input-mute"), index, QStringLiteral("1") });
    ASSERT_TRUE(waitUntil([&] { return m_engine->meetingAudioWarning().contains(u"muted"); }));
    EXPECT_TRUE(logged(LogStore::Level::Warning).contains(m_engine->meetingAudioWarning()));
    daemon()->pactl({ QStringLiteral("set-sink-input-mute"), index, QStringLiteral("0") });
    EXPECT_TRUE(waitUntil([&] { return m_engine->meetingAudioWarning().isEmpty(); }));
    const DualAudioEngine::RecordingURLs urls = await(m_engine->stop());
    EXPECT_TRUE(urls.remote);
    meeting->kill();
    meeting->waitForFinished();
}

// The meeting applications as the application finds them, on each server.
class DetectedMeetingTest : public DualAudioEngineFixture, public testing::WithParamInterface<Server>
{
protected:
    void SetUp() override { startOn(GetParam(), true); }
};

INSTANTIATE_TEST_SUITE_P(
    Servers, DetectedMeetingTest, kEveryServer, [](const auto& info) { return serverName(info.param); });

// The meeting application starts after the recording (the user joins the call late), plays, quits, and starts
// again. Until it plays the recording says that only the microphone is recorded; then the Remote file holds its
// sound at the place in the meeting where it played, with silence before, each time; and it is as long as the
// microphone's. The application plays into the microphone's device, so the microphone hears the same sound at
// the same moment: where it lies in the Local file is where it belongs in the Remote one.
TEST_P(DetectedMeetingTest, MeetingApplicationStartedDuringTheRecordingIsRecordedInPlace)
{
    // Each time the application plays silence first: it is captured from when the detector has seen it.
    constexpr double kLeadIn = 1.5;
    QTemporaryDir bin;
    const QString zoom = playerNamed(bin, QStringLiteral("zoom"));
    ASSERT_TRUE(await(m_engine->start(true, true, DiarizationMode::Streaming, std::nullopt)));
    EXPECT_EQ(m_engine->meetingAudioWarning(), kMicrophoneOnly);
    ASSERT_TRUE(recordFor(1.5));

    std::vector<double> playedFrom; // in the meeting's time: before each call began
    for (double hz : { 440.0, 880.0 }) {
        playedFrom.push_back(m_timeline.cumulativeAudioSeconds());
        auto meeting
            = daemon()->playWith(zoom, kMicFeed, stereoTone(16000, hz, 1.0, 0.5f, 0.5f, kLeadIn, 0.2), 16000, 2);
        ASSERT_TRUE(waitUntil([&] { return m_engine->meetingAudioWarning().isEmpty(); })) << hz << " Hz";
        ASSERT_TRUE(waitUntil([&] { return meeting->state() == QProcess::NotRunning; }, std::chrono::seconds(20)));
        ASSERT_TRUE(waitUntil([&] { return m_engine->meetingAudioWarning() == kMicrophoneOnly; }))
            << qPrintable(m_engine->meetingAudioWarning());
        ASSERT_TRUE(recordFor(0.5));
    }
    const DualAudioEngine::RecordingURLs urls = await(m_engine->stop());

    ASSERT_TRUE(urls.remote && urls.local);
    const auto remote = testsupport::readWav(*urls.remote);
    const auto local = testsupport::readWav(*urls.local);
    ASSERT_TRUE(remote && local);
    EXPECT_NEAR(double(remote->samples.size()), double(local->samples.size()), 0.050 * kStreamSampleRate);
    const QList<float> remoteSamples(remote->samples.cbegin(), remote->samples.cend());
    const QList<float> localSamples(local->samples.cbegin(), local->samples.cend());
    const qsizetype secondFrom = qsizetype(playedFrom[1] * kStreamSampleRate);
    ASSERT_LT(secondFrom, std::min(remoteSamples.size(), localSamples.size()));
    const struct
    {
        const char* name;
        ToneMeasure remote;
        ToneMeasure local;
        double hz;
    } calls[] = {
        { "first", measureTone(remoteSamples.first(secondFrom)), measureTone(localSamples.first(secondFrom)), 440 },
        { "second", measureTone(remoteSamples.sliced(secondFrom)), measureTone(localSamples.sliced(secondFrom)), 880 },
    };
    for (const auto& call : calls) {
        ASSERT_GE(call.remote.first, 0) << "the " << call.name << " call is missing";
        ASSERT_GE(call.local.first, 0) << call.name;
        const double offset = double(call.remote.first - call.local.first) / kStreamSampleRate;
        EXPECT_LT(std::abs(offset), 0.1) << "the " << call.name << " call is " << offset << " s off";
        EXPECT_NEAR(call.remote.crossingsPerSecond(kStreamSampleRate), 2 * call.hz, call.hz / 20) << call.name;
        EXPECT_NEAR(double(call.remote.toned) / kStreamSampleRate, 1.0, 0.1) << call.name;
    }
}

// The call is joined during the recording and the other side speaks at once, 0.2 s after the application
// started. It plays to an output that nothing else records, as a null sink or a sink of long-buffered streams
// is: PulseAudio lets such a sink render seconds ahead. The application's stream is captured from its first
// audio all the same: at most 0.3 s of its tone is missing from the Remote file, with no hole after, and none of
// it lies before the place in the meeting where it was played. The one hole allowed is one the capture says it
// made: where the capture's audio came later than the meeting-audio stream waits for it (its threads starved on
// a busy machine), the audio goes on after the silence already written in its place.
TEST_P(DetectedMeetingTest, MeetingApplicationThatSpeaksAsItStartsIsRecordedFromItsFirstSound)
{
    constexpr double kLeadIn = 0.2;
    constexpr double kToneSeconds = 3.0;
    const QString output = QStringLiteral("orvane_test_meeting_output");
    const std::optional<QString> module = daemon()->pactl(
        { QStringLiteral("load-module"), QStringLiteral("module-null-sink"), u"sink_name=" + output });
    ASSERT_TRUE(module) << "the test's own output could not be made";
    const auto unload = qScopeGuard([&] { daemon()->pactl({ QStringLiteral("unload-module"), module->trimmed() }); });
    ASSERT_TRUE(waitUntil([&] {
        return daemon()
            ->pactl({ QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sources") })
            .value_or(QString())
            .contains(output + u".monitor");
    }));
    QTemporaryDir bin;
    const QString zoom = playerNamed(bin, QStringLiteral("zoom"));
    ASSERT_TRUE(await(m_engine->start(true, true, DiarizationMode::Streaming, std::nullopt)));
    ASSERT_TRUE(recordFor(1.0));

    const double playedAt = m_timeline.cumulativeAudioSeconds();
    auto meeting
        = playWithServerBuffer(zoom, output, stereoTone(16000, 440, kToneSeconds, 0.5f, 0.5f, kLeadIn, 0.3), 16000, 2);
    ASSERT_TRUE(waitUntil([&] { return meeting->state() == QProcess::NotRunning; }, std::chrono::seconds(20)));
    ASSERT_TRUE(recordFor(0.3));
    const DualAudioEngine::RecordingURLs urls = await(m_engine->stop());

    ASSERT_TRUE(urls.remote) << "the meeting application was not recorded";
    const auto remote = testsupport::readWav(*urls.remote);
    ASSERT_TRUE(remote);
    const ToneMeasure tone = measureTone(QList<float>(remote->samples.cbegin(), remote->samples.cend()));
    ASSERT_GE(tone.first, 0) << "the meeting application's tone is missing from the Remote file";
    const double missing = kToneSeconds - double(tone.last + 1 - tone.first) / kStreamSampleRate;
    RecordProperty("missingSeconds", std::to_string(missing));
    EXPECT_LE(missing, 0.3) << "the first " << missing << " s of the meeting application's tone are not recorded";
    double movedSeconds = 0;
    for (const QString& line : logged(LogStore::Level::Info)) {
        static const QRegularExpression kMoved(QStringLiteral("came after its place in the stream: moved (\\d+) ms"));
        if (const QRegularExpressionMatch match = kMoved.match(line); match.hasMatch())
            movedSeconds = std::max(movedSeconds, match.captured(1).toDouble() / 1000);
    }
    RecordProperty("movedSeconds", std::to_string(movedSeconds));
    EXPECT_LT(double(tone.longestSilence) / kStreamSampleRate, 0.05 + movedSeconds)
        << "the tone has a hole the capture did not make (its audio moved at most " << movedSeconds << " s)";
    EXPECT_GE(double(tone.first) / kStreamSampleRate, playedAt + kLeadIn - 0.05)
        << "the tone lies before where it was played";
}

// A program whose stream calls itself "Chromium", as embedded browser engines do, is not the browser: while the
// browser runs its sound stays out of the recording, which says that it records only the microphone.
TEST_P(DetectedMeetingTest, StreamNamedLikeTheBrowserFromAnotherProgramIsNotRecorded)
{
    QTemporaryDir bin;
    const QString chrome = bin.filePath(QStringLiteral("chrome"));
    ASSERT_TRUE(QFile::copy(QStandardPaths::findExecutable(QStringLiteral("sleep")), chrome));
    ASSERT_TRUE(QFile::setPermissions(chrome, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    QProcess browser; // the browser runs and plays nothing
    browser.start(chrome, { QStringLiteral("60") });
    ASSERT_TRUE(browser.waitForStarted());
    ASSERT_TRUE(waitUntil([&] {
        m_detector->scanProcesses();
        return m_detector->activeMeetingBundleIDs().contains(u"com.google.Chrome"_qs);
    }));

    ASSERT_TRUE(await(m_engine->start(true, true, DiarizationMode::Streaming, std::nullopt)));
    auto music = daemon()->playWith(playerNamed(bin, QStringLiteral("musicplayer")), kSpeaker, chord(3.0), 16000, 1,
        { QStringLiteral("--client-name=Chromium") });
    ASSERT_TRUE(waitUntil([&] {
        return daemon()
            ->pactl({ QStringLiteral("list"), QStringLiteral("sink-inputs") })
            .value_or(QString())
            .contains(u"application.name = \"Chromium\"");
    }));
    ASSERT_TRUE(recordFor(1.5));
    EXPECT_EQ(m_engine->meetingAudioWarning(), kMicrophoneOnly);
    const DualAudioEngine::RecordingURLs urls = await(m_engine->stop());
    EXPECT_FALSE(urls.remote) << "another program's sound was recorded as the meeting";
    ASSERT_TRUE(urls.mixed);
    const auto mixed = testsupport::readWav(*urls.mixed);
    ASSERT_TRUE(mixed);
    EXPECT_LT(amplitudeAt(mixed->samples, 5000), 0.002);
    music->kill();
    music->waitForFinished();
    browser.kill();
    browser.waitForFinished();
}

class ServerRestartTest : public DualAudioEngineFixture
{
protected:
    void SetUp() override { startOn(Server::PulseAudio); }
};

// The sound server is killed mid-recording and comes back: the engine says so while it is gone, both streams go
// on with silence meanwhile, and the meeting application is recorded again once it plays on the new server.
TEST_F(ServerRestartTest, RecordingKeepsTheMeetingsLengthAcrossARestart)
{
    QTemporaryDir bin;
    const QString teams = playerNamed(bin, QStringLiteral("teams"));
    m_applications.applications = { meetingApplication(QStringLiteral("Teams"), QStringLiteral("teams")) };
    QElapsedTimer wall;
    wall.start();
    ASSERT_TRUE(await(m_engine->start(true, true, DiarizationMode::Streaming, std::nullopt)));
    const double startedAfter = double(wall.nsecsElapsed()) / 1e9;
    auto before = daemon()->playWith(teams, kSpeaker, stereoTone(16000, 440, 30, 0.3f, 0.3f), 16000, 2);
    ASSERT_TRUE(waitUntil([&] { return m_engine->meetingLevel() > 0.1f; }));
    EXPECT_TRUE(m_engine->meetingAudioWarning().isEmpty()) << qPrintable(m_engine->meetingAudioWarning());

    ASSERT_EQ(::kill(pid_t(daemon()->processId()), SIGKILL), 0);
    ASSERT_TRUE(waitUntil([&] { return m_engine->meetingAudioWarning().contains(u"sound server stopped"); }));
    ASSERT_TRUE(recordFor(1.0)) << "the recording stands still while the server is gone";
    daemon()->stop();
    ASSERT_TRUE(daemon()->start()) << qPrintable(daemon()->errorText());
    // The application's stream ended with the old server: until it plays again only the microphone is recorded.
    ASSERT_TRUE(waitUntil([&] { return m_engine->meetingAudioWarning() == kMicrophoneOnly; }))
        << qPrintable(m_engine->meetingAudioWarning());
    auto after = daemon()->playWith(teams, kSpeaker, stereoTone(16000, 440, 30, 0.3f, 0.3f), 16000, 2);
    ASSERT_TRUE(waitUntil([&] { return m_engine->meetingLevel() > 0.1f; })) << "the meeting application is lost";
    EXPECT_TRUE(waitUntil([&] { return m_engine->meetingAudioWarning().isEmpty(); }))
        << qPrintable(m_engine->meetingAudioWarning());
    ASSERT_TRUE(recordFor(1.0));
    const double stoppedAt = double(wall.nsecsElapsed()) / 1e9;
    const DualAudioEngine::RecordingURLs urls = await(m_engine->stop());
    after->kill();
    after->waitForFinished();

    ASSERT_TRUE(urls.local && urls.remote);
    const auto local = testsupport::readWav(*urls.local);
    const auto remote = testsupport::readWav(*urls.remote);
    ASSERT_TRUE(local && remote);
    const double localSeconds = double(local->samples.size()) / kStreamSampleRate;
    EXPECT_GT(localSeconds, stoppedAt - startedAfter - 0.1);
    EXPECT_LT(localSeconds, stoppedAt + 0.1);
    EXPECT_NEAR(double(remote->samples.size()), double(local->samples.size()), 0.050 * kStreamSampleRate);
    const std::vector<float> last(remote->samples.end() - 16000, remote->samples.end() - 4000);
    EXPECT_GT(amplitudeAt(last, 440), 0.1) << "the meeting application is missing after the restart";
    EXPECT_EQ(m_engine->droppedMeetingFrames(), 0);
}

namespace
{

struct StartFailure
{
    const char* name;
    const char* description; // empty: the file system's own text
};

// On the PulseAudio daemon only: the test takes its microphone away and puts it back with that server's module.
class FailedStartTest : public DualAudioEngineFixture, public testing::WithParamInterface<StartFailure>
{
protected:
    void SetUp() override { startOn(Server::PulseAudio); }
};

} // namespace

// A start that fails leaves nothing behind: no capture on the server, no file open or written, and the next
// start works.
TEST_P(FailedStartTest, UndoesWhatItStarted)
{
    const bool noMicrophone = std::string(GetParam().name) == "NoMicrophone";
    const QString recordings = MixedWAVRecorder::recordingsDirectory();
    if (noMicrophone) {
        ASSERT_TRUE(daemon()->pactl({ QStringLiteral("unload-module"), QStringLiteral("module-remap-source") }));
    } else {
        QDir().mkpath(QFileInfo(recordings).path());
        QFile blocker(recordings);
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly)); // a file where the folder should be
    }
    QTemporaryDir bin;
    m_applications.applications = { meetingApplication(QStringLiteral("Zoom"), QStringLiteral("zoom")) };
    auto meeting = daemon()->playWith(
        playerNamed(bin, QStringLiteral("zoom")), kSpeaker, stereoTone(16000, 440, 3, 0.3f, 0.3f), 16000, 2);

    const DualAudioEngine::StartResult started
        = await(m_engine->start(true, true, DiarizationMode::Streaming, std::nullopt));
    ASSERT_FALSE(started);
    if (*GetParam().description)
        EXPECT_EQ(started.error().description(), QString::fromUtf8(GetParam().description));
    else
        EXPECT_EQ(started.error().kind, DualAudioEngineError::Kind::File);
    EXPECT_EQ(captures().size(), 0) << "a capture is still running";
    EXPECT_EQ(wavFilesOpenHere(), QStringList());
    EXPECT_EQ(QDir(recordings).entryList(QDir::Files), QStringList());

    if (noMicrophone) {
        ASSERT_TRUE(daemon()->pactl({ QStringLiteral("load-module"), QStringLiteral("module-remap-source"),
            QStringLiteral("source_name=orvane_test_mic"), QStringLiteral("master=orvane_test_micfeed.monitor"),
            QStringLiteral("source_properties=device.description=OrvaneTestMicrophone") }));
        ASSERT_TRUE(daemon()->pactl({ QStringLiteral("set-default-source"), QStringLiteral("orvane_test_mic") }));
    } else {
        QFile::remove(recordings);
    }
    ASSERT_TRUE(await(m_engine->start(true, true, DiarizationMode::Streaming, std::nullopt)));
    ASSERT_TRUE(recordFor(0.2));
    const DualAudioEngine::RecordingURLs urls = await(m_engine->stop());
    EXPECT_TRUE(urls.mixed && urls.local && urls.remote);
    meeting->kill();
    meeting->waitForFinished();
}

INSTANTIATE_TEST_SUITE_P(Failures, FailedStartTest,
    testing::Values(StartFailure { "NoMicrophone",
                        "No microphone available. Check that the sound server is running and has an input device." },
        StartFailure { "RecordingsFolderIsAFile", "" }),
    [](const auto& info) { return std::string(info.param.name); });
