/*
 * Checks how a transcript segment becomes a clip of mono samples at 16 kHz: a file is chosen by
 * stream, a window is computed from the segment's times and the recording's length, and that
 * window is decoded. The window and file rules are tested by tables without audio. The decoding
 * tests write Opus files with tone bursts at known times and compare each clip with the same
 * stretch of a whole decode. The rest cover joined clips and the error given when a file is
 * missing, empty, too short or not Opus.
 */
#include "meetingaudio/SegmentClipLoader.h"

#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "OpusFixture.h"
#include "meetingaudio/OpusFileReader.h"
#include "transcript/TranscriptEntry.h"

namespace
{

using testsupport::ToneBurst;
using Kind = AudioClipError::Kind;

constexpr qint64 kRate = 16000;

struct WindowCase
{
    const char* name;
    double start;
    double end;
    double recordingSeconds;
    double lo; // expected window, seconds
    double hi;
};

// A segment shorter than 10 s is widened to 10 s around its centre, then shifted to fit the
// recording. For example 100 to 104 s has its centre at 102 and gives 97 to 107 s; 1 to 5 s would
// give -2 to 8 and moves to 0 to 10.
class ClipWindowTest : public testing::TestWithParam<WindowCase>
{ };

TEST_P(ClipWindowTest, CentresLengthensAndMovesTheWindowIntoTheRecording)
{
    const WindowCase& c = GetParam();
    auto window = SegmentClipLoader::clipWindow(c.start, c.end, qint64(c.recordingSeconds * kRate));
    ASSERT_TRUE(window);
    // Windows are in 16 kHz samples, with the end exclusive: 97 to 107 s is 1552000 to 1712000.
    EXPECT_EQ(window->first, qint64(c.lo * kRate));
    EXPECT_EQ(window->end, qint64(c.hi * kRate));
}

// The name of each case becomes part of its test's name, so it must be unique and hold no spaces
// or punctuation.
INSTANTIATE_TEST_SUITE_P(Windows, ClipWindowTest,
    testing::Values(WindowCase { "ShortSegmentMiddle", 100, 104, 600, 97, 107 },
        WindowCase { "TenSecondSegment", 2, 12, 600, 2, 12 },
        WindowCase { "NearTheStartMovesToZero", 1, 5, 600, 0, 10 },
        WindowCase { "NearTheEndMovesBack", 55, 59, 60, 50, 60 },
        WindowCase { "RecordingShorterThanTenSeconds", 1, 3, 6, 0, 6 },
        WindowCase { "LongSegmentKeepsItsLength", 30, 52, 600, 30, 52 },
        WindowCase { "BeyondTheEndOfAShortFile", 100, 104, 30, 20, 30 }),
    [](const testing::TestParamInfo<WindowCase>& info) { return std::string(info.param.name); });

TEST(ClipWindowTest, AnEmptyRecordingHoldsNoWindow)
{
    auto window = SegmentClipLoader::clipWindow(1, 5, 0);
    ASSERT_FALSE(window);
    EXPECT_EQ(window.error().description(), QStringLiteral("Segment time range is outside the recording"));
}

TEST(ClipWindowTest, ATimeThatIsNotANumberHoldsNoWindow)
{
    // Ordered comparisons with NaN are false, so clamping to the recording cannot be relied on to
    // catch such a time.
    EXPECT_FALSE(SegmentClipLoader::clipWindow(std::nan(""), 5, 600 * kRate));
}

struct FileCase
{
    const char* name;
    const char* stream;
    std::vector<const char*> present;
    const char* chosen; // nullptr: noRecordingFile
};

class ClipFileTest : public testing::TestWithParam<FileCase>
{ };

TEST_P(ClipFileTest, PrefersTheStreamsOwnFileThenTheMix)
{
    const FileCase& c = GetParam();
    QTemporaryDir folder;
    for (const char* name : c.present) {
        // Opening for writing creates an empty file; that is enough, since the choice depends on
        // which files exist and not on their content.
        QFile file(QDir(folder.path()).filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    auto file = SegmentClipLoader::clipFile(folder.path(), QString::fromLatin1(c.stream));
    if (!c.chosen) {
        ASSERT_FALSE(file);
        EXPECT_EQ(file.error().description(), QStringLiteral("No recording file found for this meeting"));
        return;
    }
    ASSERT_TRUE(file);
    EXPECT_EQ(*file, QDir(folder.path()).filePath(QString::fromLatin1(c.chosen)));
}

INSTANTIATE_TEST_SUITE_P(Files, ClipFileTest,
    testing::Values(
        FileCase { "LocalOwnFile", "Local", { "local.opus", "remote.opus", "recording.opus" }, "local.opus" },
        FileCase { "LocalFallsBackToTheMix", "Local", { "remote.opus", "recording.opus" }, "recording.opus" },
        FileCase { "RemoteOwnFile", "Remote", { "local.opus", "remote.opus", "recording.opus" }, "remote.opus" },
        FileCase { "AnyOtherStreamTriesRemote", "Mixed", { "local.opus", "remote.opus" }, "remote.opus" },
        FileCase { "RemoteFallsBackToTheMix", "Remote", { "local.opus", "recording.opus" }, "recording.opus" },
        FileCase { "NoFileForTheStream", "Remote", { "local.opus" }, nullptr },
        FileCase { "EmptyFolder", "Local", {}, nullptr }),
    [](const testing::TestParamInfo<FileCase>& info) { return std::string(info.param.name); });

// The default stream looks for remote.opus first. The folder of SegmentClipTest has none, so such
// entries read recording.opus there.
TranscriptEntry entry(double start, double end, const char* stream = "Remote")
{
    TranscriptEntry e;
    e.start = start;
    e.end = end;
    e.stream = QString::fromLatin1(stream);
    return e;
}

// Thirty seconds with bursts at 1, 12 and 29 s, made once per suite.
class SegmentClipTest : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // Held by a static pointer so that the files outlive each single test; deleting it after
        // the last one removes the folder.
        s_folder = new QTemporaryDir;
        const std::vector<ToneBurst> bursts { { 1.0, 0.3, 1000 }, { 12.0, 0.3, 1000 }, { 29.0, 0.3, 1000 } };
        ASSERT_TRUE(testsupport::writeOpusFile(path("recording.opus"), testsupport::burstSignal(30, bursts), 1));
        // The stereo file: the tone on the left only, so the mono clip holds it at half the level.
        ASSERT_TRUE(
            testsupport::writeOpusFile(path("local.opus"), testsupport::burstSignal(30, bursts, 2, { 1.0f, 0.0f }), 2));
    }
    static void TearDownTestSuite()
    {
        delete s_folder;
        s_folder = nullptr;
    }
    static QString path(const char* name) { return QDir(s_folder->path()).filePath(QString::fromLatin1(name)); }

    // The clip of `e` must be the whole decode's samples in its window, away from the edges of the stretch the
    // loader decoded, and hold a burst at `burstSeconds`.
    static void expectClipMatchesWholeDecode(const TranscriptEntry& e, const char* file, double burstSeconds)
    {
        // `file` must be the one the loader picks for the entry's stream, or the two decodes would
        // come from different recordings.
        auto whole = SegmentClipLoader::decodeWholeFile(path(file));
        ASSERT_TRUE(whole);
        auto clip = SegmentClipLoader::loadSegmentClip(s_folder->path(), e);
        ASSERT_TRUE(clip) << qPrintable(clip.error().description());
        auto window = SegmentClipLoader::clipWindow(e.start, e.end, qint64(whole->size()));
        ASSERT_TRUE(window);
        ASSERT_EQ(qint64(clip->size()), window->end - window->first);

        float worst = 0;
        for (size_t i = 0; i < clip->size(); ++i)
            worst = std::max(worst, std::abs((*clip)[i] - (*whole)[size_t(window->first) + i]));
        // A small difference is allowed because the clip's decoding starts part-way into the file,
        // not at its beginning.
        EXPECT_LT(worst, 1e-3f);

        const long long onset = testsupport::firstAbove(*clip, 0.1f);
        ASSERT_GE(onset, 0);
        // Adding the window's start turns the place in the clip into a time in the recording. For
        // the entry 10 to 14 s the window starts at 7 s, so the burst at 12 s lies 5 s into the
        // clip. The tolerance of 0.002 s is 32 samples.
        const double heard = double(window->first + onset) / kRate;
        EXPECT_NEAR(heard, burstSeconds, 0.002);
    }

    static QTemporaryDir* s_folder;
};

QTemporaryDir* SegmentClipTest::s_folder = nullptr;

TEST_F(SegmentClipTest, TheLengthComesFromTheStreamWithoutDecoding)
{
    auto reader = OpusFileReader::open(path("recording.opus"));
    ASSERT_TRUE(reader) << qPrintable(reader.error());
    // The reader counts frames at 48 kHz and the decoded result has 16 kHz samples, so 1440000
    // frames become 480000 samples.
    EXPECT_EQ(reader->totalFrames(), 30 * 48000);
    EXPECT_EQ(reader->channels(), 1);
    auto whole = SegmentClipLoader::decodeWholeFile(path("recording.opus"));
    ASSERT_TRUE(whole);
    EXPECT_EQ(qint64(whole->size()), 30 * kRate);
}

TEST_F(SegmentClipTest, AClipInTheMiddleIsTheWholeDecodesWindow)
{
    expectClipMatchesWholeDecode(entry(10, 14), "recording.opus", 12.0);
}

TEST_F(SegmentClipTest, AClipAtTheStartIsTheWholeDecodesWindow)
{
    // The centre is 1.25 s, so the widened window would start at -3.75 s and is moved to 0 to 10
    // s.
    expectClipMatchesWholeDecode(entry(0.5, 2), "recording.opus", 1.0);
}

TEST_F(SegmentClipTest, AClipAtTheEndIsTheWholeDecodesWindow)
{
    // The centre is 28.75 s, so the widened window would end at 33.75 s and is moved back to 20 to
    // 30 s.
    expectClipMatchesWholeDecode(entry(28, 29.5), "recording.opus", 29.0);
}

TEST_F(SegmentClipTest, AStereoFileIsBroughtToOneChannel)
{
    auto reader = OpusFileReader::open(path("local.opus"));
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->channels(), 2);
    expectClipMatchesWholeDecode(entry(10, 14, "Local"), "local.opus", 12.0);
    auto clip = SegmentClipLoader::loadSegmentClip(s_folder->path(), entry(10, 14, "Local"));
    ASSERT_TRUE(clip);
    float peak = 0;
    for (float s : *clip)
        peak = std::max(peak, std::abs(s));
    // Averaging a tone at about 0.5 on the left with a silent right channel gives 0.25; adding the
    // channels would give 0.5 and fail here.
    EXPECT_NEAR(peak, 0.25f, 0.05f);
}

