#pragma once

#include <QFont>
#include <QHash>
#include <QStaticText>
#include <QStyledItemDelegate>
#include <QUuid>

#include "base/LogStore.h"

class QAbstractItemView;

// A row of the debug log: the time, the level, the category as a tinted badge and the message, wrapped over as
// many lines as it needs, in columns of fixed width (the message takes the rest of the view's width). Everything
// is drawn as plain text. Row heights are kept per entry for the current width, so a filter change over thousands
// of entries lays them out without measuring each message again, and the texts of the rows drawn lately are kept
// laid out, so a repaint does not shape them again. It draws the rows of a LogEntryModel only.
//
// Thread rule: GUI thread only.
class LogEntryDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    static constexpr int kTimeWidth = 85;
    static constexpr int kLevelWidth = 42;
    static constexpr int kCategoryWidth = 100;
    static constexpr int kSpacing = 6;
    static constexpr int kInset = 8;
    static constexpr int kVerticalPadding = 2; // 1 of row inset and 1 of padding, above and below

    /// Measures against the width of `view`'s viewport; `view` outlives the delegate.
    explicit LogEntryDelegate(QAbstractItemView& view, QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    /// The list's default font: the caption size in the fixed-width family.
    const QFont& listFont() const { return m_listFont; }
    /// The width left to the message in a view `viewWidth` wide.
    static int messageWidth(int viewWidth);

private:
    struct PaintedTexts
    {
        QStaticText time;
        QStaticText message;
    };

    QStaticText messageText(const QString& message, int width) const;
    const PaintedTexts& paintedTexts(const LogStore::Entry& entry) const;

    QAbstractItemView& m_view;
    QFont m_listFont;
    QFont m_levelFont;
    QFont m_categoryFont;
    mutable QHash<QUuid, int> m_heights; // for m_measuredWidth
    mutable QHash<QUuid, PaintedTexts> m_painted; // the rows drawn lately, laid out once
    mutable int m_measuredWidth = -1;
};
