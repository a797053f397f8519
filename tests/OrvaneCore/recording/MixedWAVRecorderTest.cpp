#include <algorithm>
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>

#include "FileSizeLimit.h"
#include "LogCapture.h"
#include "ManualClock.h"
#include "Require.h"
#include "SampleRate.h"
#include "WavFile.h"
#include "base/Clock.h"
#include "recording/MixedWAVRecorder.h"
#include "recording/WAVFileWriter.h"

using testsupport::readWav;

namespace
{

QDateTime localTime(int h, int m, int s)
{
    return QDateTime(QDate(2026, 12, 13), QTime(h, m, s), Qt::LocalTime);
}

std::vector<float> constant(size_t n, float value)
{
    return std::vector<float>(n, value);
}

// Runs WAVRecorderChild with `arguments`, waits for it to print the path of its recording (it goes on as the
// mode says), kills it with SIGKILL and returns that path; empty when the child did not report one.
QString recordUntilKilled(const QStringList& arguments)
{
    QProcess child;
    child.start(QStringLiteral(WAV_RECORDER_CHILD), arguments);
    if (!child.waitForStarted())
        return {};
    QByteArray line;
    while (!line.endsWith('\n') && child.waitForReadyRead(10000))
        line += child.readAll();
    child.kill(); // SIGKILL
    child.waitForFinished();
    EXPECT_EQ(child.exitStatus(), QProcess::CrashExit);
    return QString::fromUtf8(line.trimmed());
}

// First place where `samples` differs from `expected` by more than one step of 16 bits; -1 when they agree.
qsizetype firstMismatch(const std::vector<float>& samples, const std::vector<float>& expected)
{
    for (size_t i = 0; i < std::min(samples.size(), expected.size()); ++i) {
        if (std::abs(samples[i] - expected[i]) > 1.5f / 32767)
            return qsizetype(i);
    }
    return samples.size() == expected.size() ? -1 : qsizetype(std::min(samples.size(), expected.size()));
}

} // namespace

TEST(MixedWAVRecorder, WritesTheStandardHeaderIntoTheRecordingsFolder)
{
    ManualClock clock(localTime(23, 41, 15));
    MixedWAVRecorder recorder(QStringLiteral("local"), false, clock);
    ASSERT_TRUE(recorder.start());
    recorder.writeSamples(constant(kStreamSampleRate, 0.5f));
    const auto url = recorder.stop();
    ASSERT_TRUE(url);
    EXPECT_EQ(QFileInfo(*url).fileName(), u"local_2026-12-13_23-41-15.wav");
    EXPECT_EQ(QFileInfo(*url).absolutePath(),
        QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + u"/Orvane/Recordings");
    EXPECT_EQ(QFileInfo(*url).absolutePath(), MixedWAVRecorder::recordingsDirectory());
    EXPECT_EQ(QFile::permissions(*url) & 0x0077, 0) << "recordings are private";

    QFile file(*url);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray header = file.read(44);
    // RIFF, 36 + 32000, WAVE, fmt chunk of 16: PCM, 1 channel, 16000 Hz, 32000 B/s, align 2, 16 bit; data 32000.
    EXPECT_EQ(header.toHex(),
        QByteArray("52494646247d000057415645666d74201000000001000100803e0000007d0000020010006461746100"
                   "7d0000"));
    EXPECT_EQ(file.size(), 44 + 32000);
    EXPECT_EQ(WAVFileWriter::header(32000), header);
}

TEST(MixedWAVRecorder, ClipsInsteadOfWrapping)
{
    MixedWAVRecorder recorder(QStringLiteral("remote"), false, Clock::system());
    ASSERT_TRUE(recorder.start());
    const std::vector<float> samples { 1.5f, -2.0f, 1.0f, -1.0f, 0.5f, std::nanf("") };
    recorder.writeSamples(samples);
    const auto wav = readWav(*recorder.stop());
    ASSERT_TRUE(wav);
    ASSERT_EQ(wav->samples.size(), 6u);
    EXPECT_EQ(wav->samples, (std::vector<float> { 1.0f, -1.0f, 1.0f, -1.0f, 16384.0f / 32767.0f, 0.0f }));
}

struct MixCase
{
    const char* name;
    std::vector<float> mic;
    std::vector<float> meeting;
    std::vector<float> writtenWhileRecording;
    std::vector<float> writtenAtStop;
};

class MixerTable : public testing::TestWithParam<MixCase>
{ };

