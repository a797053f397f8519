#pragma once

#include <QStyledItemDelegate>

// Paints a meetings list row: the icon in a 16 px box, then the name on one line (elided) over the relative date in
// a smaller, fainter line. Rows are plain items, so a list of thousands is rebuilt quickly.
//
// Thread rule: GUI thread only.
class MeetingRowDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    /// The relative date of the row, a string.
    static constexpr int kDateRole = Qt::UserRole + 1;
    static constexpr int kRowHeight = 40;

    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};
