#pragma once

#include <chrono>

#include <QSplitter>

class SidebarEdgeDetector;

// The sidebar beside the detail column. "Toggle Sidebar", a drag of the handle shut or open and the pointer at the
// window's left edge change which columns show; the sidebar opens again at the last width it had. The window's own
// changes arm the left-edge detector (a sidebar the user shut comes back while the pointer is at the edge) or reset
// it, except while the pointer has the sidebar revealed.
//
// Thread rule: GUI thread only. The detector outlives the splitter.
class SidebarSplitter : public QSplitter
{
    Q_OBJECT

public:
    enum class ColumnVisibility { all, detailOnly };

    static constexpr std::chrono::milliseconds kSidebarReveal { 200 };
    static constexpr int kDefaultSidebarWidth = 250;

    SidebarSplitter(SidebarEdgeDetector& detector, QWidget* parent);

    /// Takes the two columns (made with this splitter as their parent); the detail column starts `detailWidth` wide.
    void addColumns(QWidget* sidebar, QWidget* detail, int detailWidth);

    ColumnVisibility columnVisibility() const { return m_columnVisibility; }
    /// `animated` slides the handle there.
    void setColumnVisibility(ColumnVisibility visibility, bool animated = false);
    /// "Toggle Sidebar".
    void toggleSidebar();

signals:
    void columnVisibilityChanged(SidebarSplitter::ColumnVisibility visibility);

private:
    void onHandleMoved();
    void onColumnVisibilityChanged();
    void animateSidebar(int width);

    SidebarEdgeDetector& m_detector;
    ColumnVisibility m_columnVisibility = ColumnVisibility::all;
    int m_sidebarWidth = kDefaultSidebarWidth;
};
