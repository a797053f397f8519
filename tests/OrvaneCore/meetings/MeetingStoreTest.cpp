/*
 * Checks how MeetingStore turns the folders below the data root into a list of meetings, and how
 * renaming, deleting and watching act on those folders. The fixture supplies the store, the data
 * folder, the meetings folder as `root`, and helpers that write folders and look up listed
 * meetings. Tests that write folders straight to disk call refresh() before they look at the list;
 * the watcher test leaves that call out and waits for the store to notice by itself. Results are
 * compared both with the list in memory and with what is really on disk, since an operation must
 * keep the two in step.
 */
#include "meetings/MeetingStore.h"

#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFileInfo>
#include <QSignalSpy>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include "RemoveTree.h"
#include "TestEnvironment.h"
#include "Wait.h"
#include "base/SettingsKeys.h"
#include "meetings/MeetingStoreFixture.h"

namespace
{

TEST_F(MeetingStoreTest, DataRootFollowsTheSetting)
{
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // The folders used below must lie under the test home, or the test would work in the documents
    // of whoever runs it.
    EXPECT_TRUE(documents.startsWith(TestEnvironment::home()));
    EXPECT_EQ(dataFolder.root(), documents + u"/Orvane");
    EXPECT_EQ(store->rootFolder(), documents + u"/Orvane/Meetings");
    EXPECT_TRUE(QFileInfo(store->rootFolder()).isDir());
    EXPECT_EQ(dataFolder.notesFolder(), documents + u"/Orvane/Notes");

    // An empty stored value counts as no setting and falls back to the default root. The value is
    // written behind the back of `dataFolder`, without setRoot(), so the right answer also shows
    // that the setting is read when asked for, not remembered from before.
    QSettings().setValue(SettingsKeys::kDataFolder.name(), QString());
    EXPECT_EQ(dataFolder.root(), documents + u"/Orvane");
    // The trailing slash must not survive into the joined path: "/elsewhere/" gives
    // "/elsewhere/Meetings", with one slash.
    QSettings().setValue(SettingsKeys::kDataFolder.name(), QString(TestEnvironment::home() + u"/elsewhere/"));
    EXPECT_EQ(dataFolder.meetingsFolder(), TestEnvironment::home() + u"/elsewhere/Meetings");
}

TEST_F(MeetingStoreTest, ChangingTheDataRootReRootsTheStore)
{
    makeMeeting(QStringLiteral("old"));
    store->refresh();
    ASSERT_EQ(store->meetings().size(), 1);

    const QString elsewhere = TestEnvironment::home() + u"/picked";
    // The spy has to exist before setRoot(), because the signal is counted right after the call,
    // with no event loop run in between.
    QSignalSpy changed(&dataFolder, &DataFolder::rootChanged);
    dataFolder.setRoot(elsewhere);

    EXPECT_EQ(changed.size(), 1);
    EXPECT_EQ(QSettings().value(SettingsKeys::kDataFolder.name()).toString(), elsewhere);
    EXPECT_EQ(store->rootFolder(), elsewhere + u"/Meetings");
    EXPECT_TRUE(QFileInfo(elsewhere + u"/Meetings").isDir());
    // No refresh() was called here: the store lists the new, still empty folder on its own before
    // setRoot() returns.
    EXPECT_TRUE(store->meetings().isEmpty());
    EXPECT_TRUE(QFileInfo::exists(root.filePath(QStringLiteral("old/transcript.json")))); // nothing moved
}

TEST_F(MeetingStoreTest, ListsOnlyFoldersWithARecordingOrTranscript)
{
    // What makes a folder a meeting is "transcript.json" or one of "recording.opus",
    // "recording.wav", "local.wav" and "remote.wav". The per-stream opus files do not count, and
    // neither does "transcript.txt": the "remote wav" row has one and still expects hasTranscript
    // to be false. A hidden folder is left out even with a transcript inside.
    const struct
    {
        const char* folder;
        QStringList files;
        bool listed;
        bool hasRecording;
        bool hasTranscript;
    } cases[] = {
        { "empty", {}, false, false, false },
        { "ingested only", { QStringLiteral("ingested.json") }, false, false, false },
        { "summary only", { QStringLiteral("summary.json") }, false, false, false },
        { "stream opus only", { QStringLiteral("local.opus"), QStringLiteral("remote.opus") }, false, false, false },
        { "transcript only", { QStringLiteral("transcript.json") }, true, false, true },
        { "mixed opus", { QStringLiteral("recording.opus") }, true, true, false },
        { "mixed wav", { QStringLiteral("recording.wav"), QStringLiteral("transcript.json") }, true, true, true },
        { "local wav", { QStringLiteral("local.wav") }, true, true, false },
        { "remote wav", { QStringLiteral("remote.wav"), QStringLiteral("transcript.txt") }, true, true, false },
        { ".hidden", { QStringLiteral("transcript.json") }, false, false, false },
    };
    for (const auto& c : cases)
        makeMeeting(QString::fromUtf8(c.folder), c.files);
    // Loose files beside the meeting folders, one of them named like a recording, must neither be
    // listed nor make the meetings folder itself look like a meeting.
    writeFile(root.filePath(QStringLiteral("stray.json")), "[]");
    writeFile(root.filePath(QStringLiteral("recording.wav")), "RIFF");
    store->refresh();

    for (const auto& c : cases) {
        const SavedMeeting meeting = listed(QString::fromUtf8(c.folder));
        // listed() answers with an empty id when the list has no such meeting, so the id alone
        // tells listed from not listed.
        EXPECT_EQ(!meeting.id.isEmpty(), c.listed) << c.folder;
        if (!c.listed)
            continue;
        EXPECT_EQ(meeting.hasRecording, c.hasRecording) << c.folder;
        EXPECT_EQ(meeting.hasTranscript, c.hasTranscript) << c.folder;
        EXPECT_EQ(meeting.folderPath(), root.filePath(QString::fromUtf8(c.folder)));
        // None of these folder names is a time stamp, so the name to show is the folder name
        // unchanged.
        EXPECT_EQ(meeting.displayName, meeting.id);
        EXPECT_TRUE(meeting.date.isValid());
        // distantPast() is what a meeting without a known date gets; a folder made a moment ago
        // must have a real one.
        EXPECT_GT(meeting.date, SavedMeeting::distantPast());
    }
    // Five of the ten rows are marked as listed. The total also catches entries that no row asks
    // about, such as the two stray files.
    EXPECT_EQ(store->meetings().size(), 5);
    // Newest first. Equal dates are allowed, since folders made in quick succession may share one.
    for (qsizetype i = 1; i < store->meetings().size(); ++i)
        EXPECT_GE(store->meetings()[i - 1].date, store->meetings()[i].date);

    // A missing meetings folder lists nothing.
    ASSERT_TRUE(testsupport::removeTree(root.path()));
    store->refresh();
    EXPECT_TRUE(store->meetings().isEmpty());
}

// The store runs for the life of the program and refreshes on every watcher event and operation: a refresh must
// leave no descriptor open, or the process soon has none left to list or save with.
TEST_F(MeetingStoreTest, RefreshesLeaveNoDescriptorOpen)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe"); // the child runs this test afresh, no fork of a running Qt
    makeMeeting(QStringLiteral("kept"));
    // Meant for the child process alone: it lowers the descriptor limit and ends the process,
    // which would take the other tests down with it if called directly.
    const auto refreshThenSave = [&] {
        // A few descriptors to spare above those open now: far fewer than the refreshes below.
        const auto open
            = rlim_t(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::System).size());
        // Soft and hard limit are set together, 32 above the present use. A refresh that leaked a
        // single descriptor would use these up after about 32 of the 200 rounds, and the save that
        // follows would have none left to open its files.
        const rlimit limit { open + 32, open + 32 };
        // Exit code 2 keeps a limit that could not be set apart from a failed save, which exits
        // with 1. _Exit skips destructors and exit handlers, so the child tears down nothing of Qt
        // or the fixture.
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0)
            std::_Exit(2);
        for (int i = 0; i < 200; ++i)
            store->refresh();
        TaggedSegment segment;
        segment.id = QUuid::createUuid();
        segment.speaker = QStringLiteral("Alice");
        segment.end = 1;
        segment.text = QStringLiteral("still saved");
        const auto saved
            = store->saveMeeting(QStringLiteral("after"), std::nullopt, std::nullopt, std::nullopt, { segment });
        // Both halves matter: "after" in the list shows that the save reached the disk, "kept"
        // that the folder could still be read after all the refreshes.
        const bool ok = listedIds() == QStringList({ QStringLiteral("after"), QStringLiteral("kept") }) && saved;
        std::fprintf(stderr, "%s %s\n", ok ? "saved" : "failed", saved ? "" : qPrintable(saved.error().message));
        std::_Exit(ok ? 0 : 1);
    };
    // The child must exit with 0 and its stderr must match "saved". When it fails, stderr holds
    // "failed" and the message of the save error, if there was one.
    EXPECT_EXIT(refreshThenSave(), testing::ExitedWithCode(0), "saved");
}

