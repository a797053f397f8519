/*
 * Checks the router's level meter, its microphone log lines and counters, and the order in which
 * audio reaches the recorders. The first two parts are table-driven: a case struct holds an input
 * and its expected result, and a parameterized test runs once per case. The log test handles every
 * buffer on the test thread and compares the complete log, so an extra line fails it as surely as
 * a missing one. The ordering test uses three threads: one captures, one owns the recorders, and
 * the test thread joins both before it reads the finished WAV files.
 */
#include "recording/CaptureBufferRouter.h"

#include <cmath>
#include <numbers>
#include <thread>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QRegularExpression>
#include <QThread>

#include "RunOn.h"
#include "Wait.h"
#include "WavFile.h"
#include "base/Clock.h"
#include "base/LogStore.h"
#include "live/TimelineManager.h"
#include "recording/MixedWAVRecorder.h"

namespace
{

struct LevelCase
{
    // Becomes the test name's suffix, so it must be unique in its table and hold only letters,
    // digits and underscores, as GoogleTest requires.
    const char* name;
    AudioBuffer buffer;
    float level;
};

QList<float> sine(qsizetype frames, float amplitude)
{
    QList<float> out;
    // At 16000 Hz a 500 Hz period is 32 frames, so 1600 frames hold 50 whole periods and the RMS
    // is amplitude / sqrt(2) with no partial-period error.
    for (qsizetype i = 0; i < frames; ++i)
        out.append(amplitude * float(std::sin(2 * std::numbers::pi * 500.0 * double(i) / 16000.0)));
    return out;
}

QList<float> square(qsizetype frames)
{
    QList<float> out;
    // Frames 0 to 7 are -1, 8 to 15 are +1, and so on; every sample has magnitude 1, so the RMS is
    // exactly 1.
    for (qsizetype i = 0; i < frames; ++i)
        out.append((i / 8) % 2 ? 1.0f : -1.0f);
    return out;
}

class LevelTest : public testing::TestWithParam<LevelCase>
{ };

} // namespace

TEST_P(LevelTest, IsThreeTimesTheRmsOfChannelZeroAtMostOne)
{
    EXPECT_NEAR(CaptureBufferRouter::level(GetParam().buffer), GetParam().level, 0.002f);
}

// A sine of amplitude 0.1 has an RMS of 0.0707, times three 0.2121. Full scale would give 3 and is
// capped at 1. Empty has no frames to average and must still yield 0.
INSTANTIATE_TEST_SUITE_P(Buffers, LevelTest,
    testing::Values(LevelCase { "FullScaleSquare", AudioBuffer(AudioFormat {}, square(320)), 1.0f },
        LevelCase { "Silence", AudioBuffer(AudioFormat {}, QList<float>(320, 0.0f)), 0.0f },
        LevelCase { "Empty", AudioBuffer(AudioFormat {}, QList<float>()), 0.0f },
        LevelCase { "Int16MostNegative",
            AudioBuffer(AudioFormat { 16000, 1, SampleFormat::Int16 }, QList<qint16>(320, qint16(-32768))), 1.0f },
        LevelCase { "SineOfATenth", AudioBuffer(AudioFormat {}, sine(1600, 0.1f)), 0.2121f },
        // Only channel 0 counts: the right channel is silent.
        LevelCase { "StereoLeftOnly",
            AudioBuffer(AudioFormat { 16000, 2, SampleFormat::Float32 },
                [] {
                    // Samples are interleaved left, right. Taking the RMS over both channels would
                    // give 0.15 instead of 0.2121.
                    QList<float> s;
                    for (float v : sine(1600, 0.1f))
                        s << v << 0.0f;
                    return s;
                }()),
            0.2121f }),
    [](const auto& info) { return std::string(info.param.name); });

namespace
{

struct DiagnosticsCase
{
    const char* name;
    float amplitude;
    int buffers;
    std::vector<std::string> lines; // "LEVEL message" in order
};

class MicDiagnosticsTest : public testing::TestWithParam<DiagnosticsCase>
{ };

} // namespace

