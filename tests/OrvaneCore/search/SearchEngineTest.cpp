/*
 * Tests the search over notes and meeting transcripts from files on disk to published results. The
 * first half fixes the visible rules: snippets and their length, which titles and files count, the
 * ranking and limit, and how a newer or empty query replaces a running search. The second half
 * scores every text directly with the matcher, orders and cuts that list, and demands the same
 * titles, snippets and scores from the engine, which takes shortcuts. Random texts there come from
 * fixed seeds, and the same texts are written to disk and kept in memory for the comparison.
 */
#include "search/SearchEngine.h"

#include <random>
#include <tuple>

#include <QSet>

#include "FuzzyMatcher.h"
#include "SearchEngineFixture.h"
#include "Wait.h"
#include "search/SearchIndex.h"
#include "search/SearchText.h"

namespace
{

// `start`, three characters of several UTF-16 units each (an emoji with a skin tone, a flag, an "e" with a
// combining accent), then "x" up to `count` characters in all.
QString characters(const QString& start, int count)
{
    QString text = start + QStringLiteral("\U0001F44D\U0001F3FD\U0001F1E9\U0001F1EAe\u0301");
    // The three special characters count as 3 but take 4 + 4 + 2 = 10 UTF-16 units. For "marmalade
    // " and 140 characters the loop adds 127 times "x", which makes 147 units, so a limit counted
    // in units would wrongly cut this text. size() counts characters correctly only for a plain
    // `start`, as used here.
    for (int i = int(start.size()) + 3; i < count; ++i)
        text += u'x';
    return text;
}

TEST_F(SearchEngineTest, BestSentenceIsTheSnippetCutAfter140Characters)
{
    const QString whole = characters(QStringLiteral("marmalade "), 140);
    const QString cut = characters(QStringLiteral("marmalade "), 141);
    writeNote(QStringLiteral("n140.blocknote"), { whole });
    writeNote(QStringLiteral("n141.blocknote"), { cut });
    const QList<SearchResult> results = search(QStringLiteral("marmalade"));
    ASSERT_EQ(results.size(), 2);
    // Both notes are looked up by title, so the test does not depend on which of them ranks first.
    QHash<QString, QString> byTitle;
    for (const SearchResult& result : results)
        byTitle.insert(result.title, result.snippet);
    EXPECT_EQ(byTitle.value(QStringLiteral("n140")), whole);
    // The two texts differ only by one final "x", so the first 140 characters of the longer one
    // are exactly `whole`.
    EXPECT_EQ(byTitle.value(QStringLiteral("n141")), whole + QStringLiteral("..."))
        << "140 characters of the 141 and an ellipsis";
}

TEST_F(SearchEngineTest, TitleIsTheSnippetUntilASentenceScoresHigher)
{
    writeNote(QStringLiteral("Quince.blocknote"), { QStringLiteral("Nothing to see here.") });
    writeNote(QStringLiteral("Quince jam.blocknote"), { QStringLiteral("Other text. Quince") });
    const QList<SearchResult> results = search(QStringLiteral("quince"));
    QHash<QString, SearchResult> byTitle;
    for (const SearchResult& result : results)
        byTitle.insert(result.title, result);
    ASSERT_EQ(byTitle.size(), 2);
    // The title is already the whole query, so no sentence can score higher and the title stays
    // the snippet.
    EXPECT_EQ(byTitle[QStringLiteral("Quince")].snippet, QStringLiteral("Quince"));
    // Here the title "Quince jam" matches only in part, and the second sentence, "Quince", is the
    // better match and takes its place.
    EXPECT_EQ(byTitle[QStringLiteral("Quince jam")].snippet, QStringLiteral("Quince"));
    EXPECT_EQ(byTitle[QStringLiteral("Quince")].kind,
        SearchResult::Kind::note(QUrl::fromLocalFile(notes.filePath(QStringLiteral("Quince.blocknote")))));
}

// A note as "New Document" makes it (stored title "Untitled"), then renamed or not, searched for.
struct StoredTitleCase
{
    const char* name;
    const char* fileName; // what the note is called at the search; nothing: kept as "Untitled"
    const char* query;
    QStringList snippets; // of the note's result; empty: it is not found
};

class StoredTitle : public SearchEngineTest, public testing::WithParamInterface<StoredTitleCase>
{ };

TEST_P(StoredTitle, OnlyTheNotesOwnNameIsSearched)
{
    const StoredTitleCase& c = GetParam();
    const auto made = documents->createNewDocument(QStringLiteral("Untitled"));
    ASSERT_TRUE(made.hasValue());
    // What the editor saves: the stored title stays as made, the text is the user's.
    writeNote(
        QStringLiteral("Untitled.blocknote"), { QStringLiteral("Agenda for Monday") }, QStringLiteral("Untitled"));
    const QString name = c.fileName ? QString::fromUtf8(c.fileName) : QStringLiteral("Untitled");
    if (c.fileName) {
        ASSERT_TRUE(documents->renameItem(*made, name).hasValue());
    }
    EXPECT_EQ(snippets(search(QString::fromUtf8(c.query))), c.snippets);
    // Also covers the cases that expect no result, for which the loop has nothing to check.
    for (const SearchResult& result : engine->results())
        EXPECT_EQ(result.title, name);
}

// The stored title is part of the text only while it equals the note's name. Kept as "Untitled",
// the note's first piece is "Untitled Agenda for Monday"; renamed to "Planning", the old title
// drops out and the piece is "Agenda for Monday".
INSTANTIATE_TEST_SUITE_P(NewDocument, StoredTitle,
    testing::Values(
        StoredTitleCase { "KeptUntitledIsFoundAsUntitled", nullptr, "untitled", { QStringLiteral("Untitled") } },
        StoredTitleCase { "RenamedIsNoLongerFoundAsUntitled", "Planning", "untitled", {} },
        StoredTitleCase { "RenamedIsFoundByItsName", "Planning", "planning", { QStringLiteral("Planning") } },
        StoredTitleCase { "RenamedTextLosesTheOldName", "Planning", "agenda", { QStringLiteral("Agenda for Monday") } },
        StoredTitleCase {
            "KeptTextStartsWithTheName", nullptr, "agenda", { QStringLiteral("Untitled Agenda for Monday") } }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SearchEngineTest, TranscriptLineSnippetIsTheSpeakerAndUpTo120Characters)
{
    const QString longText = characters(QStringLiteral("walrus "), 121);
    // The limit of 120 applies to the spoken text alone: the speaker's name and the ellipsis come
    // on top of it.
    const QString longSnippet = characters(QStringLiteral("walrus "), 120) + QStringLiteral("...");
    // The spaces and the line break around the text must not show up in the snippet.
    const TranscriptEntry shortLine = line(QStringLiteral("Ann"), QStringLiteral("  walrus talk \n"));
    const TranscriptEntry longLine = line(QStringLiteral("Bob"), longText);
    const SavedMeeting meeting = writeMeeting(QStringLiteral("Standup"), { shortLine, longLine });
    const QList<SearchResult> results = search(QStringLiteral("walrus"));
    ASSERT_EQ(results.size(), 2);
    // Both results carry the title of the same meeting, so only the line's id tells them apart.
    QHash<QUuid, SearchResult> byLine;
    for (const SearchResult& result : results)
        byLine.insert(result.kind.entryID, result);
    EXPECT_EQ(byLine[shortLine.id].snippet, QStringLiteral("Ann: walrus talk"));
    EXPECT_EQ(byLine[longLine.id].snippet, QStringLiteral("Bob: ") + longSnippet);
    EXPECT_EQ(byLine[longLine.id].kind, SearchResult::Kind::transcript(meeting, longLine.id));
    EXPECT_EQ(byLine[longLine.id].title, meeting.displayName);
    EXPECT_EQ(byLine[longLine.id].date, meeting.date);
}

TEST_F(SearchEngineTest, SkipsWhatIsNoNoteOrTranscript)
{
    const QStringList text { QStringLiteral("zebra crossing") };
    // A folder may itself be named like a note: box.blocknote is entered as a folder, and the note
    // inside it is found.
    for (const char* found : { "found.blocknote", "box.blocknote/inside.blocknote", "a/b/deep.blocknote" })
        writeNote(QString::fromLatin1(found), text);
    // All of these hold the searched text, so only their names keep them out: an extension in
    // capitals, a hidden file, a hidden folder and a foreign extension.
    for (const char* skipped : { "UPPER.BLOCKNOTE", ".hidden.blocknote", ".secret/inner.blocknote", "zebra.txt" })
        writeNote(QString::fromLatin1(skipped), text);
    // The name contains the query, so this file would show up by its title if a note that cannot
    // be parsed were still listed.
    writeFile(notes.filePath(QStringLiteral("zebra broken.blocknote")), "{ not a note");

    const TranscriptEntry speakerOnly = line(QStringLiteral("Zebra Keeper"), QStringLiteral("hello there"));
    // The speaker matches, but a line with nothing except white space as its text is left out all
    // the same.
    const TranscriptEntry blank = line(QStringLiteral("Zebra Zed"), QStringLiteral(" \n\t"));
    const TranscriptEntry said = line(QStringLiteral("Ann"), QStringLiteral("the zebra crossing"));
    writeMeeting(QStringLiteral("Zoo"), { speakerOnly, blank, said });
    writeFile(meetingsRoot.filePath(QStringLiteral("Zebra no transcript/recording.opus")), "OggS");
    writeFile(meetingsRoot.filePath(QStringLiteral("Zebra broken/transcript.json")), "[{\"id\": 1}]");
    // The last two folders were written after writeMeeting() had refreshed the list, so the store
    // has to be told again.
    meetings->refresh();

    QSet<QString> notesFound;
    QSet<QUuid> linesFound;
    for (const SearchResult& result : search(QStringLiteral("zebra"))) {
        if (result.kind.type == SearchResult::Kind::Type::note)
            notesFound.insert(result.title);
        else
            linesFound.insert(result.kind.entryID);
    }
    EXPECT_EQ(
        notesFound, (QSet<QString> { QStringLiteral("found"), QStringLiteral("inside"), QStringLiteral("deep") }));
    EXPECT_EQ(linesFound, (QSet<QUuid> { speakerOnly.id, said.id }));
}

TEST_F(SearchEngineTest, BestFiftyByScoreThenLaterDate)
{
    // 55 notes that match equally well, a minute apart, and 5 that match worse.
    const QDateTime base = QDateTime::currentDateTimeUtc().addDays(-1);
    for (int i = 0; i < 55; ++i) {
        const QString path = writeNote(QStringLiteral("same %1.blocknote").arg(i), { QStringLiteral("pelican") });
        // 7 and 55 have no common factor, so i * 7 % 55 takes each minute from 0 to 54 once, in
        // mixed order: note 1 gets minute 7 and note 8 gets minute 1. The expected order can
        // therefore not arise from the order in which the files were written.
        setModified(path, base.addSecs(60 * ((i * 7) % 55)));
    }
    // These keep the time of writing, a day later than the others. They would lead the list if the
    // date counted before the score.
    for (int i = 0; i < 5; ++i)
        writeNote(QStringLiteral("worse %1.blocknote").arg(i),
            { QStringLiteral("a pelican and a long line of other words after it") });

    const QList<SearchResult> results = search(QStringLiteral("pelican"));
    ASSERT_EQ(results.size(), 50);
    for (qsizetype i = 1; i < results.size(); ++i) {
        EXPECT_TRUE(results[i].title.startsWith(QStringLiteral("same"))) << qPrintable(results[i].title);
        EXPECT_EQ(results[i].score, results[0].score);
        EXPECT_GT(results[i - 1].date, results[i].date) << i;
    }
    // Of the minutes 0 to 54 the fifty latest are 54 down to 5, so minute 5 comes last and minutes
    // 0 to 4 are cut off.
    EXPECT_EQ(results.back().date, base.addSecs(60 * 5));
}

TEST_F(SearchEngineTest, QueryOfOnlySpacesPublishesNoResultsAtOnce)
{
    writeNote(QStringLiteral("n.blocknote"), { QStringLiteral("anything") });
    QSignalSpy published(engine.get(), &SearchEngine::resultsChanged);
    engine->search(QStringLiteral(" \n\t "));
    // No event loop runs between the commit and this check, so the signal must come from within
    // search() itself.
    EXPECT_EQ(published.count(), 1);
    EXPECT_TRUE(engine->results().isEmpty());
    EXPECT_FALSE(engine->isIndexing());
}

TEST_F(SearchEngineTest, ANewerQuerySupersedesTheRunningOne)
{
    for (int i = 0; i < 200; ++i)
        writeNote(QStringLiteral("note %1.blocknote").arg(i), { QStringLiteral("alpha beta gamma") });
    writeNote(QStringLiteral("target.blocknote"), { QStringLiteral("omega") });

    // The three commits follow one another without returning to the event loop, so the first two
    // are replaced while their work is still outstanding.
    QSignalSpy published(engine.get(), &SearchEngine::resultsChanged);
    engine->search(QStringLiteral("alpha"));
    // The commit returns before anything was read: the work runs on the engine's own thread.
    EXPECT_TRUE(engine->isIndexing());
    EXPECT_EQ(published.count(), 0);
    engine->search(QStringLiteral("gamma"));
    engine->search(QStringLiteral("omega"));
    ASSERT_TRUE(testsupport::waitUntil([&] { return !engine->isIndexing(); }, std::chrono::seconds(20)));
    // Delivers whatever is still queued, so that a late result of a replaced query would be
    // counted below.
    testsupport::drainEvents();
    ASSERT_EQ(published.count(), 1) << "only the newest query is published";
    EXPECT_EQ(engine->resultsQuery(), QStringLiteral("omega"));
    EXPECT_EQ(titles(engine->results()), QStringList { QStringLiteral("target") });
}

TEST_F(SearchEngineTest, AnEmptyQueryStopsTheRunningSearch)
{
    for (int i = 0; i < 200; ++i)
        writeNote(QStringLiteral("note %1.blocknote").arg(i), { QStringLiteral("alpha") });
    QSignalSpy published(engine.get(), &SearchEngine::resultsChanged);
    engine->search(QStringLiteral("alpha"));
    engine->search(QString());
    // This one signal belongs to the empty query, which clears the results immediately and does
    // not wait for the search it stops.
    EXPECT_EQ(published.count(), 1);
    ASSERT_TRUE(testsupport::waitUntil([&] { return !engine->isIndexing(); }, std::chrono::seconds(20)));
    testsupport::drainEvents();
    EXPECT_EQ(published.count(), 1) << "the stopped search publishes nothing";
    EXPECT_TRUE(engine->results().isEmpty());
    EXPECT_TRUE(engine->resultsQuery().isEmpty());
}

} // namespace

namespace
{

// Every note and line scored in full by FuzzyMatcher::score, ordered and cut: what the engine, which skips
// candidates that cannot reach the results and scores texts it prepared when it read them, must give as well.
struct WrittenNote
{
    QString title;
    // The sentences as the engine's own text functions split them. They are computed once and
    // scored again for each query.
    QStringList pieces;
    QDateTime date;
};

// Builds the reference list the slow way, with no candidate left out. The first two fields of each
// result stay empty, because the callers compare only title, snippet and score.
QList<SearchResult> scoredInFull(const fuzzymatch::FuzzyMatcher& matcher, const std::vector<WrittenNote>& notes,
    const SavedMeeting& meeting, const QList<TranscriptEntry>& lines, const QString& query)
{
    QList<SearchResult> expected;
    // The matcher works on UTF-8 bytes, so the query and every text are converted before scoring.
    const std::string q = query.toStdString();
    for (const WrittenNote& note : notes) {
        double best = 0;
        QString snippet;
        if (const auto match = matcher.score(note.title.toStdString(), q))
            std::tie(best, snippet) = std::pair(match->score, note.title);
        for (const QString& piece : note.pieces) {
            const auto match = matcher.score(piece.toStdString(), q);
            // Only a strictly higher score replaces the best so far. On a tie the title wins over
            // a sentence, and an earlier sentence over a later one.
            if (match && match->score > best)
                std::tie(best, snippet)
                    = std::pair(match->score, SearchText::shortened(piece, SearchText::kNoteSnippetLength));
        }
        // Zero means that neither the title nor a piece matched, and such a note gives no result.
        if (best > 0)
            expected.append({ {}, {}, note.title, snippet, best, note.date });
    }
    for (const TranscriptEntry& entry : lines) {
        // The speaker is part of what is scored, while the snippet below shortens the text alone.
        const QString text = entry.speaker + QStringLiteral(": ") + entry.text;
        if (const auto match = matcher.score(text.toStdString(), q))
            expected.append({ {}, {}, meeting.displayName,
                entry.speaker + QStringLiteral(": ")
                    + SearchText::shortened(entry.text, SearchText::kTranscriptSnippetLength),
                match->score, meeting.date });
    }
    // Uses the engine's own ordering, so the comparison tests scoring and skipping, not the
    // ranking rule. Sorting must come before the cut, or better results further down would be
    // lost.
    SearchIndex::order(expected);
    return expected.mid(0, SearchIndex::kMaxResults);
}

TEST_F(SearchEngineTest, SkippingHopelessCandidatesChangesNoResult)
{
    const QStringList words { QStringLiteral("budget"), QStringLiteral("review"), QStringLiteral("hiring"),
        QStringLiteral("plan"), QStringLiteral("budgets"), QStringLiteral("launch"), QStringLiteral("bridge"),
        QStringLiteral("reviewer"), QStringLiteral("the"), QStringLiteral("a"), QStringLiteral("of") };
    // The fixed seed makes a failure repeatable: each call of `sentence` advances this one
    // generator, so adding or moving a call changes all texts that follow.
    std::mt19937 random(7);
    const auto sentence = [&](int count) {
        QStringList picked;
        for (int i = 0; i < count; ++i)
            picked.append(words[std::uniform_int_distribution<qsizetype>(0, words.size() - 1)(random)]);
        return picked.join(u' ');
    };
    // Needs the engine's configuration, since scores are compared for exact equality.
    const fuzzymatch::FuzzyMatcher matcher(SearchEngine::matchConfig());
    const QDateTime base = QDateTime::currentDateTimeUtc().addDays(-30);

    std::vector<WrittenNote> written;
    for (int i = 0; i < 150; ++i) {
        // The number keeps file names unique even when the same two words are drawn twice.
        const QString title = sentence(2) + QStringLiteral(" %1").arg(i);
        const QStringList texts { sentence(3) + QStringLiteral(". ") + sentence(6), sentence(12) };
        const QString path = writeNote(title + QStringLiteral(".blocknote"), texts);
        // 61 seconds apart, so no two notes share a date and equal scores among notes still have
        // one definite order.
        const QDateTime date = base.addSecs(i * 61);
        setModified(path, date);
        // The same blocks as in the file just written, rebuilt in memory to get the pieces without
        // reading the disk.
        BlockNoteFile file { 1, QString(), {} };
        for (const QString& text : texts)
            file.blocks.push_back(paragraph(text));
        written.push_back({ title, SearchText::splitIntoSentences(SearchText::extractText(file, title)), date });
    }
    QList<TranscriptEntry> lines;
    for (int i = 0; i < 100; ++i)
        lines.append(line(QStringLiteral("Speaker %1").arg(i % 3), sentence(4 + i % 9)));
    const SavedMeeting meeting = writeMeeting(QStringLiteral("Planning"), lines);

    // A common word, a misspelling, two queries of two words, a very short word, and one that
    // occurs in no text.
    for (const char* query : { "budget", "reviw", "hiring plan", "launch bridge", "of", "zzz" }) {
        const QString q = QString::fromLatin1(query);
        const QList<SearchResult> expected = scoredInFull(matcher, written, meeting, lines, q);
        const QList<SearchResult> results = search(q);
        // Must end the test on a mismatch, because the loop indexes both lists with the same `i`.
        ASSERT_EQ(results.size(), expected.size()) << query;
        for (qsizetype i = 0; i < results.size(); ++i) {
            EXPECT_EQ(results[i].title, expected[i].title) << query << " #" << i;
            EXPECT_EQ(results[i].snippet, expected[i].snippet) << query << " #" << i;
            EXPECT_EQ(results[i].score, expected[i].score) << query << " #" << i;
        }
    }
}

// Texts in mixed case, with accents (composed and combining), Greek, Cyrillic, typographic quotes and dashes,
// no-break spaces, run-together words and pieces longer than the matcher's short-text paths: the engine folds
// them once when it reads them, and must score each exactly as the matcher scores its bytes. Searched twice, so
// that the second search scores what the file cache kept.
TEST_F(SearchEngineTest, TextsFoldedOnceScoreAsTheMatcherScoresThem)
{
    // Several words are spelled in two ways: "café" appears with a composed accent, with a capital
    // one and with a combining accent. These look alike to a reader but differ in their bytes.
    const QStringList words { QStringLiteral("Budget"), QStringLiteral("REVIEW"), QStringLiteral("caf\u00e9"),
        QStringLiteral("Caf\u00c9"), QStringLiteral("cafe\u0301"), QStringLiteral("\u00c9t\u00e9"),
        QStringLiteral("\u0391\u03b2\u03b3"), QStringLiteral("\u041f\u0440\u0438\u0432\u0435\u0442"),
        QStringLiteral("team\u2019s"), QStringLiteral("plan\u2014now"), QStringLiteral("no\u00a0break"),
        QStringLiteral("MeetingNotes"), QStringLiteral("x86_64"), QStringLiteral("roadmap"), QStringLiteral("a"),
        QStringLiteral("Z\u00fcrich"), QStringLiteral("na\u00efve"), QStringLiteral("`quoted`") };
    std::mt19937 random(11);
    const auto sentence = [&](int count) {
        QStringList picked;
        for (int i = 0; i < count; ++i)
            picked.append(words[std::uniform_int_distribution<qsizetype>(0, words.size() - 1)(random)]);
        return picked.join(u' ');
    };
    const fuzzymatch::FuzzyMatcher matcher(SearchEngine::matchConfig());
    const QDateTime base = QDateTime::currentDateTimeUtc().addDays(-10);

    std::vector<WrittenNote> written;
    for (int i = 0; i < 80; ++i) {
        const QString title = sentence(2) + QStringLiteral(" %1").arg(i);
        // A short sentence, a long one, and (every fifth note) a text with no break, cut into pieces; every third
        // note has a stored title: the note's own name, its first piece, or (every other time) a name from before
        // a rename, which is not searched.
        QStringList texts { sentence(3) + QStringLiteral(". ") + sentence(8), sentence(40 + i % 30) };
        // 120 words without a full stop, far beyond one snippet, so that splitting has to cut
        // inside a sentence.
        if (i % 5 == 0)
            texts.append(sentence(120));
        // Note 0 and note 6 store their own name, notes 3 and 9 store two random words as an
        // outdated name, and the notes between them store nothing.
        BlockNoteFile file { 1, i % 6 == 0 ? title : i % 6 == 3 ? sentence(2) : QString(), {} };
        for (const QString& text : texts)
            file.blocks.push_back(paragraph(text));
        // Passes on the title chosen above, so that the file on disk and the copy in memory give
        // the same pieces. The notes are spread over four folders, and the folder is not part of a
        // note's title.
        const QString path = writeNote(
            QStringLiteral("Folder %1/").arg(i % 4) + title + QStringLiteral(".blocknote"), texts, file.title);
        const QDateTime date = base.addSecs(i * 97);
        setModified(path, date);
        written.push_back({ title, SearchText::splitIntoSentences(SearchText::extractText(file, title)), date });
    }
    QList<TranscriptEntry> lines;
    for (int i = 0; i < 120; ++i)
        lines.append(line(i % 2 ? QStringLiteral("Ann Lee") : QStringLiteral("\u00c9lodie"), sentence(3 + i % 25)));
    const SavedMeeting meeting = writeMeeting(QStringLiteral("Review"), lines);

    // The first pass fills the file cache. In the second all texts come from it, and the same
    // expectations must hold.
    for (int pass = 0; pass < 2; ++pass) {
        // Some queries are written differently from the texts on purpose: without accents, in
        // small letters, with a straight apostrophe, with a plain space for a no-break space, or
        // with two letters swapped.
        for (const QString& q : { QStringLiteral("budget"), QStringLiteral("cafe"), QStringLiteral("caf\u00e9"),
                 QStringLiteral("\u00e9t\u00e9"), QStringLiteral("ete"), QStringLiteral("\u03b1\u03b2\u03b3"),
                 QStringLiteral("\u043f\u0440\u0438\u0432\u0435\u0442"), QStringLiteral("team's"),
                 QStringLiteral("meeting notes"), QStringLiteral("zurich"), QStringLiteral("reveiw"),
                 QStringLiteral("ann lee"), QStringLiteral("x86"), QStringLiteral("no break"), QStringLiteral("b") }) {
            const QList<SearchResult> expected = scoredInFull(matcher, written, meeting, lines, q);
            const QList<SearchResult> results = search(q);
            ASSERT_EQ(results.size(), expected.size()) << qPrintable(q);
            for (qsizetype i = 0; i < results.size(); ++i) {
                EXPECT_EQ(results[i].title, expected[i].title) << qPrintable(q) << " #" << i;
                EXPECT_EQ(results[i].snippet, expected[i].snippet) << qPrintable(q) << " #" << i;
                EXPECT_EQ(results[i].score, expected[i].score) << qPrintable(q) << " #" << i;
            }
        }
    }
    // Both counts belong to the last search only: nothing was read again, and the 80 notes plus
    // one transcript make 81 reused files.
    EXPECT_EQ(engine->lastFilesRead(), 0);
    EXPECT_EQ(engine->lastFilesReused(), 81);
}

// A library large enough to be scored on several threads, in many runs that each fill their own result list, with
// many equal scores and only three dates, so that most results tie in full: the results are those of one pass over
// every note (in the order the notes folder lists them) and line, to the order of the full ties.
TEST_F(SearchEngineTest, ScoringOnSeveralThreadsGivesWhatOnePassGives)
{
    const QStringList words { QStringLiteral("budget"), QStringLiteral("review"), QStringLiteral("plan"),
        QStringLiteral("the"), QStringLiteral("budgets"), QStringLiteral("reviewer") };
    std::mt19937 random(5);
    const auto sentence = [&](int count) {
        QStringList picked;
        for (int i = 0; i < count; ++i)
            picked.append(words[std::uniform_int_distribution<qsizetype>(0, words.size() - 1)(random)]);
        return picked.join(u' ');
    };
    const QDateTime base = QDateTime::currentDateTimeUtc().addDays(-3);
    // Keyed by file name, because the notes are put into the order of the folder listing only
    // after all of them are written.
    QHash<QString, WrittenNote> byFile;
    for (int i = 0; i < 1200; ++i) {
        const QString title = QStringLiteral("n%1").arg(i);
        const QStringList texts { sentence(2) + QStringLiteral(". ") + sentence(3), sentence(4) };
        const QString path = writeNote(title + QStringLiteral(".blocknote"), texts);
        // Three dates an hour apart for 1200 notes, which puts 400 notes on each date and makes
        // full ties common.
        const QDateTime date = base.addSecs((i % 3) * 3600);
        setModified(path, date);
        BlockNoteFile file { 1, QString(), {} };
        for (const QString& text : texts)
            file.blocks.push_back(paragraph(text));
        byFile.insert(title + QStringLiteral(".blocknote"),
            { title, SearchText::splitIntoSentences(SearchText::extractText(file, title)), date });
    }
    std::vector<WrittenNote> written;
    // Unsorted on purpose: sorting by name would put "n10" before "n2" and settle full ties in
    // another order than the folder gives.
    for (const QString& name : notes.entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Unsorted))
        written.push_back(byFile.value(name));
    // Checks that the listing holds exactly the notes written. An unknown file name would add an
    // empty note to the reference.
    ASSERT_EQ(written.size(), 1200u);
    QList<TranscriptEntry> lines;
    // One speaker and only two to five words from a list of six, so many lines score the same.
    // They all carry the date of the one meeting.
    for (int i = 0; i < 900; ++i)
        lines.append(line(QStringLiteral("Ann"), sentence(2 + i % 4)));
    const SavedMeeting meeting = writeMeeting(QStringLiteral("Long"), lines);

    const fuzzymatch::FuzzyMatcher matcher(SearchEngine::matchConfig());
    // "bud" is only the beginning of a word and "reviw" is misspelled, so partial and inexact
    // matches are ranked across the threads as well.
    for (const char* query : { "budget", "reviw", "plan", "the budget", "bud" }) {
        const QString q = QString::fromLatin1(query);
        const QList<SearchResult> expected = scoredInFull(matcher, written, meeting, lines, q);
        const QList<SearchResult> results = search(q);
        ASSERT_EQ(results.size(), expected.size()) << query;
        for (qsizetype i = 0; i < results.size(); ++i) {
            // Ties are compared position by position too, so merging the partial lists must keep
            // the order of a single pass.
            EXPECT_EQ(results[i].title, expected[i].title) << query << " #" << i;
            EXPECT_EQ(results[i].snippet, expected[i].snippet) << query << " #" << i;
            EXPECT_EQ(results[i].score, expected[i].score) << query << " #" << i;
        }
    }
}

} // namespace
