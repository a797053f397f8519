/*
 * Draws a two-line row by hand over the style's own row background. paint() first lets the style
 * draw the item with no text or icon, which gives the selection and hover look, then places icon,
 * name and date itself from the index's data. sizeHint() gives one fixed height, so the layout in
 * paint() has to fit within kRowHeight.
 */
#include "sidebar/MeetingRowDelegate.h"

#include <QApplication>
#include <QIcon>
#include <QPainter>

void MeetingRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QStyleOptionViewItem background = option;
    initStyleOption(&background, index);
    // initStyleOption() has filled these from the index; left in, the style would draw them
    // beneath the text painted below.
    background.text.clear();
    background.icon = QIcon();
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &background, painter, widget);

    const QRect area = option.rect.adjusted(8, 4, -8, -4);
    const bool selected = option.state & QStyle::State_Selected;
    const QPalette::ColorGroup group = option.state & QStyle::State_Active ? QPalette::Active : QPalette::Inactive;
    const QIcon icon = index.data(Qt::DecorationRole).value<QIcon>();
    icon.paint(painter, QRect(area.left() + 2, area.top() + 2, 12, 12));

    // For a row 200 px wide from x = 0, area runs from 8 to 191, the text starts at 30 and is 161
    // px wide.
    const int textLeft = area.left() + 16 + 6;
    const QRect nameRect(textLeft, area.top(), area.right() - textLeft, option.fontMetrics.height());
    painter->save();
    painter->setPen(option.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text));
    painter->setFont(option.font);
    painter->drawText(nameRect, Qt::AlignLeft | Qt::AlignVCenter,
        option.fontMetrics.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight, nameRect.width()));
    QFont small = option.font;
    small.setPointSizeF(small.pointSizeF() * 0.85);
    const QFontMetrics smallMetrics(small);
    // QRect::bottom() is the last row inside the rect, so + 2 leaves one empty pixel row between
    // the lines.
    const QRect dateRect(textLeft, nameRect.bottom() + 2, nameRect.width(), smallMetrics.height());
    painter->setFont(small);
    painter->setPen(option.palette.color(group, selected ? QPalette::HighlightedText : QPalette::PlaceholderText));
    painter->drawText(dateRect, Qt::AlignLeft | Qt::AlignVCenter,
        smallMetrics.elidedText(index.data(kDateRole).toString(), Qt::ElideRight, dateRect.width()));
    painter->restore();
}

QSize MeetingRowDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const
{
    return { 0, kRowHeight };
}
