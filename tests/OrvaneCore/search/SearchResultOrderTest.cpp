#include "search/SearchIndex.h"

#include <algorithm>
#include <vector>

#include <gtest/gtest.h>

namespace
{

const QDateTime kDay(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);

SearchResult result(const char* title, double score, int day)
{
    SearchResult r;
    r.id = QUuid::createUuid();
    r.title = QString::fromLatin1(title);
    r.score = score;
    r.date = kDay.addDays(day);
    return r;
}

QStringList ordered(QList<SearchResult> results)
{
    SearchIndex::order(results);
    QStringList titles;
    for (const SearchResult& r : results)
        titles.append(r.title);
    return titles;
}

struct OrderCase
{
    const char* name;
    QList<SearchResult> collected;
    QStringList expected;
};

class ResultOrder : public testing::TestWithParam<OrderCase>
{ };

TEST_P(ResultOrder, Orders)
{
    EXPECT_EQ(ordered(GetParam().collected), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Pairs, ResultOrder,
    testing::Values(OrderCase { "NearlyEqualScoresByLaterDate", { result("older", 0.8004, 1), result("newer", 0.8, 2) },
                        { QStringLiteral("newer"), QStringLiteral("older") } },
        OrderCase { "ClearlyHigherScoreWhateverTheDate", { result("older", 0.802, 1), result("newer", 0.8, 2) },
            { QStringLiteral("older"), QStringLiteral("newer") } },
        OrderCase { "FullTiesKeepTheirOrder",
            { result("first", 0.5, 1), result("second", 0.5, 1), result("third", 0.5, 1) },
            { QStringLiteral("first"), QStringLiteral("second"), QStringLiteral("third") } }),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ResultOrderTotal, OneOutcomeWhateverTheCollectionOrder)
{
    // a ~ b and b ~ c are within the tolerance, a and c are not: compared pair by pair these three form a cycle
    // (a before b by date, b before c by date, c before a by score).
    const QList<SearchResult> three { result("a", 0.8000, 3), result("b", 0.8008, 2), result("c", 0.8016, 1) };
    std::vector<int> permutation { 0, 1, 2 };
    std::optional<QStringList> first;
    do {
        QList<SearchResult> collected;
        for (const int i : permutation)
            collected.append(three[i]);
        const QStringList outcome = ordered(collected);
        if (!first)
            first = outcome;
        EXPECT_EQ(outcome, *first) << permutation[0] << permutation[1] << permutation[2];
    } while (std::next_permutation(permutation.begin(), permutation.end()));
    // The best score leads its run: b is within 0.001 of c and is later, a is not.
    EXPECT_EQ(*first, (QStringList { QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("a") }));
}

} // namespace
