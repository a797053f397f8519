/*
 * Checks on a real X server what the off-screen tests cannot show: the pixels that reach the
 * screen, and input from a real pointer and keyboard. SearchOnX shows a results view alone, with
 * one known result and fixed colours, and scans screen grabs for the yellow mark and the blue
 * bars. SearchWindowOnX takes the full window of SearchCommitTest and lets xdotool click and type,
 * then looks for the same mark. Painting and input arrive in their own time, so both poll until
 * the expected state shows.
 */
#include <QGuiApplication>
#include <QImage>
#include <QListView>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QTest>
#include <QToolBar>
#include <QToolButton>

#include <gtest/gtest.h>

#include "ManualClock.h"
#include "SearchCommitFixture.h"
#include "SearchResultsFixture.h"
#include "common/WindowOnX.h"
#include "search/AutoFocusTextField.h"
#include "search/SearchResultDelegate.h"
#include "search/SearchResultsModel.h"
#include "search/SearchResultsView.h"
#include "search/ToolbarSearchBar.h"

namespace
{

// The results screen in a real window on the private X server, read back from the screen.
class SearchOnX : public testing::Test
{
protected:
    void SetUp() override
    {
        ORVANE_REQUIRE_X_SERVER();
        // White grounds and black text are fixed here because the colour limits below are chosen
        // for a mark over white.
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
        // Window id 0 means the whole screen, so the corner is mapped to global coordinates first.
        // The picture is what the server displays, not a fresh rendering of the widget.
        const QPoint global = m_view.list()->viewport()->mapToGlobal(local.topLeft());
        return QGuiApplication::primaryScreen()
            ->grabWindow(0, global.x(), global.y(), local.width(), local.height())
            .toImage()
            .convertToFormat(QImage::Format_RGB32);
    }
    // The single result sits at row 1, not row 0.
    QRect resultRow() const { return m_view.list()->visualRect(m_view.model()->index(1)); }

    ManualClock m_clock;
    SearchResultsView m_view { m_clock };
};

TEST_F(SearchOnX, TheQueryInATitleLiesOnYellowAndATopResultLightsFourBlueBars)
{
    // Yellow at 35 % over white: red and green stay high, blue drops well below them.
    auto yellowish = [](const QColor& c) { return c.red() > 220 && c.green() > 200 && c.blue() < 200; };
    // For a pure yellow, whose blue is 0, a 35 % mark over white leaves a blue of 0.65 * 255,
    // about 166, which is under the limit of 200.
    bool marked = false;
    // An exposed window may not have painted its rows yet, so the title is grabbed again on each
    // round until a yellow pixel turns up.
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
        // One blue pixel anywhere in the column is enough, so bars of different heights count
        // alike.
        bool blue = false;
        for (int y = 0; y < bars.height() && !blue; ++y) {
            const QColor c = bars.pixelColor(x, y);
            blue = c.blue() > 200 && c.red() < 120 && c.green() < 190;
        }
        // Counts a bar at its left edge, where a blue column follows one that is not. The columns
        // 0 1 1 0 1 give two runs; bars that touched would merge into one and miss the expected 4.
        runs += blue && !inside;
        inside = blue;
    }
    EXPECT_EQ(runs, 4);
}

// The main window with the real search views on the X server: opened with the real pointer, typed into with the
// real keyboard (xdotool).
class SearchWindowOnX : public SearchCommitTest
{
protected:
    void SetUp() override
    {
        // Both needs are checked before the base builds the window.
        ORVANE_REQUIRE_X_SERVER();
        ORVANE_REQUIRE(!QStandardPaths::findExecutable(u"xdotool"_s).isEmpty(), "xdotool (scripts/setup installs it)");
        SearchCommitTest::SetUp();
    }
    // Returns the exit code of xdotool, or -1 if it did not start or ran longer than 20 seconds,
    // so comparing with 0 covers these failures too.
    static int xdotool(const QStringList& arguments)
    {
        QProcess process;
        process.start(u"xdotool"_s, arguments);
        return process.waitForFinished(20000) ? process.exitCode() : -1;
    }
};

TEST_F(SearchWindowOnX, ClickingTheToolbarButtonAndTypingShowsMarkedResults)
{
    auto* bar = m_content->toolbar()->findChild<ToolbarSearchBar*>();
    ASSERT_NE(bar, nullptr);
    // Typed keys go to the window that holds the X focus, so the focus is set through the server
    // and awaited before anything is typed.
    ASSERT_EQ(xdotool({ u"windowfocus"_s, u"--sync"_s, QString::number(m_window->winId()) }), 0);
    ASSERT_TRUE(QTest::qWaitForWindowActive(m_window.get()));
    // The bar's place on screen once the window system has placed the window.
    testsupport::drainEvents();
    const QPoint button = bar->openButton()->mapToGlobal(bar->openButton()->rect().center());
    // --sync holds xdotool until the pointer has moved; otherwise the click could land at the old
    // place.
    ASSERT_EQ(xdotool({ u"mousemove"_s, u"--sync"_s, QString::number(button.x()), QString::number(button.y()) }), 0);
    ASSERT_EQ(xdotool({ u"click"_s, u"1"_s }), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return bar->field()->hasFocus(); }, 10000)) << "the field took no focus";
    ASSERT_EQ(xdotool({ u"type"_s, u"--delay"_s, u"30"_s, u"budget"_s }), 0);
    // No Return is sent, so typing alone must bring the results. All conditions are tested
    // together because an answer to a shorter text such as "bud" may come first.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return m_content->searchQuery() == u"budget"_s && !m_content->searchResults().isEmpty() && resultsView()
                && resultsView()->titleLabel()->text() == u"Results for \"budget\""_s;
        },
        20000));
    EXPECT_EQ(m_state->lastSearchQuery(), std::optional(u"budget"_s));
    EXPECT_EQ(bar->field()->text(), u"budget"_s);

    // The query lies on yellow in the first result's title.
    SearchResultsView* view = resultsView();
    const QRect row = view->list()->visualRect(view->model()->index(1));
    const QRect title = SearchResultDelegate::titleRect(row).toAlignedRect();
    bool marked = false;
    QTest::qWaitFor([&] {
        const QPoint global = view->list()->viewport()->mapToGlobal(title.topLeft());
        const QImage image = QGuiApplication::primaryScreen()
                                 ->grabWindow(0, global.x(), global.y(), title.width(), title.height())
                                 .toImage();
        for (int y = 0; y < image.height() && !marked; ++y)
            for (int x = 0; x < image.width() && !marked; ++x) {
                // The palette is not fixed in this window, so blue is measured against red: at
                // least 61 lower marks yellow, while white or grey has the two equal.
                const QColor c = image.pixelColor(x, y);
                marked = c.red() > 200 && c.green() > 180 && c.blue() < c.red() - 60;
            }
        return marked;
    });
    EXPECT_TRUE(marked);
}

} // namespace
