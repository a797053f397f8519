#include "search/SearchFileCache.h"

#include <sys/stat.h>
#include <unistd.h>

#include "SearchEngineFixture.h"
#include "Wait.h"
#include "notes/NoteFileSession.h"

namespace
{

// What a fresh engine, reading every file, finds: (title, snippet, score) of each result.
using Seen = QList<std::tuple<QString, QString, double>>;

Seen seen(const QList<SearchResult>& results)
{
    Seen list;
    for (const SearchResult& r : results)
        list.append({ r.title, r.snippet, r.score });
    return list;
}

class SearchCache : public SearchEngineTest
{
protected:
    void SetUp() override
    {
        SearchEngineTest::SetUp();
        settled = QDateTime::currentDateTimeUtc().addSecs(-600);
        for (int i = 0; i < 3; ++i)
            setModified(
                writeNote(QStringLiteral("note %1.blocknote").arg(i), { QStringLiteral("heron at dawn") }), settled);
        notePath = notes.filePath(QStringLiteral("note 1.blocknote"));
        writeMeeting(QStringLiteral("Walk"), { line(QStringLiteral("Ann"), QStringLiteral("a heron")) });
    }

    /// A search a moment after the last one, as late as a file changed by another program is found.
    QList<SearchResult> searchLater(const QString& query)
    {
        clock.advance(SearchEngine::kRecheckInterval);
        return search(query);
    }

    Seen fresh(const QString& query)
    {
        SearchEngine other(*documents, *meetings, clock);
        return seen(search(other, query));
    }

