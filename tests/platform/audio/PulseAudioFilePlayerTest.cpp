/*
 * Plays a generated 30-second Opus recording through a sound server and judges the player by what
 * is heard on the test speaker's monitor, not only by what it reports. The recording holds bursts
 * of different pitch, so the pitch heard tells which part of the file was played. Each playback
 * test notes the recorder's sample count as a mark before it acts, then polls until the samples
 * after that mark show the expected tone or silence. The last test needs no sound: it checks the
 * error texts for files that cannot be opened.
 */
#include "PulseAudioFilePlayer.h"

#include <cmath>
#include <memory>

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "AudioTestSupport.h"
#include "OpusFixture.h"
#include "Wait.h"
#include "base/Clock.h"
#include "meetingaudio/MeetingPlayer.h"

using namespace Qt::StringLiterals;

namespace
{

using testsupport::ToneBurst;

constexpr int kRecordRate = 16000;

// Records the test speaker's monitor (what the player sounds) as 16 kHz mono, through parec.
class MonitorRecorder
{
public:
    bool start()
    {
        m_process.start(u"parec"_s,
            { u"--device="_s + QString::fromLatin1(testsupport::SoundServer::kSpeaker) + u".monitor"_s,
                u"--format=float32le"_s, u"--rate=16000"_s, u"--channels=1"_s, u"--raw"_s, u"--latency-msec=20"_s });
        // The bytes arrive through this signal, so the recording grows only while events are
        // processed; a loop that merely polled size() would never see it change.
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput,
            [this] { m_bytes.append(m_process.readAllStandardOutput()); });
        // Running once the server sends it audio (the monitor of an idle null sink sends silence).
        return m_process.waitForStarted() && testsupport::waitUntil([this] { return size() > kRecordRate / 5; });
    }
    ~MonitorRecorder()
    {
        // Killing and then waiting here, while both members still exist, keeps the read handler
        // from appending to a destroyed m_bytes.
        m_process.kill();
        m_process.waitForFinished();
    }
    // A read may end in the middle of a float. The division leaves such a partial sample out until
    // its remaining bytes arrive.
    qsizetype size() const { return m_bytes.size() / qsizetype(sizeof(float)); }
    QList<float> samplesFrom(qsizetype first) const
    {
        QList<float> out;
        for (qsizetype i = first; i < size(); ++i) {
            float v = 0;
            std::memcpy(&v, m_bytes.constData() + i * qsizetype(sizeof(float)), sizeof(float));
            out.append(v);
        }
        return out;
    }
    /// Waits until `seconds` more have been recorded after sample `mark`.
    bool waitFor(qsizetype mark, double seconds)
    {
        // The count is relative to the mark: 0.8 s means 12800 samples beyond it.
        return testsupport::waitUntil([&] { return size() - mark >= qsizetype(seconds * kRecordRate); });
    }

private:
    QProcess m_process;
    QByteArray m_bytes;
};

float peak(const QList<float>& samples)
{
    float p = 0;
    for (float s : samples)
        p = std::max(p, std::abs(s));
    return p;
}

// The recording is written once and shared by the suite, while the recorder belongs to the fixture
// object, so every test starts with an empty capture.
class PulseAudioFilePlayerTest : public SoundServerTest
{
protected:
    static void SetUpTestSuite()
    {
        s_folder = new QTemporaryDir;
        // 1-6 s: 500 Hz, 12-12.5 s: 1000 Hz, 29-29.5 s: 1500 Hz.
        const std::vector<ToneBurst> bursts { { 1.0, 5.0, 500 }, { 12.0, 0.5, 1000 }, { 29.0, 0.5, 1500 } };
        ASSERT_TRUE(testsupport::writeOpusFile(recording(), testsupport::burstSignal(30, bursts), 1));
    }
    static void TearDownTestSuite()
    {
        delete s_folder;
        s_folder = nullptr;
        SoundServerTest::TearDownTestSuite();
    }
    void SetUp() override
    {
        useServer(Server::PulseAudio);
        // The recorder starts after the server is chosen and before the test body, so a mark taken
        // there precedes any playback.
        ASSERT_TRUE(m_recorder.start());
    }
    static QString recording() { return QDir(s_folder->path()).filePath(u"recording.opus"_s); }

    // Waits until a tone has been recorded after `mark` and then `silence` seconds without it.
    ToneMeasure waitForToneThenSilence(qsizetype mark, double silence)
    {
        ToneMeasure tone;
        testsupport::waitUntil([&] {
            // Positions in the measure count from the mark, hence the subtraction of both below.
            // On a timeout the latest measure is returned, so callers must check that first is not
            // negative.
            tone = measureTone(m_recorder.samplesFrom(mark));
            return tone.first >= 0 && m_recorder.size() - mark - tone.last > qsizetype(silence * kRecordRate);
        });
        return tone;
    }

    MonitorRecorder m_recorder;
    static QTemporaryDir* s_folder;
};

QTemporaryDir* PulseAudioFilePlayerTest::s_folder = nullptr;