// Buffer 1 is announced, every 250th reported at DEBUG, and a silent microphone warned of at 100, 150, ...
TEST_P(MicDiagnosticsTest, LogsTheFirstBufferEvery250thAndASilentMic)
{
    LogStore log;
    // Declared before the recorders and the router, so it outlives them: locals are destroyed in
    // reverse order.
    const LogStore::Installer installedLog(log);
    TimelineManager timeline(Clock::system());
    MixedWAVRecorder mixed(QStringLiteral("meeting"), true, Clock::system()),
        local(QStringLiteral("local"), false, Clock::system()),
        remote(QStringLiteral("remote"), false, Clock::system());
    CaptureBufferRouter router(timeline, mixed, local, remote);
    timeline.start();
    for (int i = 0; i < GetParam().buffers; ++i)
        router.handleMicBuffer(AudioBuffer(AudioFormat {}, QList<float>(320, GetParam().amplitude)));
    testsupport::drainEvents();

    std::vector<std::string> lines;
    for (const LogStore::Entry& entry : log.entries()) {
        QString message = entry.message;
        // The elapsed time differs from run to run, so it is masked before the exact comparison.
        message.replace(QRegularExpression(QStringLiteral("time: [0-9.]+s")), QStringLiteral("time: Ts"));
        lines.push_back(QString(LogStore::rawValue(entry.level) + u' ' + message).toStdString());
    }
    EXPECT_EQ(lines, GetParam().lines);
    EXPECT_EQ(router.micBufferCount(), GetParam().buffers);
    EXPECT_EQ(router.micFrames(), qint64(GetParam().buffers) * 320);
    // 320 frames at 16000 Hz last 0.02 s, so 250 buffers make 5 s. The comparison is exact, with
    // no tolerance for accumulated rounding.
    EXPECT_EQ(timeline.cumulativeAudioSeconds(), GetParam().buffers * 0.02);
}

// At buffer 250 both the periodic report and the silence warning are due, and the report comes
// first. A constant 0.1 has an RMS of 0.1, hence level 0.3000 and no warnings.
INSTANTIATE_TEST_SUITE_P(Mics, MicDiagnosticsTest,
    testing::Values(
        DiagnosticsCase { "Silent", 0.0f, 250,
            { "INFO First mic buffer received (frames: 320, level: 0.0000)",
                "WARN Mic level near zero at buffer #100 (level: 0.000000). Mic may have stopped providing audio.",
                "WARN Mic level near zero at buffer #150 (level: 0.000000). Mic may have stopped providing audio.",
                "WARN Mic level near zero at buffer #200 (level: 0.000000). Mic may have stopped providing audio.",
                "DEBUG Mic buffer #250 (level: 0.0000, time: Ts)",
                "WARN Mic level near zero at buffer #250 (level: 0.000000). Mic may have stopped providing audio." } },
        DiagnosticsCase { "Speaking", 0.1f, 500,
            { "INFO First mic buffer received (frames: 320, level: 0.3000)",
                "DEBUG Mic buffer #250 (level: 0.3000, time: Ts)",
                "DEBUG Mic buffer #500 (level: 0.3000, time: Ts)" } }),
    [](const auto& info) { return std::string(info.param.name); });

// Each buffer's samples reach the recorders on their writer thread in the order the capture thread handled them:
// a rising staircase, one step per buffer, comes out rising in both the stream's own file and the mix.
TEST(CaptureBufferRouterTest, WritesReachTheRecordersInCaptureOrder)
{
    LogStore log;
    const LogStore::Installer installedLog(log);
    TimelineManager timeline(Clock::system());
    MixedWAVRecorder mixed(QStringLiteral("meeting"), true, Clock::system()),
        local(QStringLiteral("local"), false, Clock::system()),
        remote(QStringLiteral("remote"), false, Clock::system());
    QThread writer;
    for (MixedWAVRecorder* recorder : { &mixed, &local, &remote }) {
        ASSERT_TRUE(recorder->start());
        // Qt lets an object be pushed only from the thread it lives in, so this happens here,
        // before the writer starts.
        recorder->moveToThread(&writer);
    }
    writer.start();
    CaptureBufferRouter router(timeline, mixed, local, remote);
    constexpr int kBuffers = 400;
    std::thread capture([&] {
        // Steps run from 0 to 0.9975 in increments of 0.0025, staying below full scale so that
        // clipping cannot flatten the staircase.
        for (int i = 0; i < kBuffers; ++i)
            router.handleMicBuffer(AudioBuffer(AudioFormat {}, QList<float>(160, float(i) / kBuffers)));
    });
    // All 400 buffers have been handed to the router before anything is stopped.
    capture.join();
    std::optional<QString> localFile, mixedFile;
    testsupport::runOn(&local, [&] {
        mixed.shutdown();
        local.shutdown();
        mixedFile = mixed.stop();
        localFile = local.stop();
        remote.stop();
        // Only the writer thread may give the recorders back, so this must run before it quits;
        // they are then destroyed on the thread they belong to.
        for (MixedWAVRecorder* recorder : { &mixed, &local, &remote })
            recorder->moveToThread(QCoreApplication::instance()->thread());
    });
    writer.quit();
    writer.wait();
    for (const std::optional<QString>& file : { localFile, mixedFile }) {
        ASSERT_TRUE(file);
        const auto wav = testsupport::readWav(*file);
        ASSERT_TRUE(wav);
        // 400 * 160 = 64000 samples. A dropped buffer would leave the rest still sorted, so the
        // count has to be checked separately.
        ASSERT_EQ(wav->samples.size(), size_t(kBuffers) * 160);
        // Equal neighbours count as sorted, so the 160 identical samples of a step pass, while two
        // swapped buffers would show as a fall.
        EXPECT_TRUE(std::is_sorted(wav->samples.begin(), wav->samples.end())) << qPrintable(*file);
    }
}