TEST_F(SegmentClipTest, EveryBurstOfTheWholeDecodeIsInPlace)
{
    auto whole = SegmentClipLoader::decodeWholeFile(path("recording.opus"));
    ASSERT_TRUE(whole);
    for (double burst : { 1.0, 12.0, 29.0 }) {
        // The search starts half a second before the expected burst, which skips the earlier ones.
        // The index returned still counts from the start of the samples.
        const long long onset = testsupport::firstAbove(*whole, 0.1f, size_t((burst - 0.5) * kRate));
        EXPECT_NEAR(double(onset) / kRate, burst, 0.002) << burst;
    }
}

// A speaker's rows give one clip: each row's own samples of its stream's file (not widened to 10 s), in the rows'
// order; rows outside the recording or without a usable time add nothing.
TEST_F(SegmentClipTest, AJoinedClipIsEachRowsOwnSamplesOneAfterAnother)
{
    auto mixed = SegmentClipLoader::decodeWholeFile(path("recording.opus"));
    auto local = SegmentClipLoader::decodeWholeFile(path("local.opus"));
    ASSERT_TRUE(mixed);
    ASSERT_TRUE(local);
    // The second row lies past the 30 s recording, the fourth has no valid start and the fifth is
    // empty, so three rows remain. The last of them is cut at 30 s.
    const QList<TranscriptEntry> rows { entry(11.5, 13), entry(40, 45), entry(0.5, 2, "Local"), entry(std::nan(""), 3),
        entry(5, 5), entry(28.75, 31) };
    auto clip = SegmentClipLoader::loadJoinedClip(s_folder->path(), rows);
    ASSERT_TRUE(clip) << qPrintable(clip.error().description());

    struct Piece
    {
        const std::vector<float>* whole;
        qint64 first;
        qint64 end;
    };
    // Seconds times 16000, for example 11.5 to 13 s is 184000 to 208000. The last piece runs from
    // 28.75 s to the recording's end at 480000.
    const std::vector<Piece> pieces { { &*mixed, 184000, 208000 }, { &*local, 8000, 32000 },
        { &*mixed, 460000, 480000 } };
    qint64 at = 0;
    float worst = 0;
    for (const Piece& piece : pieces) {
        // Checked before the samples are read, so a clip that is too short ends the test instead
        // of being indexed past its end.
        ASSERT_LE(at + piece.end - piece.first, qint64(clip->size()));
        for (qint64 i = piece.first; i < piece.end; ++i, ++at)
            worst = std::max(worst, std::abs((*clip)[size_t(at)] - (*piece.whole)[size_t(i)]));
    }
    // After the loop `at` is the sum of the pieces: 24000 + 24000 + 20000 = 68000 samples, or 4.25
    // s.
    EXPECT_EQ(qint64(clip->size()), at);
    EXPECT_LT(worst, 1e-3f);
    // The three bursts, half a second into the first two pieces and a quarter into the last.
    EXPECT_NEAR(double(testsupport::firstAbove(*clip, 0.1f)) / kRate, 0.5, 0.002);
    // The second piece starts at 1.5 s and the third at 3 s. Each search begins 0.1 s before its
    // piece, past the burst of the one before.
    EXPECT_NEAR(double(testsupport::firstAbove(*clip, 0.1f, size_t(1.4 * kRate))) / kRate, 2.0, 0.002);
    EXPECT_NEAR(double(testsupport::firstAbove(*clip, 0.1f, size_t(2.9 * kRate))) / kRate, 3.25, 0.002);

    // When no row adds a sample the result is an error and not an empty clip; the second row ends
    // before it starts.
    auto none = SegmentClipLoader::loadJoinedClip(s_folder->path(), { entry(40, 45), entry(3, 2) });
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().kind, Kind::segmentOutOfRange);
    QTemporaryDir empty;
    auto missing = SegmentClipLoader::loadJoinedClip(empty.path(), { entry(1, 5) });
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, Kind::noRecordingFile);
}

