#include "search/SearchFileCache.h"

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <vector>

#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "RemoveTree.h"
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
    // File times tick coarsely: a file written in the same tick as it was read may change again with the same
    // stamp, so it is not kept until its last change lies well before the read: a change in its folder reads it
    // again.
    clock.setNow(QDateTime::currentDateTimeUtc());
    writeNote(QStringLiteral("note 1.blocknote"), { QStringLiteral("egret at dusk") });
    for (int i = 0; i < 3; ++i)
        setModified(notes.filePath(QStringLiteral("note %1.blocknote").arg(i)), clock.now());
    search(QStringLiteral("heron"));
    EXPECT_EQ(engine->lastFilesRead(), 4);
    writeNote(QStringLiteral("note 2.blocknote"), { QStringLiteral("heron at dawn") });
    search(QStringLiteral("heron"));
    EXPECT_EQ(engine->lastFilesRead(), 4) << "every file was written just now";

    clock.setNow(QDateTime::currentDateTimeUtc().addSecs(60));
    writeNote(QStringLiteral("note 2.blocknote"), { QStringLiteral("heron at noon") });
    search(QStringLiteral("heron"));
    EXPECT_EQ(engine->lastFilesRead(), 4) << "none was kept";
    writeNote(QStringLiteral("note 2.blocknote"), { QStringLiteral("heron at dusk") });
    search(QStringLiteral("heron"));
    EXPECT_EQ(engine->lastFilesRead(), 1) << "only the note written again";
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

// A file changed by another program is found by the very next search, however soon: the folders are watched. On
// a library at rest a search reads, lists and looks at nothing, however long after the last one.
TEST_F(SearchCache, AFileChangedByAnotherProgramIsFoundByTheNextSearch)
{
    search(QStringLiteral("heron"));
    // The notes tree's and the meetings' own notices of the files written before have come and been checked.
    ASSERT_TRUE(testsupport::waitUntil([&] { return !engine->isPreparing(); }, std::chrono::seconds(20)));
    writeNote(QStringLiteral("note 1.blocknote"), { QStringLiteral("egret at dusk") });
    EXPECT_EQ(titles(search(QStringLiteral("egret"))), QStringList { QStringLiteral("note 1") });
    EXPECT_EQ(engine->lastFilesRead(), 1);
    EXPECT_EQ(engine->lastFilesReused(), 3);
    EXPECT_EQ(engine->lastFoldersListed(), 1);

    for (int i = 0; i < 2; ++i) {
        searchLater(QStringLiteral("egret"));
        EXPECT_EQ(engine->lastFilesRead(), 0);
        EXPECT_EQ(engine->lastFilesReused(), 4);
        EXPECT_EQ(engine->lastFoldersListed(), 0);
    }
    // Files that are no note, and hidden ones, change nothing search finds: no folder is listed for them.
    writeFile(notes.filePath(QStringLiteral("picture.png")), "png");
    writeFile(notes.filePath(QStringLiteral(".note 1.blocknote.swp")), "swap");
    EXPECT_EQ(titles(search(QStringLiteral("egret"))), QStringList { QStringLiteral("note 1") });
    EXPECT_EQ(engine->lastFoldersListed(), 0);
}

// Changes another program makes, each found by the very next search (no time passes on the engine's clock).
class SearchCacheOutsideChange;
struct OutsideChange
{
    const char* name;
    std::function<void(SearchCacheOutsideChange&)> change;
    const char* query;
    QStringList titles;
};

class SearchCacheOutsideChange : public SearchCache, public testing::WithParamInterface<OutsideChange>
{
public:
    using SearchCache::line;
    using SearchCache::meetingsRoot;
    using SearchCache::notes;
    using SearchCache::writeFile;
    using SearchCache::writeNote;
};

TEST_P(SearchCacheOutsideChange, IsFoundByTheNextSearch)
{
    setModified(writeNote(QStringLiteral("Deep/Deeper/old.blocknote"), { QStringLiteral("an ibis") }), settled);
    documents->refresh();
    ASSERT_EQ(search(QStringLiteral("ibis")).size(), 1);
    ASSERT_TRUE(testsupport::waitUntil([&] { return !engine->isPreparing(); }, std::chrono::seconds(20)));
    GetParam().change(*this);
    QStringList found = titles(search(QString::fromUtf8(GetParam().query)));
    found.sort();
    EXPECT_EQ(found, GetParam().titles);
    EXPECT_EQ(seen(engine->results()), fresh(QString::fromUtf8(GetParam().query)));
}

INSTANTIATE_TEST_SUITE_P(Library, SearchCacheOutsideChange,
    testing::Values(OutsideChange { "NoteRewrittenInASubfolder",
                        [](SearchCacheOutsideChange& c) {
                            c.writeNote(QStringLiteral("Deep/Deeper/old.blocknote"), { QStringLiteral("a spoonbill") });
                        },
                        "spoonbill", { QStringLiteral("old") } },
        OutsideChange { "NoteDeleted",
            [](SearchCacheOutsideChange& c) {
                ASSERT_TRUE(QFile::remove(c.notes.filePath(QStringLiteral("Deep/Deeper/old.blocknote"))));
            },
            "ibis", {} },
        OutsideChange { "NoteInANewFolder",
            [](SearchCacheOutsideChange& c) {
                c.writeNote(QStringLiteral("Deep/New/Newer/fresh.blocknote"), { QStringLiteral("an ibis too") });
            },
            "ibis", { QStringLiteral("fresh"), QStringLiteral("old") } },
        OutsideChange { "FolderRenamed",
            [](SearchCacheOutsideChange& c) {
                ASSERT_TRUE(QDir(c.notes.filePath(QStringLiteral("Deep")))
                                .rename(QStringLiteral("Deeper"), QStringLiteral("Moved")));
                // A note written into the moved folder at once is found under its new path too.
                c.writeNote(QStringLiteral("Deep/Moved/second.blocknote"), { QStringLiteral("an ibis again") });
            },
            "ibis", { QStringLiteral("old"), QStringLiteral("second") } },
        OutsideChange { "FolderDeleted",
            [](SearchCacheOutsideChange& c) {
                ASSERT_TRUE(testsupport::removeTree(c.notes.filePath(QStringLiteral("Deep"))));
            },
            "ibis", {} },
        OutsideChange { "TranscriptRewritten",
            [](SearchCacheOutsideChange& c) {
                c.writeFile(c.meetingsRoot.filePath(QStringLiteral("Walk/transcript.json")),
                    TranscriptEntry::encodeFile({ c.line(QStringLiteral("Ann"), QStringLiteral("an ibis")) }));
            },
            "ibis", { QStringLiteral("Walk"), QStringLiteral("old") } }),
    [](const auto& info) { return std::string(info.param.name); });

