/*
 * Exercises searching inside one transcript: a query and a list of entries give the ids of the
 * matching entries, and an index steps through those ids in a circle. Matches arrive in two ways,
 * computed by updateMatches() from the current query or set directly as a list of ids, and
 * stepping works alike on both. The fixture supplies three fixed lines and a search object that
 * starts anew for each test. The last test pins down the order of the change signals when the
 * search is dismissed.
 */
#include "search/InDocumentSearch.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace
{

// Every entry gets a random id, so entries with the same speaker and text still count as separate
// matches.
TranscriptEntry entry(const QString& speaker, const QString& text)
{
    TranscriptEntry e;
    e.id = QUuid::createUuid();
    e.speaker = speaker;
    e.text = text;
    return e;
}

class FindInDocument : public testing::Test
{
protected:
    QList<QUuid> idsOf(std::initializer_list<int> indexes) const
    {
        QList<QUuid> ids;
        for (const int i : indexes)
            ids.append(lines[i].id);
        return ids;
    }
    // These ids belong to no entry, which lets a test fill the match list without a query or a
    // transcript.
    QList<QUuid> fresh(int count) const
    {
        QList<QUuid> ids;
        for (int i = 0; i < count; ++i)
            ids.append(QUuid::createUuid());
        return ids;
    }

    InDocumentSearch search;
    const QList<TranscriptEntry> lines { entry(
                                             QStringLiteral("Anna Berg"), QStringLiteral("Budget first, then hiring")),
        entry(QStringLiteral("Ben"), QStringLiteral("the BUDGET is late")),
        entry(QStringLiteral("Anna Berg"), QStringLiteral("hiring next")) };
};

// `matches` holds indexes into the fixture's lines, because the ids are random and not known when
// the table is built.
struct MatchCase
{
    const char* name;
    QString query;
    std::vector<int> matches;
};

class FindMatches : public FindInDocument, public testing::WithParamInterface<MatchCase>
{ };

TEST_P(FindMatches, MatchesSpeakerAndTextIgnoringCase)
{
    search.setQuery(GetParam().query);
    search.updateMatches(lines);
    QList<QUuid> expected;
    for (const int i : GetParam().matches)
        expected.append(lines[i].id);
    // Comparing lists also checks that matches keep the order of the transcript.
    EXPECT_EQ(search.matchingEntryIDs(), expected);
    EXPECT_EQ(search.currentMatchIndex(), 0);
}

INSTANTIATE_TEST_SUITE_P(Queries, FindMatches,
    testing::Values(MatchCase { "OnlySpacesMatchNothing", QStringLiteral("   "), {} },
        MatchCase { "IgnoresCase", QStringLiteral("budget"), { 0, 1 } },
        MatchCase { "TrimmedFirst", QStringLiteral("  Hiring \n"), { 0, 2 } },
        MatchCase { "SpeakerEndSpaceTextStart", QStringLiteral("berg budget"), { 0 } },
        MatchCase { "NoMatch", QStringLiteral("salary"), {} }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FindInDocument, StepsWrapAround)
{
    search.setMatchingEntryIDs(fresh(3));
    search.setCurrentMatchIndex(2);
    search.nextMatch();
    EXPECT_EQ(search.currentMatchIndex(), 0);
    search.previousMatch();
    EXPECT_EQ(search.currentMatchIndex(), 2);
    EXPECT_EQ(search.currentMatchID(), search.matchingEntryIDs()[2]);
}

TEST_F(FindInDocument, StepsWithoutMatchesDoNothing)
{
    // With no matches the index is stored as given and stepping leaves it alone, so an index of 1
    // can stand beside an empty list. The current id is then empty.
    search.setCurrentMatchIndex(1);
    search.nextMatch();
    search.previousMatch();
    EXPECT_EQ(search.currentMatchIndex(), 1);
    EXPECT_EQ(search.currentMatchID(), std::nullopt);
}

TEST_F(FindInDocument, ANewQueryKeepsTheIndexOnlyInsideTheNewMatches)
{
    QList<TranscriptEntry> many;
    // Entries 0 to 4 contain "apple" and entry 5 does not, so "p" matches six entries and "apple"
    // five.
    for (int i = 0; i < 6; ++i)
        many.append(entry(QStringLiteral("S"), i < 5 ? QStringLiteral("apple pie") : QStringLiteral("pear")));
    search.setQuery(QStringLiteral("p"));
    search.updateMatches(many);
    search.setCurrentMatchIndex(4);

    search.setQuery(QStringLiteral("apple"));
    search.updateMatches(many);
    EXPECT_EQ(search.matchingEntryIDs().size(), 5);
    EXPECT_EQ(search.currentMatchIndex(), 4) << "still inside the five matches";

    // Two matches allow the indexes 0 and 1. The old index 4 falls outside and goes back to 0, not
    // to the last match.
    many = many.mid(0, 2);
    search.updateMatches(many);
    EXPECT_EQ(search.matchingEntryIDs().size(), 2);
    EXPECT_EQ(search.currentMatchIndex(), 0);
}

TEST_F(FindInDocument, EditorHitsAreCountedAndStepped)
{
    search.setMatchingEntryIDs(fresh(5));
    search.setCurrentMatchIndex(0);
    EXPECT_EQ(search.currentMatchID(), search.matchingEntryIDs().front());
    search.previousMatch();
    EXPECT_EQ(search.currentMatchIndex(), 4);
}

TEST_F(FindInDocument, DismissClearsEverythingInOrder)
{
    search.setActive(true);
    search.setQuery(QStringLiteral("budget"));
    search.updateMatches(lines);
    // "budget" has two matches, so this moves the index to 1 and gives dismiss() an index to
    // reset.
    search.nextMatch();

    QStringList changes;
    // Connected only after the setup, so that just the signals from dismiss() are recorded. All
    // four write to one list because separate spies would count the signals but not show their
    // order.
    QObject::connect(&search, &InDocumentSearch::isActiveChanged, [&] { changes << QStringLiteral("active"); });
    QObject::connect(&search, &InDocumentSearch::queryChanged, [&] { changes << QStringLiteral("query"); });
    QObject::connect(
        &search, &InDocumentSearch::matchingEntryIDsChanged, [&] { changes << QStringLiteral("matches"); });
    QObject::connect(&search, &InDocumentSearch::currentMatchIndexChanged, [&] { changes << QStringLiteral("index"); });
    search.dismiss();
    EXPECT_EQ(changes,
        (QStringList {
            QStringLiteral("active"), QStringLiteral("query"), QStringLiteral("matches"), QStringLiteral("index") }));
    EXPECT_FALSE(search.isActive());
    EXPECT_TRUE(search.query().isEmpty());
    EXPECT_TRUE(search.matchingEntryIDs().isEmpty());
    EXPECT_EQ(search.currentMatchIndex(), 0);
}

} // namespace
