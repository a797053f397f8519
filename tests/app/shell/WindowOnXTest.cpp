/*
 * Checks, with a real pointer on an X server, that the main window reacts to where the pointer is
 * and that the screen shows the right pixels. The fixture puts the window at the screen's origin,
 * runs xdotool as a child process to move the pointer and the focus, and grabs the screen to
 * compare colours. Tests of the main window call showWindow() first, because the other steps use
 * the window it makes. Results are mostly polled, since X events and repaints arrive later through
 * the event loop. The last test watches a tracker on a plain window of its own.
 */
#include <QAction>
#include <QImage>
#include <QOpenGLWidget>
#include <QProcess>
#include <QScreen>
#include <QSignalSpy>
#include <QSplitter>
#include <QStandardPaths>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include "Wait.h"
#include "common/ContentViewFixture.h"
#include "common/WindowOnX.h"
#include "shell/StatusFooterView.h"
#include "shell/WindowMouseTracker.h"

namespace
{

using namespace std::chrono_literals;

// The window at the top left of a private X server, moved over by the real pointer (xdotool).
class MainWindowOnX : public ContentViewTest
{
protected:
    void SetUp() override
    {
        ORVANE_REQUIRE_X_SERVER();
        for (const char* tool : { "xdotool", "xmessage" }) {
            ORVANE_REQUIRE(!QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty(),
                tool << " (scripts/setup installs it)");
        }
        ContentViewTest::SetUp();
    }
    void TearDown() override
    {
        // A child left running would keep its window on the server, so it is killed and waited for
        // before the base class takes the rest down.
        if (m_other.state() != QProcess::NotRunning) {
            m_other.kill();
            m_other.waitForFinished();
        }
        ContentViewTest::TearDown();
    }

    void showWindow()
    {
        makeWindow();
        m_window->setGeometry(0, 0, 1024, 700);
        m_window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
    }

    // Returns the exit code, or -1 when the program could not be started or ran longer than 10
    // seconds. The output is filled only once it has finished.
    static int xdotool(const QStringList& arguments, QByteArray* output = nullptr)
    {
        QProcess process;
        process.start(QStringLiteral("xdotool"), arguments);
        if (!process.waitForFinished(10000))
            return -1;
        if (output)
            *output = process.readAllStandardOutput();
        return process.exitCode();
    }

    static void movePointer(const QPoint& global)
    {
        ASSERT_EQ(
            xdotool({ u"mousemove"_s, u"--sync"_s, QString::number(global.x()), QString::number(global.y()) }), 0);
    }

    // Another program's window, beside ours, given the keyboard focus.
    void activateAnotherWindow()
    {
        m_other.start(u"xmessage"_s, { u"-geometry"_s, u"+1200+0"_s, u"another window"_s });
        ASSERT_TRUE(m_other.waitForStarted());
        QByteArray ids;
        ASSERT_EQ(xdotool({ u"search"_s, u"--sync"_s, u"--onlyvisible"_s, u"--class"_s, u"Xmessage"_s }, &ids), 0);
        // The search prints one window id per line; the first is taken, and value(0) gives an
        // empty string when there is none.
        const QString id = QString::fromLatin1(ids).split(u'\n', Qt::SkipEmptyParts).value(0);
        ASSERT_EQ(xdotool({ u"windowfocus"_s, u"--sync"_s, id }), 0);
        // The loss of focus reaches Qt as an X event, so it has to be polled for after xdotool has
        // returned.
        ASSERT_TRUE(testsupport::waitUntil([&] { return !m_window->isActiveWindow(); }));
    }

    // Window 0 stands for the whole screen, so the image holds whatever is in front at that place.
    // RGB32 makes every pixel opaque, which lets the comparison with QColor::rgb() ignore alpha.
    static QImage grab(const QRect& global)
    {
        return QGuiApplication::primaryScreen()
            ->grabWindow(0, global.x(), global.y(), global.width(), global.height())
            .toImage()
            .convertToFormat(QImage::Format_RGB32);
    }

    // A null image has no pixels to fail the loops, so it is turned into false at the end: a
    // failed grab does not count as a match.
    static bool allOf(const QImage& image, QColor colour)
    {
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                if (image.pixelColor(x, y).rgb() != colour.rgb())
                    return false;
            }
        }
        return !image.isNull();
    }

    static QRect globalRect(const QWidget* widget) { return QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size()); }

    QProcess m_other;
};

