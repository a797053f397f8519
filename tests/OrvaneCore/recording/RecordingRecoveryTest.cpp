#include "recording/RecordingRecovery.h"

#include <vector>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "HostileFile.h"
#include "KilledRecording.h"
#include "Wait.h"
#include "WavFile.h"
#include "meetingaudio/OpusFileReader.h"
#include "meetings/MeetingStoreFixture.h"
#include "recording/MixedWAVRecorder.h"
#include "recording/WAVFileWriter.h"
#include "refinement/RecordingCompressor.h"

using testsupport::readWav;
using testsupport::recordUntilKilled;
using testsupport::waitUntil;
using namespace std::chrono_literals;

namespace
{

// The real meeting store in the test's own home, and its recordings folder.
class RecordingRecoveryTest : public MeetingStoreTest
{
protected:
    void SetUp() override
    {
        MeetingStoreTest::SetUp();
        ASSERT_TRUE(QDir().mkpath(recordings.path()));
    }

    /// A WAV file of the recorder's format holding `seconds` of a constant level, named `name` in `folder`.
    static QString writeWav(const QDir& folder, const QString& name, double seconds)
    {
        auto writer = WAVFileWriter::create(folder.filePath(name));
        EXPECT_TRUE(writer);
        if (!writer)
            return {};
        EXPECT_TRUE(writer->append(std::vector<float>(size_t(seconds * 16000), 0.25f)));
        writer->close();
        return folder.filePath(name);
    }

    static QStringList files(const QDir& folder) { return folder.entryList(QDir::Files, QDir::Name); }

    QStringList transcriptTexts(const SavedMeeting& meeting) const
    {
        QStringList texts;
        for (const TranscriptEntry& entry : store->loadTranscript(meeting).value_or(QList<TranscriptEntry> {}))
            texts.append(entry.speaker + u": " + entry.text);
        return texts;
    }

    QDir recordings { MixedWAVRecorder::recordingsDirectory() };
};

struct KilledCase
{
    const char* mode;
    QStringList recordings; // in the meeting folder
};

class KilledRecordingTest : public RecordingRecoveryTest, public testing::WithParamInterface<KilledCase>
{ };

class HostileJournal : public RecordingRecoveryTest, public testing::WithParamInterface<testsupport::HostileFile>
{ };

} // namespace

// A recording killed while it writes becomes one meeting, named as recovered, with all its audio (every header
// covering its data) and every segment its journal held; nothing of it stays in the recordings folder.
TEST_P(KilledRecordingTest, BecomesAListedMeetingWithItsAudioAndTranscript)
{
    const testsupport::KilledRecording killed = recordUntilKilled(3, QString::fromLatin1(GetParam().mode));
    ASSERT_FALSE(killed.journal.isEmpty());
    ASSERT_EQ(killed.segments, 3);

    const QList<RecordingRecovery::Orphan> orphans = RecordingRecovery::findOrphans(recordings.path());
    ASSERT_EQ(orphans.size(), 1);
    EXPECT_EQ(orphans.first().journal, std::optional(killed.journal));
    const auto recovered = RecordingRecovery::recover(orphans.first(), *store);
    ASSERT_TRUE(recovered) << qPrintable(recovered.error().message);
    ASSERT_TRUE(recovered->has_value());

    ASSERT_EQ(store->meetings().size(), 1);
    const SavedMeeting meeting = store->meetings().first();
    EXPECT_EQ(meeting, (*recovered)->meeting);
    EXPECT_TRUE(meeting.id.startsWith(QStringLiteral("Recovered recording "))) << qPrintable(meeting.id);
    const QDir folder(meeting.folderPath());
    QStringList expected = GetParam().recordings;
    expected << QStringLiteral("transcript.json") << QStringLiteral("transcript.txt")
             << QStringLiteral("word_timings.json");
    expected.sort();
    EXPECT_EQ(files(folder), expected);
    for (const QString& name : GetParam().recordings) {
        const auto wav = readWav(folder.filePath(name));
        ASSERT_TRUE(wav) << qPrintable(name);
        EXPECT_EQ(wav->dataSize, QFileInfo(folder.filePath(name)).size() - WAVFileWriter::kHeaderBytes)
            << qPrintable(name);
        // The mixer may still hold back what it waits to mix (see MixedWAVRecorder).
        const auto heldBack = name == u"recording.wav"
            ? (MixedWAVRecorder::kMaxMixerWait + MixedWAVRecorder::kMixerStallGrace).count() * 16
            : 0;
        EXPECT_GE(qint64(wav->samples.size()), killed.segments * 16000 - heldBack) << qPrintable(name);
    }

    const QStringList texts = transcriptTexts(meeting);
    ASSERT_GE(texts.size(), killed.segments);
    for (qsizetype i = 0; i < texts.size(); ++i)
        EXPECT_EQ(texts[i], QStringLiteral("Local-1: segment %1").arg(i));
    ASSERT_EQ((*recovered)->segments.size(), texts.size());
    EXPECT_TRUE((*recovered)->segments.last().isFinal);
    EXPECT_EQ(files(recordings), QStringList());
}

