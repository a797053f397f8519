/*
 * Checks the files inside a meeting folder: what the saving methods write to the transcript, its
 * text form and the word timings, and what the loading methods accept back. Most tests save a
 * meeting first, then replace, damage, link or remove its files and compare the store's answers
 * with the bytes on disk. Golden files pin the format down exactly. Failed saves and writes are
 * judged by what they leave behind as well as by their error. The fixture's clock names meetings
 * saved without a title, so tests move it forward when they need a new time stamp.
 */
#include "meetings/MeetingStore.h"

#include <cmath>
#include <functional>
#include <limits>

#include <sys/stat.h>

#include <QFileInfo>
#include <QMap>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "FileSizeLimit.h"
#include "RemoveTree.h"
#include "TestEnvironment.h"
#include "meetings/MeetingStoreFixture.h"

namespace
{

// JSON has no way to write NaN or infinity, so these two test what the store puts in their place.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// ORVANE_TEST_DATA_DIR has to be defined as a string literal, since it is joined to the literal
// beside it.
QString golden(const char* name)
{
    return QStringLiteral(ORVANE_TEST_DATA_DIR "/MeetingStore/") + QString::fromUtf8(name);
}

// Each call makes a new random id, so two segments with the same arguments still differ in
// identity.
TaggedSegment segment(const char* speaker, double start, double end, const char* text,
    StreamType stream = StreamType::Mic, QList<WordTiming> words = {})
{
    TaggedSegment s;
    s.id = QUuid::createUuid();
    s.stream = stream;
    s.speaker = QString::fromUtf8(speaker);
    s.start = start;
    s.end = end;
    s.text = QString::fromUtf8(text);
    s.isFinal = true;
    s.wordTimings = std::move(words);
    return s;
}

// The id is given as text, so that golden files and comparisons have a fixed one. The stream is
// the text found in the file, "Local" or "Remote", where a segment has a StreamType.
TranscriptEntry entry(
    const char* id, const char* speaker, double start, double end, const char* text, const char* stream, bool isFinal)
{
    return { QUuid::fromString(QLatin1StringView(id)), QString::fromUtf8(speaker), start, end, QString::fromUtf8(text),
        QString::fromUtf8(stream), isFinal };
}

// Adds the two things these tests start from: source recordings to be moved into a meeting, and a
// saved meeting that has a transcript.
class TranscriptFilesTest : public MeetingStoreTest
{
protected:
    /// Three recordings waiting in the recordings folder, as the audio engine leaves them.
    std::array<std::optional<QUrl>, 3> recordings(const QString& tag)
    {
        const QString folder = TestEnvironment::home() + u"/.local/share/Orvane/Recordings";
        QDir().mkpath(folder);
        std::array<std::optional<QUrl>, 3> urls;
        const char* names[] = { "mix", "mic", "meeting" };
        for (int i = 0; i < 3; ++i) {
            const QString path = folder + u'/' + tag + u'-' + QString::fromUtf8(names[i]) + u".wav";
            // The contents name their source, such as "RIFF mic one", so a test can tell which
            // recording ended up under which name after the move. The tag keeps the sets of one
            // test apart.
            writeFile(path, QByteArray("RIFF ") + names[i] + ' ' + tag.toUtf8());
            urls[size_t(i)] = QUrl::fromLocalFile(path);
        }
        return urls;
    }

