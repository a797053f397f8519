/*
 * Shows and hides the sidebar by resizing the splitter's first column, where width 0 means hidden.
 * Requests from code and from the edge detector go through setColumnVisibility(), and drags
 * through onHandleMoved(); both keep m_sidebarWidth and m_columnVisibility in step with the handle
 * and end in onColumnVisibilityChanged(), which emits the signal and updates the detector.
 */
#include "shell/SidebarSplitter.h"

#include <QVariantAnimation>

#include "widgets/SidebarEdgeDetector.h"

SidebarSplitter::SidebarSplitter(SidebarEdgeDetector& detector, QWidget* parent)
    : QSplitter(Qt::Horizontal, parent)
    , m_detector(detector)
{
    // Forbids collapsing in general; addColumns() then allows it for the sidebar alone, so a drag
    // cannot shut the detail column.
    setChildrenCollapsible(false);
    connect(&m_detector, &SidebarEdgeDetector::isNearLeftEdgeChanged, this,
        [this](bool near) { setColumnVisibility(near ? ColumnVisibility::all : ColumnVisibility::detailOnly, true); });
    connect(this, &QSplitter::splitterMoved, this, &SidebarSplitter::onHandleMoved);
}

void SidebarSplitter::addColumns(QWidget* sidebar, QWidget* detail, int detailWidth)
{
    sidebar->setMinimumWidth(0);
    addWidget(sidebar);
    addWidget(detail);
    // Works by index, so it has to follow the addWidget() calls.
    setCollapsible(0, true);
    setStretchFactor(1, 1);
    setSizes({ kDefaultSidebarWidth, detailWidth });
}

void SidebarSplitter::toggleSidebar()
{
    setColumnVisibility(
        m_columnVisibility == ColumnVisibility::all ? ColumnVisibility::detailOnly : ColumnVisibility::all);
}

void SidebarSplitter::setColumnVisibility(ColumnVisibility visibility, bool animated)
{
    if (m_columnVisibility == visibility)
        return;
    // Remembers the width before it is lost, and never a 0. A sidebar dragged to 300 is stored as
    // 300 when hidden, and the next showing asks for 300 again.
    if (visibility == ColumnVisibility::detailOnly && sizes().value(0) > 0)
        m_sidebarWidth = sizes().value(0);
    m_columnVisibility = visibility;
    const int width = visibility == ColumnVisibility::all ? m_sidebarWidth : 0;
    // A splitter not on screen has nothing to slide, so its sizes are set at once. The detail
    // column gets at least 1: a 250 wide sidebar in a 200 wide splitter would otherwise leave it
    // -50.
    if (animated && isVisible())
        animateSidebar(width);
    else
        setSizes({ width, qMax(1, this->width() - width) });
    // Runs when a slide starts, not when it ends, so listeners may still see the old widths.
    onColumnVisibilityChanged();
}

void SidebarSplitter::onHandleMoved()
{
    // Qt emits splitterMoved for drags but not for setSizes(), so the steps of an animation do not
    // arrive here. Dragging shut leaves the last positive width in m_sidebarWidth.
    const int width = sizes().value(0);
    if (width > 0)
        m_sidebarWidth = width;
    const auto now = width == 0 ? ColumnVisibility::detailOnly : ColumnVisibility::all;
    if (now == m_columnVisibility)
        return;
    m_columnVisibility = now;
    onColumnVisibilityChanged();
}

void SidebarSplitter::onColumnVisibilityChanged()
{
    emit columnVisibilityChanged(m_columnVisibility);
    // While the pointer reveals the sidebar, the window's own changes leave the detector alone.
    if (m_detector.isNearLeftEdge())
        return;
    if (m_columnVisibility == ColumnVisibility::detailOnly)
        m_detector.setSidebarCollapsedByUser(true);
    else
        m_detector.reset();
}

void SidebarSplitter::animateSidebar(int width)
{
    auto* animation = new QVariantAnimation(this);
    animation->setDuration(static_cast<int>(kSidebarReveal.count()));
    animation->setEasingCurve(QEasingCurve::InOutQuad);
    // Starts from the present width, so the handle does not jump.
    animation->setStartValue(sizes().value(0));
    animation->setEndValue(width);
    connect(animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        const int w = value.toInt();
        setSizes({ w, qMax(1, this->width() - w) });
    });
    // Each slide has its own animation object, which deletes itself at the end, or goes with the
    // splitter if that is destroyed first.
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}