TEST(MeetingStoreNames, DisplayNamesAndCreationDates)
{
    const QString stamped = QStringLiteral("2025-03-04_09-05-00");
    const QString shown = MeetingStore::displayName(stamped);
    // The exact wording of the shown date is left open; only parts of it are checked. For
    // 2025-03-04_09-05-00 that is the year, and the "05" that comes from the minutes.
    EXPECT_NE(shown, stamped);
    EXPECT_TRUE(shown.contains(u"2025")) << qPrintable(shown);
    EXPECT_TRUE(shown.contains(u"05")) << qPrintable(shown);
    // Only the exact, fully padded stamp is turned into a date. A stamp with a number after it, a
    // date without a time, unpadded digits and an empty name come back as they are.
    for (const char* name : { "2025-03-04_09-05-00 1", "Q3 review", "2025-03-04", "2025-3-4_9-5-0", "" })
        EXPECT_EQ(MeetingStore::displayName(QString::fromUtf8(name)), QString::fromUtf8(name)) << name;

    // The sources of the date are tried in order: birth time, stamp in the name, modification
    // time, distantPast(). All the dates differ, so the result tells which source won: with no
    // birth time the stamp gives 4 March 2025, 09:05, although the modification time is also
    // known.
    const QDateTime birth(QDate(2024, 1, 2), QTime(3, 4, 5));
    const QDateTime modified(QDate(2024, 6, 1), QTime(12, 0));
    EXPECT_EQ(MeetingStore::creationDate(birth, stamped, modified), birth);
    EXPECT_EQ(MeetingStore::creationDate({}, stamped, modified), QDateTime(QDate(2025, 3, 4), QTime(9, 5)));
    EXPECT_EQ(MeetingStore::creationDate({}, QStringLiteral("Q3 review"), modified), modified);
    EXPECT_EQ(MeetingStore::creationDate({}, QStringLiteral("Q3 review"), {}), SavedMeeting::distantPast());
}