TEST_F(MainWindowOnX, APointerNearTheBottomOverAnyChildShowsTheChatSlotAlsoInTheBackground)
{
    showWindow();
    activateAnotherWindow();
    const QRect frame = m_window->windowHandle()->geometry();
    // Starting in the upper part makes the next move a real arrival at the bottom edge, wherever
    // the pointer was before.
    movePointer(frame.topLeft() + QPoint(400, 200));
    // 30 px above the bottom is over the footer, which does not track the mouse.
    const QPoint nearBottom = frame.topLeft() + QPoint(400, frame.height() - 30);
    // Without mouse tracking a widget gets no move events while no button is held, so the slot can
    // show only if the moves are seen somewhere other than in the footer.
    ASSERT_FALSE(m_content->statusFooter()->hasMouseTracking());
    movePointer(nearBottom);
    ASSERT_TRUE(testsupport::waitUntil([&] { return m_content->chatToolbarVisible(); }));
    EXPECT_TRUE(m_content->chatToolbarWidget()->isVisible());
    EXPECT_FALSE(m_window->isActiveWindow());
}

TEST_F(MainWindowOnX, AfterCollapsingTheSidebarTheLeftEdgeRevealsIt)
{
    showWindow();
    const QRect frame = m_window->windowHandle()->geometry();
    // The pointer waits far from the left edge, so that reaching x = 5 after the collapse is a
    // change.
    movePointer(frame.topLeft() + QPoint(600, 300));
    m_content->toggleSidebarAction()->trigger();
    ASSERT_EQ(m_content->columnVisibility(), ContentView::ColumnVisibility::detailOnly);
    movePointer(frame.topLeft() + QPoint(5, 300));
    ASSERT_TRUE(testsupport::waitUntil([&] { return m_content->sidebarEdgeDetector().isNearLeftEdge(); }));
    EXPECT_EQ(m_content->columnVisibility(), ContentView::ColumnVisibility::all);
    EXPECT_TRUE(testsupport::waitUntil([&] { return m_content->splitter()->sizes().value(0) > 0; }));
}

TEST_F(MainWindowOnX, TheCoverHidesTheContentUntilTheCheckIsDone)
{
    // Closed before the window is made, the probes hold the permission check back, and the cover
    // stays up long enough to be grabbed.
    m_probes.close();
    showWindow();
    const QColor window = m_content->palette().color(QPalette::Window);
    EXPECT_TRUE(testsupport::waitUntil([&] { return allOf(grab(globalRect(m_content)), window); }, 5s));

    // Once the check is done the screen beneath shows: the home screen's symbol and texts on the window colour.
    QSignalSpy finished(m_content, &ContentView::permissionCheckFinished);
    m_probes.open();
    // wait() counts only signals emitted while it runs, so the check has to end from the event
    // loop and not inside open().
    ASSERT_TRUE(finished.wait());
    EXPECT_TRUE(
        testsupport::waitUntil([&] { return !allOf(grab(globalRect(m_content->currentScreen())), window); }, 5s));
}

// When Qt does replace a window's native window (a plain top-level, made for raster drawing, given its first
// OpenGL child), the tracker moves to the new QWindow and goes on feeding the detectors.
TEST_F(MainWindowOnX, TheTrackerFollowsAReplacedNativeWindow)
{
    BottomEdgeDetector bottom(m_clock);
    SidebarEdgeDetector sidebar(m_clock);
    WindowMouseTracker tracker(bottom, sidebar);
    QWidget window;
    window.setGeometry(0, 0, 600, 400);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    tracker.follow(&window);
    ASSERT_EQ(tracker.trackedWindow(), window.windowHandle());
    // A new native window has a new id, so a change of this value is the sign that the replacement
    // took place.
    const WId before = window.winId();

    auto* view = new QOpenGLWidget(&window);
    view->setGeometry(0, 0, 100, 100);
    view->show();
    ASSERT_TRUE(testsupport::waitUntil([&] { return window.winId() != before; }, 5s));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_EQ(tracker.trackedWindow(), window.windowHandle());
    // Two null pointers would also pass the comparison above, so null is ruled out separately.
    ASSERT_NE(tracker.trackedWindow(), nullptr);

    // The geometry is read again here because the QWindow from before the replacement may be gone.
    const QRect frame = window.windowHandle()->geometry();
    movePointer(frame.topLeft() + QPoint(300, 100));
    movePointer(frame.topLeft() + QPoint(300, frame.height() - 20));
    EXPECT_TRUE(testsupport::waitUntil([&] { return bottom.isNearBottom(); }));
}

} // namespace