INSTANTIATE_TEST_SUITE_P(Streams, KilledRecordingTest,
    testing::Values(KilledCase { "mic", { QStringLiteral("local.wav"), QStringLiteral("recording.wav") } },
        KilledCase {
            "both", { QStringLiteral("local.wav"), QStringLiteral("recording.wav"), QStringLiteral("remote.wav") } }),
    [](const auto& info) { return std::string(info.param.mode); });

// A process killed between a block and its header update leaves the block past the data chunk: the header is made
// to cover every whole sample. A file that is not the recorder's own is left as it is.
TEST_F(RecordingRecoveryTest, RepairedHeaderCoversEveryWholeSample)
{
    const QString path = writeWav(recordings, QStringLiteral("local_2026-12-16_10-00-00.wav"), 0.1);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::Append));
    file.write(QByteArray(641, '\x10')); // 320 samples and half of one
    file.close();
    ASSERT_EQ(readWav(path)->samples.size(), 1600u);

    const auto frames = WAVFileWriter::repairHeader(path);
    ASSERT_TRUE(frames) << qPrintable(frames.error().message);
    EXPECT_EQ(*frames, 1920u);
    const auto wav = readWav(path);
    ASSERT_TRUE(wav);
    EXPECT_EQ(wav->samples.size(), 1920u);
    EXPECT_EQ(wav->riffSize, 36 + 3840u);

    const QString other = recordings.filePath(QStringLiteral("local_2026-12-16_10-00-01.wav"));
    QByteArray stereo = WAVFileWriter::header(4);
    stereo[22] = 2; // two channels
    ASSERT_TRUE(FileOps::createAtomically(other, stereo + QByteArray(8, '\0')));
    EXPECT_FALSE(WAVFileWriter::repairHeader(other));
    QFile otherFile(other);
    ASSERT_TRUE(otherFile.open(QIODevice::ReadOnly));
    EXPECT_EQ(otherFile.readAll(), stereo + QByteArray(8, '\0'));
}