TEST_F(MeetingStoreTest, RenameCleansTheNameAndNeverReplaces)
{
    // Each folder holds a file named after itself, so its contents can still be recognised once
    // the folder has another name.
    for (const char* name : { "a", "b", "c" })
        makeMeeting(QString::fromUtf8(name), { QStringLiteral("transcript.json"), QString::fromUtf8(name) });
    store->refresh();

    // The rows run in order and build on each other: "a" takes "Q3 review", so "b" gets " 1" and
    // "c" gets " 2", and the fourth row then renames the folder that "c" became. Cleaning trims
    // the ends and drops characters such as "!". In the fourth row the dropped character stood
    // last, and the space before it stays, so that name ends in a space.
    const struct
    {
        const char* from;
        const char* to;
        const char* expected;
    } cases[] = {
        { "a", "  Q3 review!\t ", "Q3 review" }, { "b", "Q3 review", "Q3 review 1" },
        { "c", "Q3 review", "Q3 review 2" },
        { "Q3 review 2", "R\u00e9union \u4f1a\u8b70 \u2728", "R\u00e9union \u4f1a\u8b70 " },
        { "Q3 review 1", "Q3 review 1", "Q3 review 1" }, // its own name counts as free
    };
    for (const auto& c : cases) {
        // No refresh() between the rows: listed() finds the result of the row before only because
        // renameMeeting() updates the list itself.
        const auto renamed = store->renameMeeting(listed(QString::fromUtf8(c.from)), QString::fromUtf8(c.to));
        ASSERT_TRUE(renamed) << c.to << ": " << qPrintable(renamed.error().message);
        EXPECT_EQ(renamed->id, QString::fromUtf8(c.expected));
        EXPECT_EQ(renamed->folderPath(), root.filePath(QString::fromUtf8(c.expected)));
        EXPECT_EQ(renamed->displayName, renamed->id);
        // Where the name stays the same, the old path is also the new one and must still exist, so
        // the check is left out.
        if (QByteArrayView(c.from) != QByteArrayView(c.expected)) {
            EXPECT_FALSE(QFileInfo::exists(root.filePath(QString::fromUtf8(c.from)))) << c.from;
        }
    }
    // Each folder kept its own contents.
    EXPECT_TRUE(QFileInfo::exists(root.filePath(QStringLiteral("Q3 review/a"))));
    EXPECT_TRUE(QFileInfo::exists(root.filePath(QStringLiteral("Q3 review 1/b"))));
    EXPECT_TRUE(QFileInfo::exists(root.filePath(QStringLiteral("R\u00e9union \u4f1a\u8b70 /c"))));
    EXPECT_EQ(listedIds(),
        QStringList({ QStringLiteral("Q3 review"), QStringLiteral("Q3 review 1"),
            QStringLiteral("R\u00e9union \u4f1a\u8b70 ") }));
}