TEST_P(MixerTable, SumsClampedAndPairedBySampleOrder)
{
    const MixCase& c = GetParam();
    ManualClock clock;
    MixedWAVRecorder mixer(QStringLiteral("meeting"), true, clock);
    ASSERT_TRUE(mixer.start());
    mixer.writeMicSamples(c.mic);
    mixer.writeMeetingSamples(c.meeting);
    EXPECT_EQ(mixer.totalFramesWritten(), c.writtenWhileRecording.size());
    mixer.shutdown();
    mixer.writeMicSamples(c.mic);
    const auto wav = readWav(*mixer.stop());
    ASSERT_TRUE(wav);
    std::vector<float> expected = c.writtenWhileRecording;
    expected.insert(expected.end(), c.writtenAtStop.begin(), c.writtenAtStop.end());
    ASSERT_EQ(wav->samples.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_NEAR(wav->samples[i], expected[i], 1.0 / 32767) << i;
}

INSTANTIATE_TEST_SUITE_P(MixedWAVRecorder, MixerTable,
    testing::Values(MixCase { "MicAheadWaits", { 0.6f, 0.6f }, { 0.6f }, { 1.0f }, { 0.6f } },
        MixCase { "NegativeSumClamps", { -0.8f }, { -0.5f }, { -1.0f }, {} },
        MixCase { "MeetingAheadWaits", { 0.1f }, { 0.2f, -0.3f, 0.4f }, { 0.3f }, { -0.3f, 0.4f } },
        MixCase { "OnlyMicUntilStop", { 0.25f, 0.5f }, {}, {}, { 0.25f, 0.5f } }),
    [](const auto& info) { return std::string(info.param.name); });

// However fast a lone stream delivers, only so much of it waits in memory; a meeting stream that then turns up
// late stays aligned sample for sample.
TEST(MixedWAVRecorder, MixerStreamsALoneStreamToDisk)
{
    ManualClock clock; // stands still: only the sample count bounds what waits
    MixedWAVRecorder mixer(QStringLiteral("meeting"), true, clock);
    ASSERT_TRUE(mixer.start());
    const qsizetype second = kStreamSampleRate;
    for (int i = 0; i < 20; ++i)
        mixer.writeMicSamples(constant(size_t(second), 0.25f));
    EXPECT_LE(mixer.pendingMicFrames(), MixedWAVRecorder::kMaxMixerLagFrames);
    EXPECT_GE(qsizetype(mixer.totalFramesWritten()), 20 * second - MixedWAVRecorder::kMaxMixerLagFrames);

    const qsizetype written = mixer.totalFramesWritten();
    const qsizetype pending = mixer.pendingMicFrames();
    // The meeting stream's first `written` samples belong to places already written: they are dropped.
    mixer.writeMeetingSamples(constant(size_t(written + pending + 100), 0.5f));
    EXPECT_EQ(qsizetype(mixer.totalFramesWritten()), 20 * second);
    EXPECT_EQ(mixer.pendingMeetingFrames(), 100);
    const auto wav = readWav(*mixer.stop());
    ASSERT_TRUE(wav);
    ASSERT_EQ(qsizetype(wav->samples.size()), 20 * second + 100);
    EXPECT_NEAR(wav->samples[size_t(written - 1)], 0.25f, 1e-4);
    EXPECT_NEAR(wav->samples[size_t(written)], 0.75f, 1e-4);
    EXPECT_NEAR(wav->samples.back(), 0.5f, 1e-4);
}

TEST(MixedWAVRecorder, LifecycleEdges)
{
    MixedWAVRecorder recorder(QStringLiteral("local"), false, Clock::system());
    EXPECT_FALSE(recorder.stop()) << "stop without start";
    recorder.writeSamples(constant(10, 0.1f));

    ASSERT_TRUE(recorder.start());
    const auto empty = recorder.stop();
    ASSERT_TRUE(empty);
    EXPECT_EQ(QFileInfo(*empty).size(), 44);
    EXPECT_EQ(readWav(*empty)->dataSize, 0u);
    EXPECT_FALSE(recorder.stop()) << "second stop";

    ASSERT_TRUE(recorder.start());
    recorder.shutdown();
    recorder.writeSamples(constant(10, 0.1f));
    EXPECT_EQ(recorder.totalFramesWritten(), 0u);
    recorder.write(AudioBuffer({ 48000, 2 }, QList<float>(9600, 0.2f)));
    const auto converted = readWav(*recorder.stop());
    ASSERT_TRUE(converted);
    EXPECT_EQ(converted->samples.size(), 1600u) << "write() converts and is not refused after shutdown";
}

TEST(MixedWAVRecorder, SameSecondNeverOverwrites)
{
    ManualClock clock(localTime(9, 0, 0));
    MixedWAVRecorder first(QStringLiteral("local"), false, clock);
    MixedWAVRecorder second(QStringLiteral("local"), false, clock);
    ASSERT_TRUE(first.start());
    first.writeSamples(constant(100, 0.1f));
    ASSERT_TRUE(second.start());
    second.writeSamples(constant(50, 0.2f));
    const auto a = first.stop();
    const auto b = second.stop();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(QFileInfo(*a).fileName(), u"local_2026-12-13_09-00-00.wav");
    EXPECT_EQ(QFileInfo(*b).fileName(), u"local_2026-12-13_09-00-00_2.wav");
    EXPECT_EQ(readWav(*a)->samples.size(), 100u);
    EXPECT_EQ(readWav(*b)->samples.size(), 50u);
}

TEST(MixedWAVRecorder, StartFailsWhenTheFolderCannotBeMade)
{
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    QDir().mkpath(data);
    QFile blocker(data + u"/Orvane");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    MixedWAVRecorder recorder(QStringLiteral("local"), false, Clock::system());
    EXPECT_FALSE(recorder.start());
    EXPECT_FALSE(recorder.stop());
}

class WriteFailureTable : public testing::TestWithParam<bool>
{ };

// A full disk ends the writing at the first failed write: one log line and one signal, not one per block; the
// file keeps a valid header over what was written before; nothing more is written, even once there is room
// again, until the next recording.
TEST_P(WriteFailureTable, TheFirstFailedWriteEndsTheWritingAndKeepsAValidFile)
{
    const bool mixer = GetParam();
    LogCapture log { { QStringLiteral("orvane.WAVRecorder") } };
    ManualClock clock;
    MixedWAVRecorder recorder(QStringLiteral("meeting"), mixer, clock);
    QSignalSpy failed(&recorder, &MixedWAVRecorder::writeFailed);
    const auto feedSecond = [&](float value) {
        if (!mixer) {
            recorder.writeSamples(constant(kStreamSampleRate, value));
            return;
        }
        recorder.writeMicSamples(constant(kStreamSampleRate, value / 2));
        recorder.writeMeetingSamples(constant(kStreamSampleRate, value / 2));
    };
    ASSERT_TRUE(recorder.start());
    feedSecond(0.5f);
    {
        // Room for half a second more: the next second fails part-way through, as on a full disk.
        const testsupport::FileSizeLimit full(WAVFileWriter::kHeaderBytes + 3 * kStreamSampleRate);
        ASSERT_TRUE(full.active());
        for (int second = 0; second < 5; ++second)
            feedSecond(0.25f);
    }
    feedSecond(0.25f);
    EXPECT_TRUE(recorder.hasWriteFailed());
    EXPECT_EQ(recorder.totalFramesWritten(), quint32(kStreamSampleRate));
    ASSERT_EQ(failed.size(), 1);
    const QString path = *recorder.outputURL();
    EXPECT_TRUE(failed.first().first().toString().contains(path)) << qPrintable(failed.first().first().toString());
    EXPECT_EQ(log.matching(QStringLiteral("WAV write error")).size(), 1);

    ASSERT_EQ(recorder.stop(), path);
    EXPECT_EQ(QFileInfo(path).size(), WAVFileWriter::kHeaderBytes + 2 * kStreamSampleRate);
    const auto wav = readWav(path);
    ASSERT_TRUE(wav);
    EXPECT_EQ(wav->riffSize, quint32(36 + 2 * kStreamSampleRate));
    EXPECT_EQ(firstMismatch(wav->samples, constant(kStreamSampleRate, 0.5f)), -1);

    ASSERT_TRUE(recorder.start());
    EXPECT_FALSE(recorder.hasWriteFailed());
    feedSecond(0.5f);
    EXPECT_EQ(recorder.totalFramesWritten(), quint32(kStreamSampleRate));
    EXPECT_EQ(failed.size(), 1);
    ASSERT_TRUE(recorder.stop());
}

INSTANTIATE_TEST_SUITE_P(MixedWAVRecorder, WriteFailureTable, testing::Bool(),
    [](const auto& info) { return info.param ? "Mixer" : "Plain"; });

// A recording process killed without warning leaves a WAV that opens and holds everything it wrote.
TEST(MixedWAVRecorder, SurvivesSigkill)
{
    const QString path = recordUntilKilled({ QStringLiteral("3") });
    ASSERT_FALSE(path.isEmpty());

    const auto wav = readWav(path);
    ASSERT_TRUE(wav) << qPrintable(path);
    EXPECT_EQ(wav->riffSize, 36 + wav->dataSize);
    EXPECT_EQ(wav->samples.size(), 3u * kStreamSampleRate);
    EXPECT_NEAR(wav->samples.back(), 0.3f, 1e-4);

    // An independent reader agrees.
    ORVANE_REQUIRE(
        !QStandardPaths::findExecutable(QStringLiteral("soxi")).isEmpty(), "soxi (sox; scripts/setup installs it)");
    QProcess soxi;
    soxi.start(QStringLiteral("soxi"), { QStringLiteral("-s"), path });
    ASSERT_TRUE(soxi.waitForFinished());
    EXPECT_EQ(soxi.readAllStandardOutput().trimmed(), "48000");
}

struct KillCase
{
    const char* name;
    const char* mode; // of WAVRecorderChild
    bool keepWriting;
    float first;
    float last; // when the child stopped feeding before the kill
};

void PrintTo(const KillCase& c, std::ostream* os)
{
    *os << c.name;
}

class MixerKillTable : public testing::TestWithParam<KillCase>
{ };

// The mixed file of a killed recording is complete to within a second of what was fed, whichever streams
// delivered, and its header matches its data even when the kill comes in the middle of writing.
TEST_P(MixerKillTable, KilledMixerLeavesAlmostEverything)
{
    const KillCase& c = GetParam();
    const qsizetype seconds = 7;
    QStringList arguments { QString::number(seconds), QString::fromLatin1(c.mode) };
    if (c.keepWriting)
        arguments << QStringLiteral("--keep-writing");
    const QString path = recordUntilKilled(arguments);
    ASSERT_FALSE(path.isEmpty());

    const auto wav = readWav(path);
    ASSERT_TRUE(wav) << qPrintable(path);
    EXPECT_EQ(wav->riffSize, 36 + wav->dataSize);
    const qsizetype fed = seconds * kStreamSampleRate;
    const qsizetype written = qsizetype(wav->samples.size());
    EXPECT_GE(written, fed - kStreamSampleRate);
    EXPECT_LE(written, c.keepWriting ? fed + 60 * kStreamSampleRate : fed);
    ASSERT_GT(written, 0);
    EXPECT_NEAR(wav->samples.front(), c.first, 1e-4);
    if (!c.keepWriting) {
        EXPECT_NEAR(wav->samples.back(), c.last, 1e-4);
    }
}

INSTANTIATE_TEST_SUITE_P(MixedWAVRecorder, MixerKillTable,
    testing::Values(KillCase { "MicOnly", "mic", false, 0.3f, 0.3f },
        KillCase { "BothStreams", "both", false, 0.5f, 0.5f },
        KillCase { "MeetingStreamStops", "meeting-stops", false, 0.5f, 0.3f },
        KillCase { "MicOnlyWhileWriting", "mic", true, 0.3f, 0.0f },
        KillCase { "BothStreamsWhileWriting", "both", true, 0.5f, 0.0f }),
    [](const auto& info) { return std::string(info.param.name); });

// A script for the mixer on a manual clock: 20 ms blocks of microphone (0.3) and meeting audio (0.2) at their
// pace, a backlog one stream delivers at once, or a pause in which neither delivers.
struct PaceStep
{
    enum Kind { Paced, MicBacklog, MeetingBacklog, Pause } kind;
    int ms;
    bool mic = true;
    bool meeting = true;
    float value = 0.0f; // of a backlog
};

struct SampleRun
{
    qsizetype frames;
    float value;
};

struct PaceCase
{
    const char* name;
    std::vector<PaceStep> steps;
    qsizetype heldBackAtEnd; // samples not in the file when the script ends
    std::vector<SampleRun> file; // after stop()
};

void PrintTo(const PaceCase& c, std::ostream* os)
{
    *os << c.name;
}

class MixerPaceTable : public testing::TestWithParam<PaceCase>
{ };

TEST_P(MixerPaceTable, HoldsBackAStreamOnlyWhileTheOtherIsDue)
{
    const PaceCase& c = GetParam();
    ManualClock clock;
    MixedWAVRecorder mixer(QStringLiteral("meeting"), true, clock);
    ASSERT_TRUE(mixer.start());
    const qsizetype block = 320;
    for (const PaceStep& step : c.steps) {
        const int blocks = step.ms / 20;
        for (int i = 0; i < blocks; ++i) {
            switch (step.kind) {
            case PaceStep::Paced:
                clock.advance(std::chrono::milliseconds(20));
                if (step.mic)
                    mixer.writeMicSamples(constant(block, 0.3f));
                if (step.meeting)
                    mixer.writeMeetingSamples(constant(block, 0.2f));
                break;
            case PaceStep::MicBacklog:
                mixer.writeMicSamples(constant(block, step.value));
                break;
            case PaceStep::MeetingBacklog:
                mixer.writeMeetingSamples(constant(block, step.value));
                break;
            case PaceStep::Pause:
                clock.advance(std::chrono::milliseconds(20));
                break;
            }
        }
    }
    EXPECT_EQ(mixer.pendingMicFrames() + mixer.pendingMeetingFrames(), c.heldBackAtEnd);

    const auto wav = readWav(*mixer.stop());
    ASSERT_TRUE(wav);
    std::vector<float> expected;
    for (const SampleRun& run : c.file)
        expected.insert(expected.end(), size_t(run.frames), run.value);
    EXPECT_EQ(wav->samples.size(), expected.size());
    const qsizetype at = firstMismatch(wav->samples, expected);
    EXPECT_EQ(at, -1) << "file " << (at >= 0 && size_t(at) < wav->samples.size() ? wav->samples[size_t(at)] : 0.0f)
                      << ", expected " << (at >= 0 && size_t(at) < expected.size() ? expected[size_t(at)] : 0.0f);
}

// Numbers below: a second is 16000 samples or 50 blocks; a held-back block goes to disk alone once the other
// stream has been quiet for a second and the block has waited a quarter of a second (13 blocks are younger).
INSTANTIATE_TEST_SUITE_P(MixedWAVRecorder, MixerPaceTable,
    testing::Values(
        PaceCase { "MicAloneGoesToDisk", { { PaceStep::Paced, 3000, true, false } }, 13 * 320, { { 48000, 0.3f } } },
        PaceCase { "MeetingPauseUnderASecondStaysMixed",
            { { PaceStep::Paced, 1000 }, { PaceStep::Paced, 500, true, false },
                { PaceStep::MeetingBacklog, 500, false, true, 0.1f }, { PaceStep::Paced, 1000 } },
            0, { { kStreamSampleRate, 0.5f }, { 8000, 0.4f }, { kStreamSampleRate, 0.5f } } },
        // The meeting stream's late samples for places written meanwhile are dropped; the rest still mixes.
        PaceCase { "MeetingPauseOverASecondIsSilence",
            { { PaceStep::Paced, 1000 }, { PaceStep::Paced, 2000, true, false },
                { PaceStep::MeetingBacklog, 2000, false, true, 0.1f }, { PaceStep::Paced, 1000 } },
            0, { { kStreamSampleRate, 0.5f }, { 87 * 320, 0.3f }, { 13 * 320, 0.4f }, { kStreamSampleRate, 0.5f } } },
        // Both streams stalled (a busy machine) and then deliver what they had queued, one after the other.
        PaceCase { "StallOfBothStreamsStaysMixed",
            { { PaceStep::Paced, 1000 }, { PaceStep::Pause, 1500 }, { PaceStep::MicBacklog, 1500, true, false, 0.3f },
                { PaceStep::MeetingBacklog, 1500, false, true, 0.1f }, { PaceStep::Paced, 1000 } },
            0, { { kStreamSampleRate, 0.5f }, { 24000, 0.4f }, { kStreamSampleRate, 0.5f } } }),
    [](const auto& info) { return std::string(info.param.name); });

// A meeting stream that delivers steadily but slower than the microphone (the two devices' clocks drift apart)
// keeps the microphone waiting no more than about a second; each microphone sample lands in the file once.
TEST(MixedWAVRecorder, SlowStreamHoldsTheOtherBackAboutASecond)
{
    ManualClock clock;
    MixedWAVRecorder mixer(QStringLiteral("meeting"), true, clock);
    ASSERT_TRUE(mixer.start());
    qsizetype micFed = 0;
    qsizetype mostHeld = 0;
    for (int i = 0; i < 30 * 50; ++i) {
        clock.advance(std::chrono::milliseconds(20));
        mixer.writeMicSamples(constant(320, 0.3f));
        mixer.writeMeetingSamples(constant(300, 0.2f));
        micFed += 320;
        mostHeld = std::max(mostHeld, mixer.pendingMicFrames());
        ASSERT_EQ(qsizetype(mixer.totalFramesWritten()) + mixer.pendingMicFrames(), micFed) << i;
        ASSERT_EQ(mixer.pendingMeetingFrames(), 0) << i;
    }
    EXPECT_GT(mostHeld, 15000) << "the microphone does wait for the slower stream";
    EXPECT_LE(mostHeld, kStreamSampleRate + 320);
    const auto wav = readWav(*mixer.stop());
    ASSERT_TRUE(wav);
    EXPECT_EQ(qsizetype(wav->samples.size()), micFed);
}