// Without a journal, a recording's files are told by the time stamps in their names (opened one after another, they
// may straddle a second). A recording killed as it began, with nothing recorded, is removed; the sidecar a save left
// and a file of another kind stay.
TEST_F(RecordingRecoveryTest, FilesWithoutAJournalAreGroupedByTheirTimeStamps)
{
    writeWav(recordings, QStringLiteral("meeting_2026-12-16_10-00-00.wav"), 0.5);
    writeWav(recordings, QStringLiteral("local_2026-12-16_10-00-01.wav"), 0.5);
    writeWav(recordings, QStringLiteral("remote_2026-12-16_10-00-01.wav"), 0.5);
    writeWav(recordings, QStringLiteral("local_2026-12-16_10-30-00.wav"), 0.5);
    writeWav(recordings, QStringLiteral("meeting_2026-12-16_10-30-00.wav"), 0.5);
    const QString emptyWav = writeWav(recordings, QStringLiteral("local_2026-12-16_11-00-00.wav"), 0);
    const QString emptyJournalPath = TranscriptJournal::pathBeside(emptyWav);
    ASSERT_TRUE(TranscriptJournal::create(emptyJournalPath, { {}, emptyWav, {} }));
    ASSERT_TRUE(
        FileOps::createAtomically(recordings.filePath(QStringLiteral("meeting_2026-12-16_09-00-00.json")), "{}"));
    ASSERT_TRUE(FileOps::createAtomically(recordings.filePath(QStringLiteral("notes.txt")), "mine"));

    const QList<RecordingRecovery::Orphan> orphans = RecordingRecovery::findOrphans(recordings.path());
    ASSERT_EQ(orphans.size(), 3);
    EXPECT_EQ(orphans[0].journal, std::optional(emptyJournalPath));
    EXPECT_EQ(orphans[1].files.remote, recordings.filePath(QStringLiteral("remote_2026-12-16_10-00-01.wav")));
    EXPECT_EQ(orphans[2].files.mixed, recordings.filePath(QStringLiteral("meeting_2026-12-16_10-30-00.wav")));
    for (const RecordingRecovery::Orphan& orphan : orphans) {
        const auto recovered = RecordingRecovery::recover(orphan, *store);
        ASSERT_TRUE(recovered) << qPrintable(recovered.error().message);
        EXPECT_EQ(recovered->has_value(), !orphan.journal);
    }

    EXPECT_EQ(listedIds(),
        (QStringList { QStringLiteral("Recovered recording 2026-12-16 10-00"),
            QStringLiteral("Recovered recording 2026-12-16 10-30") }));
    QStringList first
        = files(QDir(store->rootFolder()).filePath(QStringLiteral("Recovered recording 2026-12-16 10-00")));
    EXPECT_EQ(first,
        (QStringList { QStringLiteral("local.wav"), QStringLiteral("recording.wav"), QStringLiteral("remote.wav") }));
    EXPECT_EQ(files(recordings),
        (QStringList { QStringLiteral("meeting_2026-12-16_09-00-00.json"), QStringLiteral("notes.txt") }));
}

// Nothing left by a recording and every meeting compressed: nothing to do.
TEST_F(RecordingRecoveryTest, NothingOrphanedIsFound)
{
    const QDir meeting(QDir(store->rootFolder()).filePath(QStringLiteral("2026-12-16_09-00-00")));
    ASSERT_TRUE(QDir().mkpath(meeting.path()));
    writeWav(meeting, QStringLiteral("recording.wav"), 0.5);
    ASSERT_TRUE(RecordingCompressor::compressFile(
        meeting.filePath(QStringLiteral("recording.wav")), meeting.filePath(QStringLiteral("recording.opus"))));
    ASSERT_TRUE(
        FileOps::createAtomically(recordings.filePath(QStringLiteral("meeting_2026-12-16_09-00-00.json")), "{}"));
    store->refresh();

    EXPECT_TRUE(RecordingRecovery::findOrphans(recordings.path()).isEmpty());
    EXPECT_TRUE(RecordingRecovery::uncompressedMeetings(*store).isEmpty());
}

// A meeting whose compression was cut short holds WAV files only: compressed in the background, busy meanwhile,
// then it plays. A meeting already compressed is not touched.
TEST_F(RecordingRecoveryTest, UncompressedMeetingIsCompressedAndThenPlays)
{
    const QString left = writeWav(recordings, QStringLiteral("meeting_2026-12-16_09-00-00.wav"), 1);
    const QString leftLocal = writeWav(recordings, QStringLiteral("local_2026-12-16_09-00-00.wav"), 1);
    const auto saved = store->saveMeeting(
        QStringLiteral("Cut short"), QUrl::fromLocalFile(left), QUrl::fromLocalFile(leftLocal), std::nullopt, {});
    ASSERT_TRUE(saved);
    const SavedMeeting meeting = saved->meeting;
    const QDir done(QDir(store->rootFolder()).filePath(QStringLiteral("Compressed")));
    ASSERT_TRUE(QDir().mkpath(done.path()));
    writeWav(done, QStringLiteral("recording.wav"), 0.5);
    ASSERT_TRUE(RecordingCompressor::compressFile(
        done.filePath(QStringLiteral("recording.wav")), done.filePath(QStringLiteral("recording.opus"))));
    store->refresh();
    ASSERT_EQ(store->meetings().size(), 2);

    const QList<SavedMeeting> uncompressed = RecordingRecovery::uncompressedMeetings(*store);
    ASSERT_EQ(uncompressed, QList { meeting });
    RecordingRecovery::compress(meeting, *store);
    EXPECT_TRUE(store->isBusy(meeting.folderURL));
    ASSERT_TRUE(waitUntil([&] { return !store->isBusy(meeting.folderURL); }, 60s));

    EXPECT_EQ(files(QDir(meeting.folderPath())),
        (QStringList { QStringLiteral("local.opus"), QStringLiteral("recording.opus") }));
    auto played = OpusFileReader::open(meeting.recordingURL().toLocalFile());
    ASSERT_TRUE(played) << qPrintable(played.error());
    EXPECT_EQ(played->totalFrames(), OpusFileReader::kSampleRate);
    EXPECT_TRUE(RecordingRecovery::uncompressedMeetings(*store).isEmpty());
    EXPECT_EQ(files(done), QStringList { QStringLiteral("recording.opus") });
}

