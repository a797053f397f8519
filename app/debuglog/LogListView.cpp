/*
 * Row heights depend on the viewport's width because messages wrap, so the view remembers the
 * width it last laid out for.
 */
#include "debuglog/LogListView.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>

LogListView::LogListView(QWidget* parent)
    : QListView(parent)
{
    setSelectionMode(QAbstractItemView::SingleSelection);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setUniformItemSizes(false);
    setFrameShape(QFrame::NoFrame);
}

void LogListView::copy()
{
    const QModelIndexList selected = selectionModel() ? selectionModel()->selectedIndexes() : QModelIndexList();
    // Before a model is set there is no selection model; the clipboard then keeps its content.
    if (selected.isEmpty())
        return;
    QGuiApplication::clipboard()->setText(selected.first().data(Qt::DisplayRole).toString());
}

void LogListView::keyPressEvent(QKeyEvent* event)
{
    if (event == QKeySequence::Copy) {
        copy();
        event->accept();
        return;
    }
    QListView::keyPressEvent(event);
}

void LogListView::resizeEvent(QResizeEvent* event)
{
    QListView::resizeEvent(event);
    // A change of height alone leaves the row heights valid and needs no new layout.
    if (viewport()->width() != m_laidOutWidth) {
        m_laidOutWidth = viewport()->width();
        scheduleDelayedItemsLayout();
    }
}
