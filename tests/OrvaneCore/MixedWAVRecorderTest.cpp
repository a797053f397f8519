/*
 * Tests the recorder by writing real WAV files and reading them back. A recording runs from start
 * through sample writes to stop, which returns the path; the mixer form pairs microphone and
 * meeting samples by position and sums them. The tests cover the header bytes, clipping, late or
 * missing streams, calls out of order, equal file names and a child process killed while
 * recording.
 */
#include <vector>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include "Clock.h"
#include "MixedWAVRecorder.h"
#include "WAVFileWriter.h"
#include "WavFile.h"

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

} // namespace

TEST(MixedWAVRecorder, WritesTheStandardHeaderIntoTheRecordingsFolder)
{
    ManualClock clock(localTime(23, 41, 15));
    MixedWAVRecorder recorder(QStringLiteral("local"), false, clock);
    ASSERT_TRUE(recorder.start());
    // One second at 16000 Hz: 16000 samples of 2 bytes give the 32000 data bytes expected in the
    // header.
    recorder.writeSamples(constant(16000, 0.5f));
    const auto url = recorder.stop();
    ASSERT_TRUE(url);
    EXPECT_EQ(QFileInfo(*url).fileName(), u"local_2026-12-13_23-41-15.wav");
    EXPECT_EQ(QFileInfo(*url).absolutePath(),
        QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + u"/Orvane/Recordings");
    EXPECT_EQ(QFileInfo(*url).absolutePath(), MixedWAVRecorder::recordingsDirectory());
    // In Qt's permission flags 0x0070 is the group and 0x0007 everyone else, so the mask must come
    // out empty.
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
    MixedWAVRecorder recorder(QStringLiteral("remote"), false);
    ASSERT_TRUE(recorder.start());
    // Samples beyond full scale are held at plus or minus 1. 0.5 times 32767 is 16383.5, which is
    // stored as 16384, and not-a-number becomes silence.
    const std::vector<float> samples { 1.5f, -2.0f, 1.0f, -1.0f, 0.5f, std::nanf("") };
    recorder.writeSamples(samples);
    const auto wav = readWav(*recorder.stop());
    ASSERT_TRUE(wav);
    ASSERT_EQ(wav->samples.size(), 6u);
    EXPECT_EQ(wav->samples, (std::vector<float> { 1.0f, -1.0f, 1.0f, -1.0f, 16384.0f / 32767.0f, 0.0f }));
}

// One mixer case: what each stream delivers, which samples must reach the file while recording,
// and which must wait until stop. Here a place is written early once both streams have a sample
// for it.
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
    MixedWAVRecorder mixer(QStringLiteral("meeting"), true);
    ASSERT_TRUE(mixer.start());
    mixer.writeMicSamples(c.mic);
    mixer.writeMeetingSamples(c.meeting);
    // In the MicAheadWaits case 0.6 + 0.6 = 1.2 is clamped to 1.0 and written, while the second
    // microphone sample waits for a partner: one frame so far.
    EXPECT_EQ(mixer.totalFramesWritten(), c.writtenWhileRecording.size());
    mixer.shutdown();
    // After shutdown this write must be ignored, or its samples would show up in the file. Stop
    // still writes the samples that were waiting, without a partner.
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