// What another program can leave in a journal's name. A pipe, a link to a device or a huge file is refused at
// launch without waiting on it or reading it, said, and kept; the recording's audio is still recovered by its
// name. A link to a journal elsewhere is read, and only the link goes with the recovery.
TEST_P(HostileJournal, IsRefusedAndKeptWhileTheAudioIsRecovered)
{
    using testsupport::HostileFile;
    const HostileFile kind = GetParam();
    const QString wav = writeWav(recordings, QStringLiteral("local_2026-12-16_12-00-00.wav"), 0.5);
    const QString journal = TranscriptJournal::pathBeside(wav);
    QTemporaryDir elsewhere;
    ASSERT_TRUE(elsewhere.isValid());
    const QString outside = elsewhere.filePath(QStringLiteral("journal.jsonl"));
    ASSERT_TRUE(TranscriptJournal::create(outside, { {}, wav, {} }));
    QFile outsideFile(outside);
    ASSERT_TRUE(outsideFile.open(QIODevice::ReadOnly));
    const QByteArray outsideBytes = outsideFile.readAll();
    ASSERT_TRUE(testsupport::makeHostileFile(kind, journal, outside, TranscriptJournal::kMaxFileBytes + 1));

    QList<RecordingRecovery::Orphan> orphans;
    QStringList problems;
    ASSERT_TRUE(
        testsupport::finishesWithin([&] { orphans = RecordingRecovery::findOrphans(recordings.path(), &problems); },
            kind == HostileFile::Fifo ? journal : QString()))
        << "the launch waited on or kept reading the journal";

    ASSERT_EQ(orphans.size(), 1);
    EXPECT_EQ(orphans[0].files.local, std::optional(wav));
    if (kind == HostileFile::LinkOutside) {
        EXPECT_TRUE(problems.isEmpty()) << qPrintable(problems.join(u'\n'));
        EXPECT_EQ(orphans[0].journal, std::optional(journal));
    } else {
        ASSERT_EQ(problems.size(), 1);
        EXPECT_TRUE(problems[0].contains(kind == HostileFile::Huge ? u"too large"_qs : u"is not a regular file"_qs))
            << qPrintable(problems[0]);
        EXPECT_TRUE(problems[0].contains(journal)) << qPrintable(problems[0]);
        EXPECT_EQ(orphans[0].journal, std::nullopt);
    }
    const auto recovered = RecordingRecovery::recover(orphans[0], *store);
    ASSERT_TRUE(recovered) << qPrintable(recovered.error().message);
    ASSERT_TRUE(recovered->has_value());
    EXPECT_EQ(listedIds(), QStringList { QStringLiteral("Recovered recording 2026-12-16 12-00") });
    EXPECT_EQ(FileOps::entryExists(journal), kind != HostileFile::LinkOutside) << "a journal not read was removed";
    outsideFile.close();
    ASSERT_TRUE(outsideFile.open(QIODevice::ReadOnly));
    EXPECT_EQ(outsideFile.readAll(), outsideBytes);
}

INSTANTIATE_TEST_SUITE_P(RecordingRecovery, HostileJournal,
    testing::Values(testsupport::HostileFile::Fifo, testsupport::HostileFile::LinkToZero,
        testsupport::HostileFile::LinkOutside, testsupport::HostileFile::Huge),
    [](const testing::TestParamInfo<testsupport::HostileFile>& info) { return testsupport::hostileName(info.param); });
