#pragma once

#include <QDateTime>
#include <QFont>
#include <QString>
#include <QStyledItemDelegate>

class Clock;
struct SearchResult;

// Paints the rows of the results list: section headers, the divider, and the result rows (icon tile, title on one
// line, snippet on two, the kind label and relative date, the relevance bars). Titles and snippets are laid out as
// plain text with the query's words marked as format ranges, bold on yellow at 35 %.
//
// Thread rule: GUI thread only. `clock` outlives the delegate.
class SearchResultDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    static constexpr int kPaddingX = 16;
    static constexpr int kPaddingY = 8;
    static constexpr int kTile = 28;
    static constexpr int kGap = 10;

    explicit SearchResultDelegate(Clock& clock, QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
        const QModelIndex& index) override;

    /// Where a result row's relevance bars and title line go, for a row in `rowRect`.
    static QRectF indicatorRect(const QRect& rowRect);
    static QRectF titleRect(const QRect& rowRect);
    /// The text a title (`maxLines` 1) or snippet (2) shows in `width`: line feeds as spaces, and when it does not
    /// fit, cut so that its last line ends in an ellipsis.
    static QString shownText(const QString& text, const QFont& font, qreal width, int maxLines);

private:
    void paintSection(QPainter& painter, const QStyleOptionViewItem& option, const QModelIndex& index) const;
    void paintResult(QPainter& painter, const QStyleOptionViewItem& option, const SearchResult& result,
        const QStringList& terms) const;

    Clock& m_clock;
};
