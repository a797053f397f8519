/*
 * Lays out HomeView at fixed sizes and measures its cards, then checks the variant without cards,
 * which shows a symbol and two texts instead. The card count is given to the constructor and
 * decides between the two.
 */
#include "shell/HomeView.h"

#include <QLabel>

#include <gtest/gtest.h>

#include "common/AppTestSupport.h"
#include "widgets/SymbolIcon.h"

namespace
{

TEST(HomeView, FiveCardsCentredInAWideColumn)
{
    HomeView home(5);
    home.resize(1000, 700);
    home.show();

    ASSERT_EQ(home.cards().size(), 5);
    for (qsizetype i = 0; i < home.cards().size(); ++i) {
        // mapTo() gives the position within the home view however deeply the card is nested.
        const QRect card(home.cards()[i]->mapTo(&home, QPoint(0, 0)), home.cards()[i]->size());
        EXPECT_EQ(card.size(), QSize(480, 48)) << i;
        EXPECT_EQ(card.left(), (1000 - 480) / 2) << i;
        if (i > 0) {
            const QRect previous(home.cards()[i - 1]->mapTo(&home, QPoint(0, 0)), home.cards()[i - 1]->size());
            // QRect::bottom() is the last row inside the rectangle, hence the extra 1: a card from
            // 100 with height 48 ends at 147, and a gap of 8 puts the next one at 156.
            EXPECT_EQ(card.top() - previous.bottom() - 1, 8) << i;
        }
    }
}

TEST(HomeView, NoCardsKeepsTheTexts)
{
    HomeView home(0);
    home.resize(1000, 700);
    home.show();
    EXPECT_TRUE(home.cards().isEmpty());
    QStringList texts;
    for (const QLabel* label : home.findChildren<QLabel*>()) {
        // SymbolIcon is itself a QLabel and would add an entry of its own to the texts.
        if (!qobject_cast<const SymbolIcon*>(label))
            texts << label->text();
    }
    EXPECT_EQ(texts, (QStringList { u"Orvane Home"_s, u"Updates from Orvane will appear here"_s }));
}

TEST(HomeView, NarrowColumnNarrowsTheCards)
{
    HomeView home(5);
    home.resize(300, 700);
    home.show();
    // The column is narrower than a full card of 480, so the card has to shrink, yet margins may
    // take less than 100 of the 300.
    EXPECT_LE(home.cards().first()->width(), 300);
    EXPECT_GT(home.cards().first()->width(), 200);
}

} // namespace

namespace
{

TEST(HomeView, WithoutCardsItIsAnEmptyStateWithItsSymbol)
{
    HomeView empty(0);
    ASSERT_NE(empty.emptySymbol(), nullptr);
    EXPECT_EQ(empty.emptySymbol()->symbolName(), u"house"_s);
    EXPECT_EQ(empty.emptySymbol()->size(), QSize(HomeView::kSymbolSize, HomeView::kSymbolSize));

    HomeView cards(5);
    EXPECT_EQ(cards.emptySymbol(), nullptr);
}

} // namespace