TEST_F(MeetingStoreTest, RenameRejectsWhatIsNotOneFolderName)
{
    makeMeeting(QStringLiteral("team"));
    store->refresh();
    const SavedMeeting team = listed(QStringLiteral("team"));
    // Refused are names with nothing left after cleaning, the two dot names, and names with a
    // separator or a control character inside. A tab at the end of a name is merely trimmed, as
    // the rename test shows, but one in the middle makes the whole name invalid instead of being
    // dropped.
    for (const QString& name : { QString(), QStringLiteral("   "), QStringLiteral("\t"), QStringLiteral("!!!"),
             QStringLiteral("."), QStringLiteral(".."), QStringLiteral("a/b"), QStringLiteral("../x"),
             QStringLiteral("a\nb"), QStringLiteral("a\tb"), QString(QStringLiteral("a") + QChar(0) + u'b') }) {
        const auto renamed = store->renameMeeting(team, name);
        ASSERT_FALSE(renamed) << qPrintable(name);
        EXPECT_EQ(renamed.error().kind, MeetingStoreError::Kind::InvalidName) << qPrintable(name);
        EXPECT_FALSE(renamed.error().message.isEmpty());
    }
    EXPECT_EQ(listedIds(), QStringList { QStringLiteral("team") });
    // Looks at the disk itself, hidden entries included: a refused rename must leave nothing
    // beside the untouched folder.
    EXPECT_EQ(root.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList { team.id });
}

TEST_F(MeetingStoreTest, BusyMeetingsAreNeitherRenamedNorDeleted)
{
    makeMeeting(QStringLiteral("refining"));
    store->refresh();
    const SavedMeeting meeting = listed(QStringLiteral("refining"));
    // The marks belong to the folder URL, not to the SavedMeeting value, so the copy taken before
    // the marking is refused as well.
    store->markBusy(meeting.folderURL);
    store->markBusy(meeting.folderURL);
    store->clearBusy(meeting.folderURL); // marks nest: still busy

    const auto renamed = store->renameMeeting(meeting, QStringLiteral("other"));
    ASSERT_FALSE(renamed);
    EXPECT_EQ(renamed.error().kind, MeetingStoreError::Kind::Busy);
    EXPECT_TRUE(renamed.error().message.contains(u"refining"));
    const auto deleted = store->deleteMeeting(meeting);
    ASSERT_FALSE(deleted);
    EXPECT_EQ(deleted.error().kind, MeetingStoreError::Kind::Busy);
    EXPECT_TRUE(QFileInfo(meeting.folderPath()).isDir());

    // The second clear matches the second mark. The rename refused above now succeeds unchanged,
    // so the mark alone had held it back.
    store->clearBusy(meeting.folderURL);
    EXPECT_FALSE(store->isBusy(meeting.folderURL));
    EXPECT_TRUE(store->renameMeeting(meeting, QStringLiteral("other")));
}

