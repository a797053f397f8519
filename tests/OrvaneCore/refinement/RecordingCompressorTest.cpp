/*
 * Runs RecordingCompressor on real WAV files in a temporary folder and judges the outcome from
 * outside: by decoding the Opus files, listing the folder and reading the captured log.
 * Synthesised speech goes through WAVFileWriter into the folder. Then compress() converts the
 * whole folder in the background, or a test calls compressFile() directly when it needs the
 * returned error or the exact moment of the work. The failure tests share one rule: the WAV stays
 * untouched unless a complete Opus file has taken its place.
 */
#include "refinement/RecordingCompressor.h"

#include <memory>
#include <vector>

#include <sys/inotify.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <opus/opusfile.h>

#include <QDir>
#include <QFile>
#include <QFutureWatcher>
#include <QSignalSpy>
#include <QTemporaryDir>

#include "FileSizeLimit.h"
#include "LogCapture.h"
#include "Require.h"
#include "SpeechSynth.h"
#include "base/UniqueFd.h"
#include "recording/WAVFileWriter.h"
#include "refinement/RefinementProgress.h"

namespace
{

// Real speech, made once: a few seconds of it, so each file holds many Opus frames and a partial last page.
const std::vector<float>& speech()
{
    // The function-local static delays the synthesis to the first call, which SetUp() makes only
    // after it has seen that espeak is available.
    static const std::vector<float> samples = testspeech::synthesize(
        { testspeech::Voice::Engine::Espeak, "en-us", 160, 50 }, "the quarterly numbers are ready for review");
    return samples;
}

struct Decoded
{
    bool opened = false;
    qint64 total = -1; ///< from the stream's last granule position, at 48 kHz
    qint64 decoded = 0; ///< samples per channel the full decode gave, at 48 kHz
    int channels = 0;
    // The rate noted in the stream's header, which is that of the material before encoding.
    // Decoding gives 48 kHz whatever it says.
    quint32 inputRate = 0;
};

Decoded decode(const QString& path)
{
    Decoded result;
    int error = 0;
    std::unique_ptr<OggOpusFile, decltype(&op_free)> file(
        op_open_file(QFile::encodeName(path).constData(), &error), &op_free);
    // When the file cannot be opened, the other fields keep their defaults, so callers must look
    // at opened first.
    if (!file)
        return result;
    result.opened = true;
    result.total = op_pcm_total(file.get(), -1);
    result.channels = op_channel_count(file.get(), -1);
    result.inputRate = op_head(file.get(), -1)->input_sample_rate;
    // 5760 samples are 120 ms at 48 kHz, the longest Opus packet, and the factor leaves room for
    // two channels, so any packet of a mono or stereo stream fits.
    std::vector<float> buffer(5760 * 2);
    // The read returns samples per channel, zero at the end and a negative value on an error. Both
    // end the loop, so a damaged stream shows as a decoded count that falls short of the total.
    for (int read; (read = op_read_float(file.get(), buffer.data(), int(buffer.size()), nullptr)) > 0;)
        result.decoded += read;
    return result;
}

class RecordingCompressorTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ORVANE_REQUIRE(
            testspeech::espeakAvailable() && !speech().empty(), "espeak-ng and sox (scripts/setup installs them)");
        ASSERT_TRUE(m_dir.isValid());
    }

    QString path(const QString& name) const { return m_dir.filePath(name); }

    // Written by the recorders' own writer: 16 kHz mono 16-bit PCM.
    void writeWav(const QString& name, size_t frames)
    {
        // An ASSERT here leaves only this helper: the test is marked as failed, but its body goes
        // on.
        auto writer = WAVFileWriter::create(path(name));
        ASSERT_TRUE(writer.hasValue());
        std::vector<float> samples;
        // The speech is repeated until it is long enough and then cut to the exact count. Zero
        // frames skip the loop and give a WAV without audio. The loop ends only if speech() is not
        // empty, which SetUp() requires.
        while (samples.size() < frames)
            samples.insert(samples.end(), speech().begin(), speech().end());
        samples.resize(frames);
        ASSERT_TRUE(writer.value().append(samples).hasValue());
        writer.value().close();
    }

    void writeFile(const QString& name, const QByteArray& bytes)
    {
        QFile file(path(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }

    QByteArray readFile(const QString& name)
    {
        QFile file(path(name));
        // A file that cannot be opened reads as empty, so compare with non-empty bytes when its
        // presence matters.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    /// Every entry of the folder, hidden ones included, so a left-over temporary file shows.
    QStringList entries() const
    {
        return QDir(m_dir.path()).entryList(QDir::Files | QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }

    void compress()
    {
        QFutureWatcher<void> watcher;
        // The spy is connected before the future is set, so a conversion that finishes at once
        // cannot slip past it.
        QSignalSpy finished(&watcher, &QFutureWatcher<void>::finished);
        watcher.setFuture(RecordingCompressor::convertWAVsToOpus(m_dir.path()));
        // The state moves before any file is looked at.
        EXPECT_EQ(m_progress.state(), RefinementProgress::State::compressingAudio());
        // The wait sees only signals that arrive while it runs, so a future that is already done
        // has to be accepted first.
        ASSERT_TRUE(watcher.isFinished() || finished.wait(30000));
        EXPECT_EQ(m_progress.state(), RefinementProgress::State::compressingAudio());
    }

    void expectOpusOfLength(const QString& name, qint64 frames)
    {
        const Decoded decoded = decode(path(name));
        ASSERT_TRUE(decoded.opened) << name.toStdString();
        EXPECT_EQ(decoded.channels, 1);
        EXPECT_EQ(decoded.inputRate, 16000u);
        // 16 kHz input decodes at 48 kHz, hence three samples for each one: 5000 frames must give
        // 15000. Exact equality shows that neither the encoder's lead-in nor the padding of the
        // last frame is left in the length.
        EXPECT_EQ(decoded.total, frames * 3) << name.toStdString();
        EXPECT_EQ(decoded.decoded, frames * 3) << name.toStdString();
    }

    QTemporaryDir m_dir;
    RefinementProgress m_progress;
    // The conversion is given only a folder path, so it reaches m_progress through this installer.
    // It is declared after m_progress, which makes it go away first.
    RefinementProgress::Installer m_installed { m_progress };
    LogCapture m_log { { QStringLiteral("orvane.Refiner") } };
};

TEST_F(RecordingCompressorTest, EachRecordingBecomesAnOpusFileOfTheSameLengthAndItsWavGoes)
{
    // None of the three lengths is a multiple of 320 samples, 20 ms at 16 kHz, so each recording
    // ends inside a frame and the end must be trimmed: 48123 frames have to come back as 144369.
    writeWav(QStringLiteral("recording.wav"), 48000 + 123);
    writeWav(QStringLiteral("local.wav"), 16000 * 4 + 7);
    writeWav(QStringLiteral("remote.wav"), 5000);

    compress();

    EXPECT_EQ(entries(),
        QStringList({ QStringLiteral("local.opus"), QStringLiteral("recording.opus"), QStringLiteral("remote.opus") }));
    expectOpusOfLength(QStringLiteral("recording.opus"), 48000 + 123);
    expectOpusOfLength(QStringLiteral("local.opus"), 16000 * 4 + 7);
    expectOpusOfLength(QStringLiteral("remote.opus"), 5000);
    // The log order is recording, local, remote, which differs from the sorted folder listing
    // above and so pins the order of conversion.
    EXPECT_EQ(m_log.matching(QStringLiteral("[OPUS]")),
        QStringList({ QStringLiteral("[OPUS] Converted recording.wav → recording.opus"),
            QStringLiteral("[OPUS] Converted local.wav → local.opus"),
            QStringLiteral("[OPUS] Converted remote.wav → remote.opus") }));
}

// The folder's own record, in order: the Opus file takes its name, and only then does the WAV go.
TEST_F(RecordingCompressorTest, TheOpusFileTakesItsNameBeforeTheWavGoes)
{
    writeWav(QStringLiteral("local.wav"), 16000 * 2);
    // The watch begins after the WAV is written, so only the conversion's events are recorded.
    // Non-blocking mode lets the read loop below end once the queue is empty.
    const UniqueFd watch(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    ASSERT_TRUE(watch);
    ASSERT_GE(inotify_add_watch(watch.get(), QFile::encodeName(m_dir.path()).constData(), IN_MOVED_TO | IN_DELETE), 0);
    ASSERT_TRUE(
        RecordingCompressor::compressFile(path(QStringLiteral("local.wav")), path(QStringLiteral("local.opus"))));

    QStringList events;
    // The events are read in place as inotify_event, so the buffer needs that type's alignment.
    alignas(inotify_event) char buffer[4096];
    for (ssize_t n; (n = ::read(watch.get(), buffer, sizeof buffer)) > 0;) {
        for (const char* at = buffer; at < buffer + n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(at);
            events.append(
                QLatin1String(event->mask & IN_MOVED_TO ? "named " : "gone ") + QString::fromUtf8(event->name));
            // Records vary in size: len counts the bytes of the name that follows the fixed part,
            // padding included.
            at += sizeof(inotify_event) + event->len;
        }
    }
    EXPECT_EQ(events, QStringList({ QStringLiteral("named local.opus"), QStringLiteral("gone local.wav") }));
    expectOpusOfLength(QStringLiteral("local.opus"), 16000 * 2);
}

TEST_F(RecordingCompressorTest, MissingRecordingsAreSkippedWithoutALogLine)
{
    writeWav(QStringLiteral("recording.wav"), 20000);

    compress();

    EXPECT_EQ(entries(), QStringList({ QStringLiteral("recording.opus") }));
    expectOpusOfLength(QStringLiteral("recording.opus"), 20000);
    EXPECT_EQ(m_log.matching(QStringLiteral("[OPUS]")),
        QStringList({ QStringLiteral("[OPUS] Converted recording.wav → recording.opus") }));
}

TEST_F(RecordingCompressorTest, AFolderWithoutRecordingsStillShowsCompression)
{
    // The state checks inside compress() are the point here, as there is nothing to convert.
    compress();

    EXPECT_TRUE(entries().isEmpty());
    EXPECT_TRUE(m_log.matching(QStringLiteral("[OPUS]")).isEmpty());
}

TEST_F(RecordingCompressorTest, AnUnreadableWavIsKeptAndTheNextOneIsStillConverted)
{
    // The bytes start like a WAV file but hold no valid one, so opening the recording as audio has
    // to fail.
    const QByteArray garbage("RIFF this is no audio file at all");
    writeFile(QStringLiteral("local.wav"), garbage);
    writeWav(QStringLiteral("remote.wav"), 30000);

    compress();

    EXPECT_EQ(entries(), QStringList({ QStringLiteral("local.wav"), QStringLiteral("remote.opus") }));
    EXPECT_EQ(readFile(QStringLiteral("local.wav")), garbage);
    expectOpusOfLength(QStringLiteral("remote.opus"), 30000);
    const QStringList failed = m_log.matching(QStringLiteral("[OPUS] Failed to convert"));
    ASSERT_EQ(failed.size(), 1);
    EXPECT_TRUE(failed.first().startsWith(QStringLiteral("[OPUS] Failed to convert local.wav: ")))
        << failed.first().toStdString();
    // Something must follow the prefix: the log line has to carry a reason.
    EXPECT_GT(failed.first().size(), QStringLiteral("[OPUS] Failed to convert local.wav: ").size());
}

// The encoder library cannot always finish a stream that was given no audio (it may abort the process), and a
// recording stopped at once holds none: such a recording is kept as it is. Many files, since the library fails
// only now and then.
TEST_F(RecordingCompressorTest, AnEmptyRecordingIsKeptAsItIs)
{
    constexpr int kFiles = 10;
    for (int i = 0; i < kFiles; ++i) {
        const QString wav = QStringLiteral("empty%1.wav").arg(i);
        writeWav(wav, 0);
        const auto done = RecordingCompressor::compressFile(path(wav), path(QStringLiteral("empty%1.opus").arg(i)));
        ASSERT_FALSE(done.hasValue());
        EXPECT_EQ(done.error(), QStringLiteral("the recording holds no audio"));
    }
    EXPECT_EQ(entries().size(), kFiles); // the WAV files, and nothing else
}

TEST_F(RecordingCompressorTest, AnOlderOpusFileIsNeverReplacedNorDeleted)
{
    writeWav(QStringLiteral("local.wav"), 16000);
    const QByteArray older("an older compressed recording");
    writeFile(QStringLiteral("local.opus"), older);

    compress();

    EXPECT_EQ(entries(), QStringList({ QStringLiteral("local.opus"), QStringLiteral("local.wav") }));
    EXPECT_EQ(readFile(QStringLiteral("local.opus")), older);
    // 16000 samples of two bytes make 32000 bytes of audio, and the header for that size must
    // still stand in the first 44 bytes of the WAV.
    auto reread = WAVFileWriter::header(16000 * 2);
    EXPECT_EQ(readFile(QStringLiteral("local.wav")).left(44), reread);
    const QStringList failed = m_log.matching(QStringLiteral("[OPUS] Failed to convert local.wav: "));
    EXPECT_EQ(failed.size(), 1);
    EXPECT_TRUE(m_log.matching(QStringLiteral("[OPUS] Converted")).isEmpty());
}

TEST_F(RecordingCompressorTest, AWriteFailureWhileEncodingKeepsTheWavAndLeavesNoOpusFile)
{
    writeWav(QStringLiteral("local.wav"), 16000 * 6);
    const QByteArray wav = readFile(QStringLiteral("local.wav"));

    // Files of this process cannot grow past a few kilobytes.
    const auto done = [&] {
        // The limit lives only as long as the lambda. The WAV of about 192 kB is written before
        // it, and the checks afterwards run without it.
        const testsupport::FileSizeLimit full(4096);
        EXPECT_TRUE(full.active());
        return RecordingCompressor::compressFile(path(QStringLiteral("local.wav")), path(QStringLiteral("local.opus")));
    }();

    ASSERT_FALSE(done.hasValue());
    EXPECT_FALSE(done.error().isEmpty());
    // The listing includes hidden files, so this also shows that no partly written temporary file
    // stays behind.
    EXPECT_EQ(entries(), QStringList({ QStringLiteral("local.wav") }));
    EXPECT_EQ(readFile(QStringLiteral("local.wav")), wav);
}

TEST_F(RecordingCompressorTest, AnUnwritableFolderKeepsTheWav)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "the superuser writes to any folder; the full-disk test covers a failed write";
    writeWav(QStringLiteral("remote.wav"), 16000);
    // Without write permission the folder can still be listed and its files read, but no entry can
    // be created, renamed or deleted.
    ASSERT_TRUE(QFile::setPermissions(m_dir.path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner));

    compress();

    // Write permission comes back before the checks, since QTemporaryDir could not remove the
    // folder's contents otherwise.
    QFile::setPermissions(m_dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    EXPECT_EQ(entries(), QStringList({ QStringLiteral("remote.wav") }));
    EXPECT_EQ(m_log.matching(QStringLiteral("[OPUS] Failed to convert remote.wav: ")).size(), 1);
}

} // namespace