    // Saves without title or recordings, so the clock supplies the folder name. A failed save is
    // recorded as a test failure and gives an empty meeting, which keeps the caller from reading a
    // result that is not there.
    SavedMeeting saveWith(const QList<TaggedSegment>& segments)
    {
        auto saved = store->saveMeeting(std::nullopt, std::nullopt, std::nullopt, std::nullopt, segments);
        EXPECT_TRUE(saved);
        return saved ? saved->meeting : SavedMeeting {};
    }
};

TEST_F(TranscriptFilesTest, GoldenTranscriptFiles)
{
    // Only the folder is needed here; the transcript saved with it is replaced at once by the
    // entries below.
    const SavedMeeting meeting = saveWith({ segment("Alice", 1, 2, "x") });
    // Chosen for the edges of the format: times out of order, an id in upper case, text with
    // non-ASCII letters, a line break and quotes, times just below and exactly at a minute, one
    // beyond an hour (3725 s is 1 h 2 min 5 s), and non-finite times with an empty text.
    const QList<TranscriptEntry> entries = {
        entry("1b4e28ba-2fa1-11d2-883f-0016d3cca427", "Alice", 12, 15.25, "Hello, world", "Local", true),
        entry("6FA459EA-EE8A-3CA4-894E-DB77E160355E", "Bob", 3.5, 4,
            "Zw\u00f6lf \u00c4pfel \u2014 \u4f1a\u8b70\nnext line", "Remote", false),
        entry("00000000-0000-0000-0000-000000000001", "Carol", 59.999, 60.0, "almost a minute", "Local", true),
        entry("00000000-0000-0000-0000-000000000002", "Carol", 60.0, 61.5, "a minute", "Local", true),
        entry("00000000-0000-0000-0000-000000000003", "Dan", 3725, 3726.125, "an hour on", "Remote", true),
        entry("00000000-0000-0000-0000-000000000004", "Alice", 125.9, 127, "two minutes \"quoted\"", "Local", true),
        entry("00000000-0000-0000-0000-000000000005", "Speaker-?", kNaN, kInfinity, "", "Remote", false),
    };
    ASSERT_TRUE(store->saveTranscriptEntries(meeting, entries));
    const QDir folder(meeting.folderPath());
    // Compared byte for byte, so a change in key order, spacing, number format or escaping fails
    // here even if the file would still load.
    EXPECT_EQ(readFile(folder.filePath(QStringLiteral("transcript.json"))), readFile(golden("transcript.json")));
    EXPECT_EQ(readFile(folder.filePath(QStringLiteral("transcript.txt"))), readFile(golden("transcript.txt")));

    // The non-finite times came back as 0; everything else exactly as given, in the given order.
    const auto loaded = store->loadTranscript(meeting);
    ASSERT_TRUE(loaded);
    ASSERT_EQ(loaded->size(), entries.size());
    // Stops before the last entry, which was given NaN and infinity and so cannot equal what was
    // loaded; its times are checked separately below.
    for (qsizetype i = 0; i + 1 < entries.size(); ++i)
        EXPECT_EQ((*loaded)[i], entries[i]) << i;
    EXPECT_EQ(loaded->last().start, 0.0);
    EXPECT_EQ(loaded->last().end, 0.0);

    // The middle segment has no words, and one word has an end that is not a number.
    const QList<TaggedSegment> refined = {
        segment("Local-Speaker1", 0.5, 2, "hi there", StreamType::Mic,
            { { QStringLiteral("hi"), 0.5, 0.75 }, { QStringLiteral("there"), 1, kNaN } }),
        segment("Remote-7", 3, 4, "no words", StreamType::Meeting),
        segment("Alice", 10, 12.5, "\u00e7a va", StreamType::Meeting, { { QStringLiteral("\u00e7a"), 10, 10.5 } }),
    };
    ASSERT_TRUE(store->updateTranscript(meeting, refined));
    EXPECT_EQ(readFile(folder.filePath(QStringLiteral("word_timings.json"))), readFile(golden("word_timings.json")));
    const auto timings = store->loadWordTimings(meeting);
    ASSERT_TRUE(timings);
    // Three segments, two records: the one without words is left out. Index 1 is therefore the
    // third segment, whose Meeting stream is written as "Remote".
    ASSERT_EQ(timings->size(), 2);
    EXPECT_EQ((*timings)[1].stream, u"Remote");
    EXPECT_EQ((*timings)[1].words[0].word, u"\u00e7a");
}

TEST_F(TranscriptFilesTest, SaveWritesTheFilesInTheirOrders)
{
    const auto [mix, mic, meeting] = recordings(QStringLiteral("one"));
    // The three sources are passed as mix, mic and meeting, and become "recording.wav",
    // "local.wav" and "remote.wav" in the folder.
    const auto saved = store->saveMeeting(std::nullopt, mix, mic, meeting,
        { segment("Alice", 12.0, 13, "later"),
            segment("Bob", 3.5, 5, "earlier", StreamType::Meeting, { { QStringLiteral("earlier"), 3.5, 5 } }) });
    ASSERT_TRUE(saved) << qPrintable(saved.error().message);
    // Without a title the folder is named after the clock in local time. The comparison holds
    // because the test's clock does not move by itself.
    EXPECT_EQ(saved->meeting.id, clock.now().toLocalTime().toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss")));
    EXPECT_NE(saved->meeting.displayName, saved->meeting.id);
    EXPECT_EQ(saved->meeting.date, clock.now());
    EXPECT_TRUE(saved->meeting.hasRecording);
    EXPECT_TRUE(saved->meeting.hasTranscript);

    const QDir folder(saved->meeting.folderPath());
    for (const char* name : { "recording.wav", "local.wav", "remote.wav" })
        EXPECT_TRUE(QFileInfo::exists(folder.filePath(QString::fromUtf8(name)))) << name;
    // The recording is moved, not copied: its old place is empty afterwards.
    EXPECT_FALSE(QFileInfo::exists(mix->toLocalFile()));
    // That three files exist does not show that each got the right name; the contents do.
    EXPECT_EQ(readFile(folder.filePath(QStringLiteral("local.wav"))), "RIFF mic one");

    const auto entries = store->loadTranscript(saved->meeting);
    ASSERT_TRUE(entries);
    ASSERT_EQ(entries->size(), 2);
    EXPECT_EQ((*entries)[0].speaker, u"Alice"); // segment order
    EXPECT_EQ((*entries)[1].stream, u"Remote");
    // The text file is sorted by start time while the JSON keeps the segment order. Bob, given
    // second, starts at 3.5 s and comes first as "0:03"; Alice at 12 s follows as "0:12". A blank
    // line separates the entries and none ends the file.
    EXPECT_EQ(readFile(folder.filePath(QStringLiteral("transcript.txt"))), "0:03 Bob: earlier\n\n0:12 Alice: later");
    ASSERT_TRUE(store->loadWordTimings(saved->meeting));
    EXPECT_EQ(store->loadWordTimings(saved->meeting)->size(), 1);
    ASSERT_EQ(store->meetings().size(), 1);
    // The meeting returned equals the one in the list, already there without a refresh().
    EXPECT_EQ(store->meetings()[0], saved->meeting);

    // A refined transcript gets new identities; an edit keeps the ones it is given.
    ASSERT_TRUE(store->updateTranscript(saved->meeting, { segment("Alice", 12.0, 13, "later") }));
    const auto refined = store->loadTranscript(saved->meeting);
    ASSERT_TRUE(refined);
    ASSERT_EQ(refined->size(), 1);
    EXPECT_NE((*refined)[0].id, (*entries)[0].id);
    EXPECT_EQ(store->loadWordTimings(saved->meeting)->size(), 1); // no words now: the earlier file stays
    ASSERT_TRUE(store->saveTranscriptEntries(saved->meeting, *entries));
    EXPECT_EQ(store->loadTranscript(saved->meeting), entries);

    // Empty lists touch nothing.
    const QByteArray before = readFile(folder.filePath(QStringLiteral("transcript.json")));
    // An empty list is a success that writes nothing, so a refinement without a result cannot wipe
    // a transcript. Emptying one on purpose is left to saveCorrectedTranscript().
    EXPECT_TRUE(store->updateTranscript(saved->meeting, {}));
    EXPECT_TRUE(store->saveTranscriptEntries(saved->meeting, {}));
    EXPECT_EQ(readFile(folder.filePath(QStringLiteral("transcript.json"))), before);
}

TEST_F(TranscriptFilesTest, SaveWithoutSegmentsOrRecordings)
{
    const auto [mix, mic, meeting] = recordings(QStringLiteral("two"));
    // No segments means no transcript file at all, not an empty one: the folder holds just the
    // three recordings.
    const auto onlyRecordings = store->saveMeeting(std::nullopt, mix, mic, meeting, {});
    ASSERT_TRUE(onlyRecordings);
    EXPECT_TRUE(onlyRecordings->meeting.hasRecording);
    EXPECT_FALSE(onlyRecordings->meeting.hasTranscript);
    EXPECT_EQ(QDir(onlyRecordings->meeting.folderPath()).entryList(QDir::Files).size(), 3);

    clock.advance(std::chrono::seconds(5));
    const auto [mix2, mic2, meeting2] = recordings(QStringLiteral("three"));
    const auto onlyMic = store->saveMeeting(QStringLiteral("Mic only"), std::nullopt, mic2, std::nullopt, {});
    ASSERT_TRUE(onlyMic);
    EXPECT_EQ(onlyMic->meeting.id, u"Mic only");
    EXPECT_FALSE(onlyMic->meeting.hasRecording); // only the mixed recording counts in the result...
    EXPECT_TRUE(listed(QStringLiteral("Mic only")).hasRecording); // ...while the list counts "local.wav"

    clock.advance(std::chrono::seconds(5));
    // A source that does not exist is skipped and the save succeeds, unlike a source that exists
    // but cannot be moved, which makes the whole save fail.
    const QUrl missing = QUrl::fromLocalFile(TestEnvironment::home() + u"/gone.wav");
    const auto nothing = store->saveMeeting(std::nullopt, missing, std::nullopt, missing, {});
    ASSERT_TRUE(nothing);
    EXPECT_FALSE(nothing->meeting.hasRecording);
    EXPECT_FALSE(nothing->meeting.hasTranscript);
    EXPECT_TRUE(QFileInfo(nothing->meeting.folderPath()).isDir());
    // The folder was made but holds neither a recording nor a transcript, so it is not listed and
    // the count stays at the two earlier meetings.
    EXPECT_TRUE(listed(nothing->meeting.id).id.isEmpty());
    EXPECT_EQ(store->meetings().size(), 2);
}

TEST_F(TranscriptFilesTest, TwoSavesInOneSecondKeepBoth)
{
    const auto [mixA, micA, meetingA] = recordings(QStringLiteral("a"));
    const auto [mixB, micB, meetingB] = recordings(QStringLiteral("b"));
    // The clock stands still between the two saves, so both want the same time stamp as folder
    // name.
    const auto first = store->saveMeeting(std::nullopt, mixA, micA, meetingA, { segment("A", 0, 1, "first") });
    const auto second = store->saveMeeting(std::nullopt, mixB, micB, meetingB, { segment("B", 0, 1, "second") });
    ASSERT_TRUE(first);
    ASSERT_TRUE(second);
    // The second save gets out of the way with a number, as a rename does, instead of writing into
    // the first folder.
    EXPECT_EQ(second->meeting.id, first->meeting.id + u" 1");
    EXPECT_EQ(readFile(first->meeting.folderPath() + u"/recording.wav"), "RIFF mix a");
    EXPECT_EQ(readFile(second->meeting.folderPath() + u"/recording.wav"), "RIFF mix b");
    EXPECT_EQ(store->loadTranscript(first->meeting)->at(0).text, u"first");
    EXPECT_EQ(store->loadTranscript(second->meeting)->at(0).text, u"second");
    EXPECT_EQ(store->meetings().size(), 2);
}

// A save that fails part-way undoes itself: the recordings moved in go back where they were, untouched, and no
// meeting is listed, none without its audio and none without its transcript.
TEST_F(TranscriptFilesTest, AFailedSaveLeavesTheRecordingsWhereTheyWereAndListsNothing)
{
    const struct
    {
        const char* what;
        bool unmovableMic; // else the transcript cannot be written
    } cases[] = { { "a recording cannot be moved", true }, { "the transcript cannot be written", false } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto [mix, mic, meeting] = recordings(QString::fromUtf8(c.what).replace(u' ', u'-'));
        // Always the three original recordings, even when the data root takes the place of the mic
        // below; all of them must be unchanged afterwards.
        const QList<std::optional<QUrl>> sources = { mix, mic, meeting };
        QList<QByteArray> contents;
        for (const auto& source : sources)
            contents.append(readFile(source->toLocalFile()));
        // A folder cannot move into a folder inside itself: the data root as "the recording" cannot be moved.
        const std::optional<QUrl> micSource = c.unmovableMic ? QUrl::fromLocalFile(dataFolder.root()) : mic;
        // Files cannot grow past a few kilobytes, so a transcript of this length cannot be written; moves can.
        const auto saved = [&] {
            // The limit object lives just as long as the one saveMeeting() call. RLIM_INFINITY
            // leaves the first case without a limit, so there only the move can fail. In the
            // second case a text of 8000 bytes cannot fit into 4096, while the small recordings
            // pass.
            const testsupport::FileSizeLimit full(c.unmovableMic ? RLIM_INFINITY : 4096);
            return store->saveMeeting(
                std::nullopt, mix, micSource, meeting, { segment("Alice", 1, 2, QByteArray(8000, 'a').constData()) });
        }();

        ASSERT_FALSE(saved);
        EXPECT_EQ(saved.error().kind, MeetingStoreError::Kind::FileSystem);
        // The message must name what stood in the way: the source that could not be moved, or the
        // transcript.
        EXPECT_TRUE(saved.error().message.contains(c.unmovableMic ? dataFolder.root() : QStringLiteral("transcript")))
            << qPrintable(saved.error().message);
        for (qsizetype i = 0; i < sources.size(); ++i)
            EXPECT_EQ(readFile(sources[i]->toLocalFile()), contents[i]) << i;
        // Checked before and after a refresh: the first look shows that the list in memory was
        // left alone, the second that the disk holds nothing to list.
        EXPECT_TRUE(store->meetings().isEmpty());
        store->refresh();
        EXPECT_TRUE(store->meetings().isEmpty());
        // Hidden entries count too: neither the new folder nor a temporary file may stay behind.
        EXPECT_TRUE(root.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
        // The data root was itself passed as a recording, so it must still be in its place.
        EXPECT_TRUE(QFileInfo(dataFolder.root()).isDir());
    }
}

TEST_F(TranscriptFilesTest, StrictLoadRefusesIncompleteFiles)
{
    const SavedMeeting meeting = saveWith({ segment("Alice", 1, 2, "x") });
    const QString path = meeting.folderPath() + u"/transcript.json";
    // The object is left open at its end, so that an extra key can be added before the closing
    // brace.
    const char* good = R"({"id":"1B4E28BA-2FA1-11D2-883F-0016D3CCA427","speaker":"A","start":1,"end":2,"text":"t",)"
                       R"("stream":"Local","isFinal":true)";
    const QByteArray valid = QByteArray("[") + good + R"(,"extra":1}])";
    writeFile(path, valid);
    ASSERT_TRUE(store->loadTranscript(meeting)); // unknown keys are ignored
    writeFile(path, "[]");
    // An empty array is a valid transcript without entries, and must not be confused with a failed
    // load.
    EXPECT_EQ(store->loadTranscript(meeting), QList<TranscriptEntry> {});

    // Each row takes the valid file and spoils one thing, or replaces it as a whole. One bad
    // element is enough to refuse everything: "[1," puts a number in front of a good entry. The
    // braces row matters because QUuid itself accepts an id in braces, so parsing alone would let
    // it through.
    const struct
    {
        const char* what;
        QByteArray from;
        QByteArray to;
    } cases[] = {
        { "not JSON", valid, "[{" },
        { "an object", valid, "{}" },
        { "not an object", "[", "[1," },
        { "no isFinal", R"(,"isFinal":true)", "" },
        { "no id", R"("id":"1B4E28BA-2FA1-11D2-883F-0016D3CCA427",)", "" },
        { "null text", R"("text":"t")", R"("text":null)" },
        { "time as string", R"("start":1)", R"("start":"1")" },
        { "isFinal as number", R"("isFinal":true)", R"("isFinal":1)" },
        { "stream as number", R"("stream":"Local")", R"("stream":0)" },
        { "id not a UUID", "1B4E28BA-2FA1-11D2-883F-0016D3CCA427", "meeting-1" },
        { "id in braces", "\"1B4E28BA-2FA1-11D2-883F-0016D3CCA427\"", "\"{1B4E28BA-2FA1-11D2-883F-0016D3CCA427}\"" },
        { "id too short", "1B4E28BA-2FA1-11D2-883F-0016D3CCA427", "1B4E28BA-2FA1-11D2-883F-0016D3CCA42" },
    };
    for (const auto& c : cases) {
        QByteArray bytes = valid;
        if (c.from == valid)
            bytes = c.to;
        else
            bytes.replace(c.from, c.to);
        writeFile(path, bytes);
        EXPECT_FALSE(store->loadTranscript(meeting)) << c.what;
    }
    QFile::remove(path);
    // A missing file is a failure, not an empty transcript.
    EXPECT_FALSE(store->loadTranscript(meeting));

    const QString timings = meeting.folderPath() + u"/word_timings.json";
    const QByteArray validTimings
        = R"([{"segmentStart":1,"segmentEnd":2,"stream":"Local","speaker":"A","words":[{"word":"a","start":1,"end":2}]}])";
    writeFile(timings, validTimings);
    ASSERT_TRUE(store->loadWordTimings(meeting));
    // The same strictness for word timings, on both levels. The pattern `,"end":2` hits only the
    // word, since the segment's own key is "segmentEnd"; the second and fourth pairs spoil the
    // segment, and the third puts a number among the words.
    for (const auto& [from, to] :
        { std::pair { R"(,"end":2)", "" }, std::pair { R"("speaker":"A",)", "" },
            std::pair { R"([{"word")", R"([1,{"word")" }, std::pair { R"("segmentEnd":2)", R"("segmentEnd":null)" } }) {
        writeFile(timings, QByteArray(validTimings).replace(from, to));
        EXPECT_FALSE(store->loadWordTimings(meeting)) << from;
    }
}

TEST_F(TranscriptFilesTest, AWriteIntoAMissingFolderFailsAndRecreatesNothing)
{
    const SavedMeeting meeting = saveWith({ segment("Alice", 1, 2, "x") });
    // The folder disappears while the caller still holds the meeting, as when another program
    // deletes it.
    ASSERT_TRUE(testsupport::removeTree(meeting.folderPath()));
    const auto updated = store->updateTranscript(meeting, { segment("Alice", 1, 2, "y") });
    ASSERT_FALSE(updated);
    EXPECT_TRUE(updated.error().message.contains(u"transcript.json"));
    // The writing methods create the file but never its folder. Otherwise a late write would bring
    // a deleted meeting back with nothing but a transcript in it.
    EXPECT_FALSE(store->saveTranscriptEntries(meeting, { TranscriptEntry::fromSegment(segment("A", 0, 1, "z")) }));
    EXPECT_FALSE(QFileInfo::exists(meeting.folderPath()));
}

TEST_F(TranscriptFilesTest, ACorrectionThatLeavesNoEntryWritesAnEmptyTranscript)
{
    const SavedMeeting meeting = saveWith({ segment("Alice", 1, 2, "x") });
    const auto entries = store->loadTranscript(meeting);
    ASSERT_TRUE(entries);
    // What was loaded can be saved again without loss, identities included.
    ASSERT_TRUE(store->saveCorrectedTranscript(meeting, *entries));
    EXPECT_EQ(store->loadTranscript(meeting), entries);

    // Here an empty list is written out, to the JSON and the text file alike, where
    // updateTranscript() and saveTranscriptEntries() would do nothing and leave the removed
    // entries in place.
    ASSERT_TRUE(store->saveCorrectedTranscript(meeting, {}));
    EXPECT_EQ(store->loadTranscript(meeting), QList<TranscriptEntry> {});
    EXPECT_EQ(readFile(QDir(meeting.folderPath()).filePath(QStringLiteral("transcript.txt"))), QByteArray());

    ASSERT_TRUE(testsupport::removeTree(meeting.folderPath()));
    // Having no entries to write does not turn a missing folder into a success.
    EXPECT_FALSE(store->saveCorrectedTranscript(meeting, {}));
}

} // namespace

// A transcript file that is no regular file, or larger than any transcript, is refused at once with a reason to
// show, without reading it (a link to /dev/zero or a pipe with no writer would hold the GUI thread for good); a
// link to a real transcript, also to one outside the meetings folder, is read as the file itself.
TEST_F(TranscriptFilesTest, OnlyARegularTranscriptOfATranscriptsSizeIsRead)
{
    const QList<TaggedSegment> segments { segment("Me", 0, 1, "linked") };
    const auto saved = store->saveMeeting(QStringLiteral("source"), std::nullopt, std::nullopt, std::nullopt, segments);
    ASSERT_TRUE(saved);
    const QString realTranscript = QDir(saved->meeting.folderPath()).filePath(QStringLiteral("transcript.json"));
    // Built from the constant, so the expected message follows if the limit changes.
    const QString oversized = QString::number(MeetingStore::kMaxTranscriptBytes / (1024 * 1024)) + u" MB";

    // `make` puts the file, link, pipe or folder at the path it is given. An ASSERT inside it
    // leaves only that function, not the test, so a failed setup is reported and the loop goes on.
    struct Case
    {
        const char* name;
        std::function<void(const QString& path)> make;
        QString error; // empty: read as the linked transcript
    };
    const Case cases[] = {
        { "zero", [](const QString& path) { ASSERT_TRUE(QFile::link(u"/dev/zero"_qs, path)); },
            u"transcript.json is not a regular file"_qs },
        { "fifo", [](const QString& path) { ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0); },
            u"transcript.json is not a regular file"_qs },
        { "folder", [](const QString& path) { ASSERT_TRUE(QDir().mkdir(path)); },
            u"transcript.json is not a regular file"_qs },
        { "huge",
            [](const QString& path) {
                QFile out(path);
                ASSERT_TRUE(out.open(QIODevice::WriteOnly));
                // One byte beyond the limit. Growing the file with resize() sets its length
                // without writing that much data.
                ASSERT_TRUE(out.resize(MeetingStore::kMaxTranscriptBytes + 1));
            },
            u"transcript.json is larger than "_qs + oversized },
        { "link", [&](const QString& path) { ASSERT_TRUE(QFile::link(realTranscript, path)); }, QString() },
    };
    for (const Case& c : cases) {
        // The recording gets the folder listed whatever stands in the transcript's place, so
        // listed() has a meeting to return for each case.
        const QString folder = makeMeeting(QString::fromUtf8(c.name), { QStringLiteral("recording.wav") });
        c.make(QDir(folder).filePath(QStringLiteral("transcript.json")));
        store->refresh();
        const SavedMeeting meeting = listed(QString::fromUtf8(c.name));
        ASSERT_FALSE(meeting.id.isEmpty()) << c.name;
        const auto read = store->readTranscript(meeting);
        if (c.error.isEmpty()) {
            ASSERT_TRUE(read) << c.name;
            ASSERT_EQ(read->size(), 1) << c.name;
            EXPECT_EQ(read->first().text, u"linked") << c.name;
        } else {
            ASSERT_FALSE(read) << c.name;
            // The exact text is compared because the reason is meant to be shown to the user.
            EXPECT_EQ(read.error().message, c.error) << c.name;
            // loadTranscript() has to refuse the same files as readTranscript(), or the protection
            // would depend on which of the two is called.
            EXPECT_FALSE(store->loadTranscript(meeting)) << c.name;
        }
    }
}

// A refinement or a correction replaces a transcript file that is a link, never writes through it: what the link
// led to, a file of the user elsewhere, stays as it was, and the meeting holds its new transcript.
TEST_F(TranscriptFilesTest, AWriteReplacesALinkAndLeavesWhatItLedTo)
{
    const SavedMeeting meeting = saveWith({ segment("Alice", 1, 2, "before") });
    QTemporaryDir elsewhere;
    ASSERT_TRUE(elsewhere.isValid());
    const QDir folder(meeting.folderPath());
    // Remembers, by path, what each outside file held before the links were made.
    QMap<QString, QByteArray> outside;
    // All three files of the meeting become links. "word_timings.json" does not exist yet, because
    // the saved segment had no words, so removing it does nothing and its result is not checked.
    for (const QString& name : { u"transcript.json"_qs, u"transcript.txt"_qs, u"word_timings.json"_qs }) {
        const QString mine = elsewhere.filePath(name);
        const QByteArray bytes = "the user's own " + name.toUtf8();
        writeFile(mine, bytes);
        outside.insert(mine, bytes);
        QFile::remove(folder.filePath(name));
        ASSERT_TRUE(QFile::link(mine, folder.filePath(name))) << qPrintable(name);
    }

    // The segment needs a word: without one updateTranscript() leaves "word_timings.json" alone,
    // and the link would still be there.
    const TaggedSegment refined = segment("Bob", 1, 2, "after", StreamType::Mic, { { QStringLiteral("after"), 1, 2 } });
    ASSERT_TRUE(store->updateTranscript(meeting, { refined }));
    for (const QString& name : { u"transcript.json"_qs, u"transcript.txt"_qs, u"word_timings.json"_qs })
        EXPECT_FALSE(QFileInfo(folder.filePath(name)).isSymLink()) << qPrintable(name);
    // Writing through a link would show up here as changed bytes in the user's own file.
    for (auto it = outside.cbegin(); it != outside.cend(); ++it)
        EXPECT_EQ(readFile(it.key()), it.value()) << qPrintable(it.key());
    // The new transcript must be in the meeting folder itself, not merely absent from the outside
    // file.
    const auto entries = store->loadTranscript(meeting);
    ASSERT_TRUE(entries);
    ASSERT_EQ(entries->size(), 1);
    EXPECT_EQ(entries->first().text, u"after");
}