TEST_F(MeetingStoreTest, DeleteActsOnlyOnADirectChildOfTheMeetingsFolder)
{
    // Both folders hold a transcript, so they look like real meetings and can be refused only for
    // where they are.
    const QString outside = makeFolder(TestEnvironment::home() + u"/outside", { QStringLiteral("transcript.json") });
    const QString nested = makeMeeting(QStringLiteral("a/b"));
    // Built by hand, because the list would not hand out such locations; deleteMeeting() has to
    // judge the URL it is given.
    const auto meetingAt = [](const QUrl& url) {
        return SavedMeeting { QStringLiteral("x"), url, {}, {}, true, true };
    };
    // The meetings folder itself in several spellings, its parent, a folder two levels down, one
    // elsewhere and a URL that is no file. Comparing the start of the path would not do:
    // root/a/../../Notes begins with the root but names the Notes folder beside it.
    const QUrl refused[] = {
        QUrl::fromLocalFile(root.path()),
        QUrl::fromLocalFile(root.path() + u"/"),
        QUrl::fromLocalFile(root.path() + u"/.."),
        QUrl::fromLocalFile(root.path() + u"/../Meetings"),
        QUrl::fromLocalFile(root.path() + u"/a/../../Notes"),
        QUrl::fromLocalFile(nested),
        QUrl::fromLocalFile(outside),
        QUrl(QStringLiteral("https://example.invalid/Meetings/x")),
    };
    for (const QUrl& url : refused) {
        const auto deleted = store->deleteMeeting(meetingAt(url));
        ASSERT_FALSE(deleted) << qPrintable(url.toString());
        EXPECT_EQ(deleted.error().kind, MeetingStoreError::Kind::OutsideMeetingsFolder) << qPrintable(url.toString());
    }
    // An error returned after files were already gone would be worthless, so the folders are
    // looked up again.
    EXPECT_TRUE(QFileInfo(root.path()).isDir());
    EXPECT_TRUE(QFileInfo(nested).isDir());
    EXPECT_TRUE(QFileInfo(outside).isDir());

    // A linked meeting folder: the link goes, what it points at stays.
    ASSERT_TRUE(QFile::link(outside, root.filePath(QStringLiteral("linked"))));
    makeMeeting(QStringLiteral("done"));
    store->refresh();
    // The folder "a" is absent here although it exists: it holds only the folder "b", no recording
    // or transcript of its own.
    ASSERT_EQ(listedIds(), QStringList({ QStringLiteral("done"), QStringLiteral("linked") }));
    ASSERT_TRUE(store->deleteMeeting(listed(QStringLiteral("linked"))));
    // A recursive delete that followed the link would have emptied this folder.
    EXPECT_TRUE(QFileInfo::exists(outside + u"/transcript.json"));
    ASSERT_TRUE(store->deleteMeeting(listed(QStringLiteral("done"))));
    EXPECT_FALSE(QFileInfo::exists(root.filePath(QStringLiteral("done"))));
    EXPECT_TRUE(store->meetings().isEmpty());
}

TEST_F(MeetingStoreTest, WatcherSeesExternalChangesAndARecreatedFolder)
{
    // The rename brings folder and transcript in as one step, so the store cannot catch the folder
    // half filled. The last part of this test covers the other case.
    const auto bringIn = [&](const QString& name) {
        // Another program moves a finished folder in, as a whole.
        const QString staged
            = makeFolder(TestEnvironment::home() + u"/staging/" + name, { QStringLiteral("transcript.json") });
        ASSERT_TRUE(QDir().rename(staged, root.filePath(name)));
    };
    bringIn(QStringLiteral("first"));
    // Nothing in this test calls refresh(), so the list changes only through the store's own
    // watching, which takes a moment; hence the waits.
    ASSERT_TRUE(testsupport::waitUntil([&] { return listedIds() == QStringList { QStringLiteral("first") }; }));
    ASSERT_TRUE(testsupport::removeTree(root.filePath(QStringLiteral("first"))));
    ASSERT_TRUE(testsupport::waitUntil([&] { return store->meetings().isEmpty(); }));

    bringIn(QStringLiteral("second"));
    ASSERT_TRUE(testsupport::waitUntil([&] { return !store->meetings().isEmpty(); }));
    // A watch ends with the folder it was set on. To see "third", the store must notice that the
    // meetings folder is back and watch the new one.
    ASSERT_TRUE(testsupport::removeTree(root.path()));
    ASSERT_TRUE(testsupport::waitUntil([&] { return store->meetings().isEmpty(); }));
    ASSERT_TRUE(QDir().mkpath(root.path()));
    bringIn(QStringLiteral("third"));
    ASSERT_TRUE(testsupport::waitUntil([&] { return listedIds() == QStringList { QStringLiteral("third") }; }));

    // A copy or a sync makes the folder first and fills it a moment later.
    QSignalSpy listings(store.get(), &MeetingStore::meetingsChanged);
    ASSERT_TRUE(root.mkdir(QStringLiteral("fourth")));
    // The list stays the same while "fourth" is empty, so the signal is the one sign that the
    // store has looked at it. Without this wait the folder could be filled before it was first
    // seen, and the test would prove nothing about late files.
    ASSERT_TRUE(testsupport::waitUntil([&] { return !listings.isEmpty(); })) << "the empty folder is seen";
    EXPECT_EQ(listedIds(), QStringList { QStringLiteral("third") });
    // The transcript appears inside the subfolder, a change that a watch on the meetings folder
    // alone does not report.
    makeFolder(root.filePath(QStringLiteral("fourth")), { QStringLiteral("transcript.json") });
    EXPECT_TRUE(testsupport::waitUntil([&] { return listedIds().contains(QStringLiteral("fourth")); }));
}

} // namespace

