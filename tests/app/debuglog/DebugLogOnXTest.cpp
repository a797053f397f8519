/*
 * Checks the colours of log lines as they reach a real screen, not as the widget would draw them
 * into an image. The window is shown first and lines are logged into it; the cell rectangles are
 * worked out from the delegate's column widths, and shows() grabs that part of the screen and
 * looks for a colour in it.
 */
#include <cstdlib>

#include <QImage>
#include <QScreen>
#include <QTest>

#include "DebugLogFixture.h"
#include "common/WindowOnX.h"
#include "debuglog/LogColors.h"
#include "debuglog/LogEntryDelegate.h"

namespace
{

// The debug log window on the private X server, read back from the screen.
class DebugLogOnX : public DebugLogTest
{
protected:
    void SetUp() override { ORVANE_REQUIRE_X_SERVER(); }

    // Whether the screen under `local` of the list's viewport shows `colour` somewhere.
    bool shows(const QRect& local, const QColor& colour) const
    {
        QWidget* viewport = m_window->list()->viewport();
        // The grab takes the whole screen as its source, so the cell's corner is turned from
        // viewport into screen coordinates.
        const QPoint origin = viewport->mapToGlobal(local.topLeft());
        const QImage image = QGuiApplication::primaryScreen()
                                 ->grabWindow(0, origin.x(), origin.y(), local.width(), local.height())
                                 .toImage()
                                 .convertToFormat(QImage::Format_RGB32);
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor pixel = image.pixelColor(x, y);
                // Text edges are blended with the background, so a near colour counts. The three
                // channel differences are added: 20 + 20 + 15 = 55 matches, 30 + 20 + 15 = 65 does
                // not.
                if (std::abs(pixel.red() - colour.red()) + std::abs(pixel.green() - colour.green())
                        + std::abs(pixel.blue() - colour.blue())
                    <= 60)
                    return true;
            }
        }
        return false;
    }

    QRect levelCell(int row) const
    {
        const QRect rect = m_window->list()->visualRect(m_window->model()->index(row));
        // The level is the second column: after the inset, the time and one gap.
        const int left
            = rect.left() + LogEntryDelegate::kInset + LogEntryDelegate::kTimeWidth + LogEntryDelegate::kSpacing;
        return { left, rect.top(), LogEntryDelegate::kLevelWidth, rect.height() };
    }

    QRect messageCell(int row) const
    {
        const QRect rect = m_window->list()->visualRect(m_window->model()->index(row));
        // The message is the fourth column, so three columns and three gaps lie before it; it
        // takes the rest of the row.
        const int left = rect.left() + LogEntryDelegate::kInset + LogEntryDelegate::kTimeWidth
            + LogEntryDelegate::kLevelWidth + LogEntryDelegate::kCategoryWidth + 3 * LogEntryDelegate::kSpacing;
        return { left, rect.top(), rect.right() - left, rect.height() };
    }
};

// Lines logged after the window opened appear in it: an error's level and message in red, a warning's in orange.
TEST_F(DebugLogOnX, LinesLoggedWhileOpenShowTheirLevelsColours)
{
    DebugLogWindow& window = makeWindow();
    // Placed at the screen's corner before it is shown, so the cells lie within the grabbed
    // screen.
    window.move(0, 0);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    add(QStringLiteral("MMMM the disk failed"), Category::Recording, Level::Error);
    add(QStringLiteral("MMMM the disk is slow"), Category::Audio, Level::Warning);
    ASSERT_EQ(window.model()->rowCount(), 2);

    // Rows exist in the model before they are painted, so the first look at each row waits. Its
    // message is then checked without waiting.
    EXPECT_TRUE(testsupport::waitUntil([&] { return shows(levelCell(0), LogColors::kRed); }));
    EXPECT_TRUE(shows(messageCell(0), LogColors::kRed));
    EXPECT_FALSE(shows(messageCell(0), LogColors::kOrange));
    EXPECT_TRUE(testsupport::waitUntil([&] { return shows(levelCell(1), LogColors::kOrange); }));
    EXPECT_TRUE(shows(messageCell(1), LogColors::kOrange));
    // Together with the orange check above, this shows that the tolerance does not let one colour
    // pass for the other.
    EXPECT_FALSE(shows(messageCell(1), LogColors::kRed));
}

} // namespace