// A microphone-only recording goes to disk as it comes, not into memory until stop; a meeting stream that then
// turns up late stays aligned sample for sample.
TEST(MixedWAVRecorder, MixerStreamsALoneStreamToDisk)
{
    MixedWAVRecorder mixer(QStringLiteral("meeting"), true);
    ASSERT_TRUE(mixer.start());
    const qsizetype second = 16000;
    for (int i = 0; i < 20; ++i)
        mixer.writeMicSamples(constant(size_t(second), 0.25f));
    EXPECT_LE(mixer.pendingMicFrames(), MixedWAVRecorder::kMaxMixerLagFrames);
    EXPECT_GE(qsizetype(mixer.totalFramesWritten()), 20 * second - MixedWAVRecorder::kMaxMixerLagFrames);

    const qsizetype written = mixer.totalFramesWritten();
    const qsizetype pending = mixer.pendingMicFrames();
    // The meeting stream's first `written` samples belong to places already written: they are dropped.
    mixer.writeMeetingSamples(constant(size_t(written + pending + 100), 0.5f));
    // After the dropped part, `pending` samples meet the waiting microphone samples, and the last
    // 100 have no partner yet.
    EXPECT_EQ(qsizetype(mixer.totalFramesWritten()), 20 * second);
    EXPECT_EQ(mixer.pendingMeetingFrames(), 100);
    const auto wav = readWav(*mixer.stop());
    ASSERT_TRUE(wav);
    ASSERT_EQ(qsizetype(wav->samples.size()), 20 * second + 100);
    // The place before `written` went out with the microphone alone, 0.25. From there on both add
    // up to 0.75, and the tail is the meeting alone at 0.5.
    EXPECT_NEAR(wav->samples[size_t(written - 1)], 0.25f, 1e-4);
    EXPECT_NEAR(wav->samples[size_t(written)], 0.75f, 1e-4);
    EXPECT_NEAR(wav->samples.back(), 0.5f, 1e-4);
}

TEST(MixedWAVRecorder, LifecycleEdges)
{
    MixedWAVRecorder recorder(QStringLiteral("local"), false);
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
    // 9600 interleaved floats are 4800 stereo frames, 0.1 s at 48000 Hz, which makes 1600 samples
    // at 16000 Hz.
    recorder.write(AudioBuffer({ 48000, 2 }, QList<float>(9600, 0.2f)));
    const auto converted = readWav(*recorder.stop());
    ASSERT_TRUE(converted);
    EXPECT_EQ(converted->samples.size(), 1600u) << "write() converts and is not refused after shutdown";
}

TEST(MixedWAVRecorder, SameSecondNeverOverwrites)
{
    ManualClock clock(localTime(9, 0, 0));
    MixedWAVRecorder first(QStringLiteral("local"), false, clock);
    // Both recorders share one standing clock, so they ask for the same name; the second one must
    // get the suffix while the first is still recording.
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
    // A plain file takes the name of the folder. Opening it fails if that folder already exists,
    // so the test needs a data location where nothing was recorded before.
    QFile blocker(data + u"/Orvane");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    MixedWAVRecorder recorder(QStringLiteral("local"), false);
    EXPECT_FALSE(recorder.start());
    EXPECT_FALSE(recorder.stop());
}

// A recording process killed without warning leaves a WAV that opens and holds everything it wrote.
TEST(MixedWAVRecorder, SurvivesSigkill)
{
    QProcess child;
    child.start(QStringLiteral(WAV_RECORDER_CHILD), { QStringLiteral("3") });
    ASSERT_TRUE(child.waitForStarted());
    QByteArray line;
    // The path can arrive in pieces. The child prints it after its last write, so a full line also
    // means that the samples have been handed over.
    while (!line.endsWith('\n') && child.waitForReadyRead(10000))
        line += child.readAll();
    const QString path = QString::fromUtf8(line.trimmed());
    ASSERT_FALSE(path.isEmpty());
    child.kill(); // SIGKILL
    ASSERT_TRUE(child.waitForFinished());
    EXPECT_EQ(child.exitStatus(), QProcess::CrashExit);

    const auto wav = readWav(path);
    ASSERT_TRUE(wav) << qPrintable(path);
    // Stop never ran in the child, so the sizes in the header must have been kept up to date
    // during the recording.
    EXPECT_EQ(wav->riffSize, 36 + wav->dataSize);
    // The child writes 50 blocks of 320 samples for each second: 3 x 16000 = 48000, the count soxi
    // prints below.
    EXPECT_EQ(wav->samples.size(), 3u * 16000);
    EXPECT_NEAR(wav->samples.back(), 0.3f, 1e-4);

    // An independent reader agrees, where it is installed.
    if (!QStandardPaths::findExecutable(QStringLiteral("soxi")).isEmpty()) {
        QProcess soxi;
        soxi.start(QStringLiteral("soxi"), { QStringLiteral("-s"), path });
        ASSERT_TRUE(soxi.waitForFinished());
        EXPECT_EQ(soxi.readAllStandardOutput().trimmed(), "48000");
    }
}