TEST_F(PulseAudioFilePlayerTest, PlayFromSoundsTheBurstAtThatTime)
{
    PulseAudioFilePlayer player;
    const qsizetype mark = m_recorder.size();
    ASSERT_TRUE(player.play(recording()));
    // The file opens with a second of silence, so a prompt seek lands before the 500 Hz burst
    // could sound.
    ASSERT_TRUE(player.seek(12));
    const ToneMeasure tone = waitForToneThenSilence(mark, 0.3);
    ASSERT_GE(tone.first, 0);
    // The first sound is the 12 s burst (1000 Hz, not the 500 Hz one the file starts with), and at most 100 ms
    // of its half second is missing: playback began within 100 ms of 12 s.
    EXPECT_NEAR(tone.crossingsPerSecond(kRecordRate), 2000, 100);
    const double heard = double(tone.last - tone.first) / kRecordRate;
    EXPECT_GE(heard, 0.4);
    EXPECT_LE(heard, 0.6);
    const auto position = player.currentTime();
    ASSERT_TRUE(position);
    // The wait ended only after 0.3 s of silence behind the burst, which itself ends at 12.5 s.
    EXPECT_GT(*position, 12.5);
    EXPECT_EQ(player.totalTime(), 30.0);
}

TEST_F(PulseAudioFilePlayerTest, PauseSilencesAndKeepsThePosition)
{
    PulseAudioFilePlayer player;
    qsizetype mark = m_recorder.size();
    ASSERT_TRUE(player.play(recording()));
    ASSERT_TRUE(player.seek(1.0));
    ASSERT_TRUE(testsupport::waitUntil([&] {
        const ToneMeasure tone = measureTone(m_recorder.samplesFrom(mark));
        // Half a second (8000 samples) has passed since the tone began at 1 s, so the position
        // should be near 1.5 s; the lower bound below leaves some slack.
        return tone.first >= 0 && m_recorder.size() - tone.first - mark > kRecordRate / 2;
    }));
    player.pause();
    const double pausedAt = player.currentTime().value_or(-1);
    EXPECT_GT(pausedAt, 1.3);
    // The pause must fall inside the 1-6 s burst, or there would be no tone left to hear after
    // resuming.
    EXPECT_LT(pausedAt, 6.0);

    mark = m_recorder.size();
    ASSERT_TRUE(m_recorder.waitFor(mark, 0.8));
    // What the server had buffered may still sound just after the pause; then nothing.
    const QList<float> after = m_recorder.samplesFrom(mark);
    // At least 12800 samples were recorded, so only the last 6400 (0.4 s) are checked and the
    // server's leftover has the first half to fade.
    EXPECT_LT(peak(after.mid(after.size() - kRecordRate * 4 / 10)), 0.01f);
    EXPECT_NEAR(player.currentTime().value_or(-1), pausedAt, 0.02);

    // Resumed, the tone goes on.
    player.resume();
    mark = m_recorder.size();
    ToneMeasure resumed;
    ASSERT_TRUE(testsupport::waitUntil([&] {
        resumed = measureTone(m_recorder.samplesFrom(mark));
        return resumed.first >= 0 && resumed.last - resumed.first > kRecordRate * 3 / 10;
    }));
    // A sine crosses zero twice a cycle, so 500 Hz gives 1000 crossings a second.
    EXPECT_NEAR(resumed.crossingsPerSecond(kRecordRate), 1000, 100);
}

TEST_F(PulseAudioFilePlayerTest, TheEndReportsStoppedAndKeepsThePosition)
{
    MeetingPlayer player(std::make_unique<PulseAudioFilePlayer>(), Clock::system());
    const qsizetype mark = m_recorder.size();
    // From 29 s the file has a half-second 1500 Hz burst and half a second of silence left, so
    // playback soon ends by itself.
    player.playFrom(recording(), 29);
    ASSERT_TRUE(player.isPlaying());
    ASSERT_TRUE(testsupport::waitUntil([&] { return !player.isPlaying(); }));
    EXPECT_FALSE(player.isPaused());
    EXPECT_GT(player.currentTime(), 29.4);
    EXPECT_LE(player.currentTime(), 30.0);
    EXPECT_EQ(player.totalTime(), 30.0);
    EXPECT_EQ(player.segmentEndTime(), std::nullopt);
    const ToneMeasure tone = measureTone(m_recorder.samplesFrom(mark));
    EXPECT_NEAR(tone.crossingsPerSecond(kRecordRate), 3000, 150);
}

TEST_F(PulseAudioFilePlayerTest, RefusesAFileItCannotReadWithTheDecodersReason)
{
    PulseAudioFilePlayer player;
    auto missing = player.play(QDir(s_folder->path()).filePath(u"missing.opus"_s));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), u"Cannot open missing.opus: No such file or directory"_s);

    QFile text(QDir(s_folder->path()).filePath(u"notes.opus"_s));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write(QByteArray(2048, 'n'));
    text.close();
    auto notOpus = player.play(text.fileName());
    ASSERT_FALSE(notOpus);
    EXPECT_EQ(notOpus.error(), u"Cannot open notes.opus: it is not an Ogg Opus file"_s);
    // A refused file leaves nothing loaded: there is no position, and seeking fails too.
    EXPECT_EQ(player.currentTime(), std::nullopt);
    EXPECT_FALSE(player.seek(3));
}

} // namespace