TEST(SegmentClipFailureTest, AMissingFileGivesNoRecordingFile)
{
    QTemporaryDir folder;
    auto clip = SegmentClipLoader::loadSegmentClip(folder.path(), entry(1, 5));
    ASSERT_FALSE(clip);
    EXPECT_EQ(clip.error().kind, Kind::noRecordingFile);
}

TEST(SegmentClipFailureTest, AnEmptyFileGivesTheDecodersReason)
{
    QTemporaryDir folder;
    QFile empty(QDir(folder.path()).filePath(QStringLiteral("recording.opus")));
    ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
    // The file exists, so it is chosen as the recording, and the failure comes from opening it
    // rather than from looking for it.
    empty.close();
    auto clip = SegmentClipLoader::loadSegmentClip(folder.path(), entry(1, 5));
    ASSERT_FALSE(clip);
    EXPECT_EQ(clip.error().kind, Kind::decoder);
    EXPECT_TRUE(clip.error().description().startsWith(QStringLiteral("Cannot open recording.opus: ")))
        << qPrintable(clip.error().description());
}

TEST(SegmentClipFailureTest, AFileWithoutAWholeSampleGivesConversionFailed)
{
    // One frame at 48 kHz is a third of a sample at 16 kHz: the recording holds no sample to cut.
    QTemporaryDir folder;
    ASSERT_TRUE(
        testsupport::writeOpusFile(QDir(folder.path()).filePath(QStringLiteral("recording.opus")), { 0.5f }, 1));
    auto clip = SegmentClipLoader::loadSegmentClip(folder.path(), entry(1, 5));
    ASSERT_FALSE(clip);
    // clipWindow() has its own message for a recording of zero samples, but here the loader
    // reports the failed decode instead.
    EXPECT_EQ(clip.error().description(), QStringLiteral("Failed to decode Opus audio"));
}

TEST(SegmentClipFailureTest, AFileThatIsNotOpusGivesTheDecodersReason)
{
    QTemporaryDir folder;
    QFile file(QDir(folder.path()).filePath(QStringLiteral("remote.opus")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(4096, 'x'));
    // Closing writes out the buffered bytes, so the loader finds the full content when it opens
    // the file.
    file.close();
    auto clip = SegmentClipLoader::loadSegmentClip(folder.path(), entry(1, 5));
    ASSERT_FALSE(clip);
    EXPECT_EQ(clip.error().description(), QStringLiteral("Cannot open remote.opus: it is not an Ogg Opus file"));
}

TEST(SegmentClipFailureTest, AMissingFileCannotBeOpened)
{
    auto reader = OpusFileReader::open(QStringLiteral("/nonexistent/recording.opus"));
    ASSERT_FALSE(reader);
    // The message names the file without its folder.
    EXPECT_EQ(reader.error(), QStringLiteral("Cannot open recording.opus: No such file or directory"));
}

} // namespace