// A note that is a link: a change to what it leads to is in no watched folder, so it is found by a search a moment
// later, as every change was before folders were watched.
TEST_F(SearchCache, AChangeToWhatANoteLinkLeadsToIsFoundByASearchAMomentLater)
{
    // Outside every watched folder.
    QTemporaryDir elsewhere;
    ASSERT_TRUE(elsewhere.isValid());
    const QString target = elsewhere.filePath(QStringLiteral("target"));
    writeFile(target, *BlockNoteFile { 1, QString(), { paragraph(QStringLiteral("a stork")) } }.toJSON());
    setModified(target, settled);
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(),
                  QFile::encodeName(notes.filePath(QStringLiteral("linked.blocknote"))).constData()),
        0);
    ASSERT_EQ(titles(search(QStringLiteral("stork"))), QStringList { QStringLiteral("linked") });
    writeFile(target, *BlockNoteFile { 1, QString(), { paragraph(QStringLiteral("a crane")) } }.toJSON());
    setModified(target, settled.addSecs(5));
    EXPECT_EQ(titles(searchLater(QStringLiteral("crane"))), QStringList { QStringLiteral("linked") });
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

TEST_F(SearchCache, ALargeFilesTextsLieInAMappedFileThatLeavesNothingBehind)
{
    // Sentences of mixed case, one of them not ASCII, so the folded copy differs from the text.
    QStringList sentences;
    for (int i = 0; i < 200; ++i)
        sentences.append(QStringLiteral("Sentence %1 About The Heron Café").arg(i));
    const QString path = writeNote(QStringLiteral("long.blocknote"), { sentences.join(QStringLiteral(". ")) });
    QList<TranscriptEntry> lines;
    for (int i = 0; i < 300; ++i)
        lines.append(line(QStringLiteral("Zoë Ann"), QStringLiteral("  Line %1 of the HERON walk \n").arg(i)));
    const SavedMeeting walk = writeMeeting(QStringLiteral("Long walk"), lines);

    const auto note = SearchFileCache::readNote(path);
    const auto transcript = SearchFileCache::readTranscript(walk.folderPath() + QStringLiteral("/transcript.json"));
    ASSERT_TRUE(note && transcript);
    EXPECT_TRUE(note->pieces.isMapped());
    EXPECT_TRUE(transcript->searchTexts.isMapped());
    ASSERT_EQ(note->pieces.size(), 200u);
    ASSERT_EQ(transcript->lines.size(), 300u);
    for (size_t i : { size_t(0), size_t(117), size_t(199) }) {
        const QString expected = QStringLiteral("Sentence %1 About The Heron Café").arg(i);
        EXPECT_EQ(QString::fromUtf8(note->pieces.text(i)), expected);
        // The folded bytes are the matcher's own folding of the text.
        const QByteArray raw = expected.toUtf8();
        std::vector<uint8_t> folded(size_t(raw.size()));
        const fuzzymatch::PreparedCandidate fresh = fuzzymatch::prepareCandidate(
            fuzzymatch::ByteSpan(reinterpret_cast<const uint8_t*>(raw.data()), size_t(raw.size())),
            fuzzymatch::MutableByteSpan(folded.data(), folded.size()));
        const fuzzymatch::PreparedCandidate candidate = note->pieces.candidate(i);
        EXPECT_EQ(std::vector<uint8_t>(candidate.lowered.begin(), candidate.lowered.end()),
            std::vector<uint8_t>(fresh.lowered.begin(), fresh.lowered.end()));
        EXPECT_EQ(candidate.charBitmask, fresh.charBitmask);
        EXPECT_FALSE(candidate.isASCII);
    }
    for (size_t i : { size_t(0), size_t(299) }) {
        EXPECT_EQ(transcript->speaker(i), QStringLiteral("Zoë Ann"));
        EXPECT_EQ(transcript->text(i), QStringLiteral("Line %1 of the HERON walk").arg(i));
    }
    // What the engine shows of them comes out of the mapped bytes.
    const QList<SearchResult> results = search(QStringLiteral("heron walk"));
    ASSERT_FALSE(results.isEmpty());
    const QRegularExpression shown(QStringLiteral("^Zoë Ann: Line \\d+ of the HERON walk$"));
    for (const SearchResult& result : results) {
        if (result.title != QStringLiteral("long"))
            EXPECT_TRUE(shown.match(result.snippet).hasMatch()) << qPrintable(result.snippet);
    }
    // The mapped files have no names: the cache folder holds none.
    const QDir folder(QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QStringLiteral("/search"));
    EXPECT_TRUE(folder.exists());
    EXPECT_TRUE(folder.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
}