    QDateTime settled;
    QString notePath;
};

TEST_F(SearchCache, ASecondSearchReadsOnlyWhatChanged)
{
    search(QStringLiteral("heron"));
    EXPECT_EQ(engine->lastFilesRead(), 4);
    search(QStringLiteral("dawn"));
    EXPECT_EQ(engine->lastFilesRead(), 0);
    EXPECT_EQ(engine->lastFilesReused(), 4);

    writeNote(QStringLiteral("note 1.blocknote"), { QStringLiteral("egret at dusk") });
    searchLater(QStringLiteral("heron"));
    EXPECT_EQ(engine->lastFilesRead(), 1);
    EXPECT_EQ(engine->lastFilesReused(), 3);
}

struct Change
{
    const char* name;
    QString newText;
    int secondsLater; // the new modification time, from the old one
};

class SearchCacheChange : public SearchCache, public testing::WithParamInterface<Change>
{ };

TEST_P(SearchCacheChange, GivesWhatAFreshReadGives)
{
    const QList<SearchResult> before = search(QStringLiteral("heron"));
    ASSERT_EQ(before.size(), 4);
    const qint64 oldSize = QFileInfo(notePath).size();

    writeNote(QStringLiteral("note 1.blocknote"), { GetParam().newText });
    setModified(notePath, settled.addSecs(GetParam().secondsLater));
    ASSERT_EQ(QFileInfo(notePath).size() == oldSize, GetParam().secondsLater != 0) << "the case is what it says";

    for (const char* query : { "heron", "egret" }) {
        const Seen cached = seen(searchLater(QString::fromLatin1(query)));
        EXPECT_EQ(cached, fresh(QString::fromLatin1(query))) << query;
    }
    EXPECT_EQ(seen(search(QStringLiteral("egret"))).size(), 1);
}

INSTANTIATE_TEST_SUITE_P(Files, SearchCacheChange,
    testing::Values(Change { "SameSizeNewTime", QStringLiteral("egret at dusk"), 1 },
        Change { "NewSizeSameTime", QStringLiteral("egret at dusk, later"), 0 }),
    [](const auto& info) { return std::string(info.param.name); });

// A library large enough to be read on several threads: every file is read once, each lands with its own text, and
// a file changed since is the only one read again.
TEST_F(SearchCache, ALargeLibraryIsReadOnceOnSeveralThreadsAndEachFileKeepsItsText)
{
    constexpr int kNotes = 120;
    constexpr int kMeetings = 40;
    for (int i = 0; i < kNotes; ++i) {
        setModified(
            writeNote(QStringLiteral("many %1.blocknote").arg(i), { QStringLiteral("kestrel%1 over the hill").arg(i) }),
            settled);
    }
    for (int i = 0; i < kMeetings; ++i)
        writeMeeting(QStringLiteral("Meeting %1").arg(i),
            { line(QStringLiteral("Bo"), QStringLiteral("osprey%1 seen").arg(i)) });

    // The result titled after note i shows note i's own words (no read landed in another file's place).
    const auto snippetOf = [](const QList<SearchResult>& results, const QString& title) {
        for (const SearchResult& result : results) {
            if (result.title == title)
                return result.snippet;
        }
        return QString();
    };
    search(QStringLiteral("kestrel"));
    EXPECT_EQ(engine->lastFilesRead(), 4 + kNotes + kMeetings);
    for (const int i : { 0, 59, 119 }) {
        const QString snippet = snippetOf(search(QStringLiteral("kestrel%1").arg(i)), QStringLiteral("many %1").arg(i));
        EXPECT_TRUE(snippet.contains(QStringLiteral("kestrel%1 over").arg(i))) << i << ": " << snippet.toStdString();
    }
    const QList<SearchResult> heard = search(QStringLiteral("osprey33"));
    EXPECT_TRUE(std::any_of(heard.begin(), heard.end(),
        [](const SearchResult& result) { return result.snippet.contains(QStringLiteral("osprey33 seen")); }));
    EXPECT_EQ(engine->lastFilesRead(), 0);

    writeNote(QStringLiteral("many 42.blocknote"), { QStringLiteral("plover in the reeds") });
    EXPECT_EQ(snippetOf(searchLater(QStringLiteral("plover")), QStringLiteral("many 42")),
        QStringLiteral("plover in the reeds"));
    EXPECT_EQ(engine->lastFilesRead(), 1);
    EXPECT_EQ(engine->lastFilesReused(), 3 + kNotes + kMeetings);
}

TEST_F(SearchCache, AFileChangedJustBeforeItWasReadIsReadAgain)
{
    // File times tick coarsely: a file written in the same tick as it was read may change again unseen, so it is
    // not kept until its last change lies well before the read.
    clock.setNow(QDateTime::currentDateTimeUtc());
    writeNote(QStringLiteral("note 1.blocknote"), { QStringLiteral("egret at dusk") });
    searchLater(QStringLiteral("heron"));
    searchLater(QStringLiteral("heron"));
    EXPECT_EQ(engine->lastFilesRead(), 4) << "every file was written just now";

    clock.setNow(QDateTime::currentDateTimeUtc().addSecs(60));
    searchLater(QStringLiteral("heron"));
    searchLater(QStringLiteral("heron"));
    EXPECT_EQ(engine->lastFilesRead(), 0);
}

TEST_F(SearchCache, ANoteOrTranscriptThatIsNoRegularFileIsNeverRead)
{
    // A link to an endless device and a pipe that no one writes: reading either would never end.
    ASSERT_EQ(
        ::symlink("/dev/zero", QFile::encodeName(notes.filePath(QStringLiteral("zero.blocknote"))).constData()), 0);
    ASSERT_EQ(::mkfifo(QFile::encodeName(notes.filePath(QStringLiteral("pipe.blocknote"))).constData(), 0600), 0);
    ASSERT_TRUE(QDir().mkpath(meetingsRoot.filePath(QStringLiteral("Zero"))));
    ASSERT_EQ(::symlink("/dev/zero",
                  QFile::encodeName(meetingsRoot.filePath(QStringLiteral("Zero/transcript.json"))).constData()),
        0);
    documents->refresh();
    meetings->refresh();
    EXPECT_EQ(seen(search(QStringLiteral("heron"))).size(), 4);
}

TEST_F(SearchCache, DeletedFilesAreForgotten)
{
    search(QStringLiteral("heron"));
    ASSERT_TRUE(QFile::remove(notePath));
    EXPECT_EQ(seen(searchLater(QStringLiteral("heron"))), fresh(QStringLiteral("heron")));
    EXPECT_EQ(engine->lastFilesReused(), 3);
}

// Between checks of the disk a search scores what the last check found and touches no file; a file changed by
// another program is found by a search kRecheckInterval after the last check.
TEST_F(SearchCache, AFileChangedByAnotherProgramIsFoundByASearchAMomentLater)
{
    search(QStringLiteral("heron"));
    // The notes tree's and the meetings' own notices of the files written before have come and been checked.
    ASSERT_TRUE(testsupport::waitUntil([&] { return !engine->isPreparing(); }, std::chrono::seconds(20)));
    writeNote(QStringLiteral("note 1.blocknote"), { QStringLiteral("egret at dusk") });
    search(QStringLiteral("egret"));
    EXPECT_EQ(engine->lastFilesRead(), 0);
    EXPECT_EQ(engine->lastFilesReused(), 4);

    EXPECT_EQ(titles(searchLater(QStringLiteral("egret"))), QStringList { QStringLiteral("note 1") });
    EXPECT_EQ(engine->lastFilesRead(), 1);
}

// What the app writes, a note through the open note's file or a transcript through the meetings, is found by the
// very next search, however soon.
TEST_F(SearchCache, WhatTheAppSavesIsFoundByTheNextSearch)
{
    NoteFileSession session(clock);
    // As the app connects them.
    QObject::connect(&session, &NoteFileSession::written, engine.get(), &SearchEngine::filesWritten);
    ASSERT_EQ(search(QStringLiteral("heron")).size(), 4);

    ASSERT_TRUE(session.open(notePath));
    session.document().updateBlocks(
        QStringLiteral(R"([{"type":"paragraph","content":[{"type":"text","text":"egret at dusk"}]}])"));
    ASSERT_TRUE(session.save());
    EXPECT_EQ(titles(search(QStringLiteral("egret"))), QStringList { QStringLiteral("note 1") });
    EXPECT_EQ(engine->lastFilesRead(), 1);

    ASSERT_EQ(meetings->meetings().size(), 1);
    ASSERT_TRUE(meetings->saveTranscriptEntries(
        meetings->meetings().first(), { line(QStringLiteral("Ann"), QStringLiteral("a kingfisher")) }));
    EXPECT_EQ(snippets(search(QStringLiteral("kingfisher"))), QStringList { QStringLiteral("Ann: a kingfisher") });
    EXPECT_EQ(engine->lastFilesRead(), 1);
}

// A modification time far ahead of the clock (set by a program, or copied from a machine whose clock ran ahead)
// cannot come again with a write: once the file's change has settled, it is kept like any other.
TEST_F(SearchCache, AFileDatedAheadOfTheClockIsKept)
{
    setModified(notePath, clock.now().addDays(30));
    searchLater(QStringLiteral("heron"));
    EXPECT_EQ(engine->lastFilesRead(), 4);
    searchLater(QStringLiteral("heron"));
    EXPECT_EQ(engine->lastFilesRead(), 0);
}

// A new engine reads the library in the background before anyone searches, and again a moment after the notes
// tree or the meetings change: the searches after that read no file.
TEST_F(SearchCache, TheLibraryIsReadInTheBackgroundAtStartAndAfterAChange)
{
    SearchEngine other(*documents, *meetings, clock);
    QSignalSpy prepared(&other, &SearchEngine::prepared);
    EXPECT_TRUE(other.isPreparing());
    ASSERT_TRUE(prepared.wait(20000));
    EXPECT_FALSE(other.isPreparing());
    EXPECT_EQ(seen(search(other, QStringLiteral("heron"))).size(), 4);
    EXPECT_EQ(other.lastFilesRead(), 0);
    EXPECT_EQ(other.lastFilesReused(), 4);

    setModified(writeNote(QStringLiteral("Later/new note.blocknote"), { QStringLiteral("a heron again") }), settled);
    documents->refresh();
    writeMeeting(QStringLiteral("Second walk"), { line(QStringLiteral("Bob"), QStringLiteral("two herons")) });
    ASSERT_TRUE(prepared.wait(20000));
    EXPECT_EQ(seen(search(other, QStringLiteral("heron"))), fresh(QStringLiteral("heron")));
    EXPECT_EQ(other.lastFilesRead(), 0);
    EXPECT_EQ(other.lastFilesReused(), 6);
}

} // namespace
