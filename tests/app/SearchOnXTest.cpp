/*
 * Checks what the search results list really paints by reading pixels back from the screen. The
 * view shows one strong result for "budget" under a fixed light palette, and the test looks for
 * the yellow behind the query and for the blue bars of the indicator. The delegate's own
 * rectangles say where to look, and grab() turns them into screen coordinates. Without an X server
 * the test is skipped.
 */
#include <QGuiApplication>
#include <QImage>
#include <QListView>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include "ManualClock.h"
#include "SearchResultsFixture.h"
#include "WindowOnX.h"
#include "search/SearchResultDelegate.h"
#include "search/SearchResultsModel.h"
#include "search/SearchResultsView.h"

namespace
{

// The results screen in a real window on the private X server, read back from the screen.
class SearchOnX : public testing::Test
{
protected:
    void SetUp() override
    {
        if (WindowOnX::display.isEmpty())
            GTEST_SKIP() << WindowOnX::skipReason.toStdString();
        // Fixes the colours the thresholds below rely on, so that a dark desktop theme cannot
        // change the outcome.
        QPalette light = m_view.palette();
        light.setColor(QPalette::Base, Qt::white);
        light.setColor(QPalette::Window, Qt::white);
        light.setColor(QPalette::WindowText, Qt::black);
        m_view.setPalette(light);
        m_view.setResults(
            { searchtest::noteResult(u"Budget plan"_s, u"The budget for next year"_s, 0.95) }, u"budget"_s);
        m_view.resize(640, 480);
        m_view.move(0, 0);
        m_view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_view));
    }
    /// The screen's pixels under `local` of the list's viewport.
    QImage grab(const QRect& local)
    {
        // Window id 0 grabs from the whole screen, so the rectangle has to be mapped from the
        // viewport to global coordinates first.
        const QPoint global = m_view.list()->viewport()->mapToGlobal(local.topLeft());
        return QGuiApplication::primaryScreen()
            ->grabWindow(0, global.x(), global.y(), local.width(), local.height())
            .toImage()
            .convertToFormat(QImage::Format_RGB32);
    }
    // The only result sits at row 1 of the model, not at row 0.
    QRect resultRow() const { return m_view.list()->visualRect(m_view.model()->index(1)); }

    // Declared before the view, which is built with it, so it also outlives the view.
    ManualClock m_clock;
    SearchResultsView m_view { m_clock };
};

TEST_F(SearchOnX, TheQueryInATitleLiesOnYellowAndATopResultLightsFourBlueBars)
{
    // Yellow at 35 % over white: red and green stay high, blue drops well below them.
    auto yellowish = [](const QColor& c) { return c.red() > 220 && c.green() > 200 && c.blue() < 200; };
    bool marked = false;
    // Being exposed does not mean being painted, so a fresh grab is scanned until yellow turns up
    // or the wait runs out. Only the left half is scanned, as the query is the first word of the
    // title.
    bool waited = QTest::qWaitFor([&] {
        const QImage title = grab(SearchResultDelegate::titleRect(resultRow()).toAlignedRect());
        for (int y = 0; y < title.height() && !marked; ++y)
            for (int x = 0; x < title.width() / 2 && !marked; ++x)
                marked = yellowish(title.pixelColor(x, y));
        return marked;
    });
    EXPECT_TRUE(waited && marked) << "no yellow behind the query in the title";

    // Four separate columns of blue.
    const QImage bars = grab(SearchResultDelegate::indicatorRect(resultRow()).toAlignedRect());
    int runs = 0;
    bool inside = false;
    for (int x = 0; x < bars.width(); ++x) {
        bool blue = false;
        for (int y = 0; y < bars.height() && !blue; ++y) {
            const QColor c = bars.pixelColor(x, y);
            blue = c.blue() > 200 && c.red() < 120 && c.green() < 190;
        }
        // Adds one only where a blue column follows one that is not blue. Columns no, yes, yes,
        // no, yes give 2, so the width of a bar does not matter but the gap between bars does.
        runs += blue && !inside;
        inside = blue;
    }
    EXPECT_EQ(runs, 4);
}

} // namespace