// A meeting folder whose name is not valid UTF-8 is listed by a name to show, its real bytes kept: its transcript
// is read, and renaming and deleting act on that very folder.
TEST_F(MeetingStoreTest, AFolderNameThatIsNoUtf8IsListedAndActedOnByItsRealBytes)
{
    TaggedSegment segment;
    segment.id = QUuid::createUuid();
    segment.speaker = QStringLiteral("Alice");
    segment.end = 1;
    segment.text = QStringLiteral("raw name");
    ASSERT_TRUE(store->saveMeeting(QStringLiteral("source"), std::nullopt, std::nullopt, std::nullopt, { segment }));
    // The names are put together as bytes and handed to the system calls directly, because a
    // QString cannot carry the lone bytes 0xff and 0xfe through to the disk.
    const QByteArray folder = QFile::encodeName(root.path()) + '/';
    const auto raw = [&](const QByteArray& name) { return QByteArray(folder + name); };
    ASSERT_EQ(::rename(raw("source").constData(), raw("meet\xff").constData()), 0);
    ASSERT_EQ(::mkdir(raw("gone\xfe").constData(), 0700), 0);
    // writeFile() is given its path as a QString, so the file is first made under a plain name and
    // then moved into the oddly named folder.
    writeFile(QString::fromUtf8(folder) + u"placeholder"_qs, "x");
    ASSERT_EQ(::rename(raw("placeholder").constData(), raw("gone\xfe/transcript.json").constData()), 0);
    store->refresh();

    QStringList shown;
    for (const SavedMeeting& meeting : store->meetings())
        shown << meeting.displayName;
    shown.sort();
    // Each undecodable byte is shown as U+FFFD. That name exists nowhere on disk, so a path built
    // from it would lead to nothing.
    ASSERT_EQ(shown, (QStringList { u"gone\ufffd"_qs, u"meet\ufffd"_qs }));
    const auto byName = [&](const QString& name) {
        for (const SavedMeeting& meeting : store->meetings()) {
            if (meeting.displayName == name)
                return meeting;
        }
        return SavedMeeting {};
    };

    const SavedMeeting meet = byName(u"meet\ufffd"_qs);
    // Succeeds only if the meeting still carries the real bytes of its folder name.
    const auto transcript = store->readTranscript(meet);
    ASSERT_TRUE(transcript) << qPrintable(transcript.error().message);
    ASSERT_EQ(transcript->size(), 1);
    EXPECT_EQ(transcript->first().text, u"raw name");

    const auto renamed = store->renameMeeting(meet, QStringLiteral("Renamed"));
    ASSERT_TRUE(renamed) << qPrintable(renamed.error().message);
    // The original folder must be gone under its real name, which rules out a copy made beside it.
    EXPECT_NE(::access(raw("meet\xff").constData(), F_OK), 0);
    EXPECT_TRUE(QFileInfo::exists(root.filePath(QStringLiteral("Renamed/transcript.json"))));

    ASSERT_TRUE(store->deleteMeeting(byName(u"gone\ufffd"_qs)));
    EXPECT_NE(::access(raw("gone\xfe").constData(), F_OK), 0);
    EXPECT_EQ(listedIds(), QStringList { QStringLiteral("Renamed") });
    EXPECT_EQ(root.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList { u"Renamed"_qs });
}
