/*
 * Clicks rows of the sidebar with a real pointer and reads the screen to see which rows are
 * painted as selected. Row rectangles are mapped from viewport to global coordinates, which serve
 * both for aiming xdotool and for grabbing pixels. Selection models are asked as well where the
 * state and the painting should agree. Clicks and repaints pass through the event loop, so what a
 * click brings about is polled for first, and the rows that must stay plain are looked at after
 * that.
 */
#include <QImage>
#include <QMenu>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>

#include "common/SidebarFixture.h"
#include "common/WindowOnX.h"
#include "sidebar/FileTreeModel.h"
#include "sidebar/FileTreeOutlineView.h"
#include "sidebar/MeetingsListView.h"

namespace
{

using namespace std::chrono_literals;

// The sidebar on the private X server, clicked by the real pointer (xdotool).
class SidebarOnX : public SidebarTest
{
protected:
    void SetUp() override
    {
        ORVANE_REQUIRE_X_SERVER();
        ORVANE_REQUIRE(!QStandardPaths::findExecutable(u"xdotool"_s).isEmpty(), "xdotool (scripts/setup installs it)");
        SidebarTest::SetUp();
        // The window comes from the base SetUp, so it can be moved only now; nothing may be
        // clicked or grabbed before it is exposed.
        m_window->move(0, 0);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
    }

    // Gives -1 when the program did not start or did not finish within 10 seconds.
    static int xdotool(const QStringList& arguments)
    {
        QProcess process;
        process.start(u"xdotool"_s, arguments);
        return process.waitForFinished(10000) ? process.exitCode() : -1;
    }

    // One pixel of exactly this colour is enough. Blended pixels, such as the smoothed edges of
    // letters, do not match.
    static bool anyOf(const QRect& global, QColor colour)
    {
        const QImage image = QGuiApplication::primaryScreen()
                                 ->grabWindow(0, global.x(), global.y(), global.width(), global.height())
                                 .toImage()
                                 .convertToFormat(QImage::Format_RGB32);
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                if (image.pixelColor(x, y).rgb() == colour.rgb())
                    return true;
            }
        }
        return false;
    }
};

TEST_F(SidebarOnX, ARightClickedRowAloneIsPaintedSelected)
{
    for (const QString& name : { u"A.blocknote"_s, u"B.blocknote"_s, u"C.blocknote"_s })
        writeNote(name);
    FileTreeOutlineView& tree = m_sidebar->fileTree();
    // A is made current first, so the test can tell whether its highlight goes away when B is
    // clicked.
    tree.setCurrentIndex(tree.fileModel().indexForPath(notePath(u"A.blocknote"_s)));
    testsupport::drainEvents();
    auto rowRect = [&](const QString& name) {
        const QRect local = tree.visualRect(tree.fileModel().indexForPath(notePath(name)));
        // The left part only: the menu opens to the right of the pointer.
        return QRect(
            tree.viewport()->mapToGlobal(local.topLeft()), QSize(tree.viewport()->width() / 2, local.height()));
    };
    const QRect second = rowRect(u"B.blocknote"_s);
    // The point lies about three quarters across the row. With a viewport 240 wide starting at x =
    // 0, the rectangle ends at 119 and the click falls at 179, so a menu opening to the right
    // leaves the compared half uncovered.
    const QPoint click(second.right() + tree.viewport()->width() / 4, second.center().y());
    ASSERT_EQ(xdotool({ u"mousemove"_s, u"--sync"_s, QString::number(click.x()), QString::number(click.y()) }), 0);
    ASSERT_EQ(xdotool({ u"click"_s, u"3"_s }), 0);
    ASSERT_TRUE(testsupport::waitUntil([] { return qobject_cast<QMenu*>(QApplication::activePopupWidget()); }, 5s));
    const QColor highlight = tree.palette().color(QPalette::Active, QPalette::Highlight);
    EXPECT_TRUE(testsupport::waitUntil([&] { return anyOf(rowRect(u"B.blocknote"_s), highlight); }, 5s));
    // Waiting for B's highlight comes first; A and C are then checked once, on a screen that
    // already shows the new selection.
    EXPECT_FALSE(anyOf(rowRect(u"A.blocknote"_s), highlight));
    EXPECT_FALSE(anyOf(rowRect(u"C.blocknote"_s), highlight));
    QApplication::activePopupWidget()->close();
}

// A click on a note and then on a meeting, and back: only the row clicked last is selected and painted so.
TEST_F(SidebarOnX, TheTreeAndTheMeetingsNeverBothShowASelection)
{
    writeNote(u"A.blocknote"_s);
    saveMeeting(u"Standup"_s);
    testsupport::drainEvents();
    FileTreeOutlineView& tree = m_sidebar->fileTree();
    MeetingsListView& meetings = m_sidebar->meetingsList();
    // The list has to be visible with its one row before rectangles are taken from it, or they
    // would not match the screen.
    ASSERT_TRUE(testsupport::waitUntil([&] { return meetings.isVisible() && meetings.count() == 1; }, 5s));
    const auto globalOf = [](QWidget* viewport, const QRect& local) {
        return QRect(viewport->mapToGlobal(local.topLeft()), local.size());
    };
    // Both rectangles are taken once, before the loop, so the rows must keep their places while
    // the selection changes.
    const QRect noteRow
        = globalOf(tree.viewport(), tree.visualRect(tree.fileModel().indexForPath(notePath(u"A.blocknote"_s))));
    const QRect meetingRow = globalOf(meetings.viewport(), meetings.visualItemRect(meetings.item(0)));
    // This one colour is looked for in both lists, so the meetings list has to paint its selection
    // in the tree's active highlight.
    const QColor highlight = tree.palette().color(QPalette::Active, QPalette::Highlight);
    const auto clickAt = [&](const QRect& row) {
        const QPoint point(row.left() + 30, row.center().y());
        ASSERT_EQ(xdotool({ u"mousemove"_s, u"--sync"_s, QString::number(point.x()), QString::number(point.y()),
                      u"click"_s, u"1"_s }),
            0);
    };
    struct Step
    {
        const char* name;
        bool note; // the row clicked: the note, else the meeting
    };
    // The third step clicks the note again, which shows that each list clears the other and that a
    // cleared list can be selected anew.
    for (const Step& step : { Step { "note", true }, Step { "meeting", false }, Step { "note again", true } }) {
        SCOPED_TRACE(step.name);
        clickAt(step.note ? noteRow : meetingRow);
        ASSERT_TRUE(testsupport::waitUntil(
            [&] { return (step.note ? tree.selectionModel() : meetings.selectionModel())->hasSelection(); }, 5s));
        // Not polled: by the time one list has a selection, the other must have lost its own.
        EXPECT_FALSE((step.note ? meetings.selectionModel() : tree.selectionModel())->hasSelection());
        EXPECT_TRUE(testsupport::waitUntil([&] { return anyOf(step.note ? noteRow : meetingRow, highlight); }, 5s));
        EXPECT_TRUE(testsupport::waitUntil([&] { return !anyOf(step.note ? meetingRow : noteRow, highlight); }, 5s));
    }
}

} // namespace
