/*
 * Drives a real window with synthetic mouse events and checks that the sidebar's width, the
 * content's column visibility and the edge detector agree. The sidebar is shut once through its
 * action and once by dragging the splitter handle; both must leave the detector marked as
 * collapsed by the user. From then on the pointer at the left edge reveals the sidebar without
 * clearing that mark, while dragging the handle open does clear it. Each test needs the window
 * exposed before it sends mouse events.
 */
#include "common/ContentViewFixture.h"

#include <QAction>
#include <QSplitter>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

namespace
{

// The window's sidebar as "Toggle Sidebar", the handle and the pointer at the left edge change it.
class SidebarSplitterTest : public ContentViewTest
{ };

TEST_F(SidebarSplitterTest, CollapsingTheSidebarArmsTheLeftEdge)
{
    ContentView& content = makeWindow();
    m_window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
    QWindow* handle = m_window->windowHandle();
    SidebarEdgeDetector& detector = content.sidebarEdgeDetector();

    // The same x as the later move, but with the sidebar open, so closeness to the edge alone must
    // not count.
    QTest::mouseMove(handle, QPoint(5, 300));
    EXPECT_FALSE(detector.isNearLeftEdge());
    content.toggleSidebarAction()->trigger();
    EXPECT_EQ(content.columnVisibility(), ContentView::ColumnVisibility::detailOnly);
    EXPECT_TRUE(detector.sidebarCollapsedByUser());
    EXPECT_EQ(content.splitter()->sizes().value(0), 0);

    QTest::mouseMove(handle, QPoint(5, 310));
    EXPECT_TRUE(detector.isNearLeftEdge());
    EXPECT_EQ(content.columnVisibility(), ContentView::ColumnVisibility::all);
    EXPECT_TRUE(detector.sidebarCollapsedByUser()); // revealed, still collapsed by the user

    content.toggleSidebarAction()->trigger(); // shut again by hand while revealed: the detector is left alone
    content.setColumnVisibility(ContentView::ColumnVisibility::all);
    EXPECT_TRUE(detector.sidebarCollapsedByUser());
}

TEST_F(SidebarSplitterTest, DraggingTheHandleShutArmsTheLeftEdgeAndOpeningItResets)
{
    ContentView& content = makeWindow();
    m_window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
    // QSplitter's handle 0 is never visible; handle 1 sits between the first two panes.
    QSplitterHandle* handle = content.splitter()->handle(1);
    const QPoint grip(handle->width() / 2, handle->height() / 2);
    auto dragTo = [&](int splitterX) {
        QTest::mousePress(handle, Qt::LeftButton, {}, grip);
        // Mouse events take the handle's own coordinates, and the handle moves with each drag, so
        // the target is mapped afresh every time.
        const QPoint target = handle->mapFromGlobal(content.splitter()->mapToGlobal(QPoint(splitterX, 10)));
        QTest::mouseMove(handle, QPoint(target.x(), grip.y()));
        QTest::mouseRelease(handle, Qt::LeftButton, {}, QPoint(target.x(), grip.y()));
    };

    dragTo(0);
    EXPECT_EQ(content.splitter()->sizes().value(0), 0);
    EXPECT_EQ(content.columnVisibility(), ContentView::ColumnVisibility::detailOnly);
    EXPECT_TRUE(content.sidebarEdgeDetector().sidebarCollapsedByUser());

    dragTo(200);
    EXPECT_GT(content.splitter()->sizes().value(0), 0);
    EXPECT_EQ(content.columnVisibility(), ContentView::ColumnVisibility::all);
    EXPECT_FALSE(content.sidebarEdgeDetector().sidebarCollapsedByUser());
}

} // namespace
