/*
 * Measures, paints and answers tooltips for the rows of the results list, choosing by the row kind
 * the model gives. Row geometry comes from fixed pixel sizes: sizeHint() adds up the heights that
 * paintResult() then walks down, so the two must change together. indicatorRect() serves both the
 * painting and the tooltip's hit test, and titleRect() is derived from it. Title and snippet text
 * goes through shownText() for the cut, marks() for the matches and layOut() for the line breaks
 * before it is drawn.
 */
#include "search/SearchResultDelegate.h"

#include <QAbstractItemView>
#include <QHelpEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>
#include <QToolTip>

#include "base/Clock.h"
#include "search/SearchHighlight.h"
#include "search/SearchMatchIndicator.h"
#include "search/SearchResultsModel.h"
#include "search/SearchResultsView.h"
#include "sidebar/RelativeDate.h"
#include "widgets/SymbolIcon.h"

namespace
{

constexpr int kTitleHeight = 18;
constexpr int kSnippetLine = 15;
constexpr int kMetaHeight = 16;
constexpr int kStackGap = 3;
constexpr int kSectionHeight = 28;
constexpr int kDividerHeight = 17;

QFont sized(QFont font, int pixels, QFont::Weight weight = QFont::Normal)
{
    font.setPixelSize(pixels);
    font.setWeight(weight);
    return font;
}

QColor faded(const QColor& color, qreal alpha)
{
    QColor copy = color;
    copy.setAlphaF(alpha);
    return copy;
}

// The ranges are offsets into `text`, so it must be the very string the layout holds: the cut one,
// not the full title or snippet. A word lost behind the ellipsis gets no mark.
QList<QTextLayout::FormatRange> marks(const QString& text, const QStringList& terms, const QFont& font)
{
    QList<QTextLayout::FormatRange> formats;
    QTextCharFormat mark;
    mark.setBackground(faded(SearchResultsView::kYellow, 0.35));
    mark.setFontWeight(QFont::Bold);
    Q_UNUSED(font);
    for (const SearchHighlight::Range& range : SearchHighlight::highlightRanges(text, terms))
        formats.append({ int(range.start), int(range.length), mark });
    return formats;
}

// `shown` laid out in `width`, at most `maxLines` lines (wrapped at word boundaries, or anywhere in a long word).
void layOut(QTextLayout& layout, qreal width, int maxLines)
{
    QTextOption option;
    option.setWrapMode(maxLines == 1 ? QTextOption::NoWrap : QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    qreal y = 0;
    for (int i = 0; i < maxLines; ++i) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        line.setPosition(QPointF(0, y));
        y += line.height();
    }
    layout.endLayout();
}

// Bottom edge of the last line, counted from the layout's top; it needs layOut() to have run, as
// that sets the line positions.
qreal heightOf(const QTextLayout& layout)
{
    return layout.lineCount() == 0 ? 0 : layout.lineAt(layout.lineCount() - 1).rect().bottom();
}

void drawMarked(QPainter& painter, const QPointF& at, qreal width, const QString& text, const QStringList& terms,
    const QFont& font, const QColor& color, int maxLines)
{
    const QString shown = SearchResultDelegate::shownText(text, font, width, maxLines);
    QTextLayout layout(shown, font);
    layout.setFormats(marks(shown, terms, font));
    layOut(layout, width, maxLines);
    painter.save();
    painter.setPen(color);
    // The marks are bold and can run wider than the plain font shownText() measured with, so the
    // clip keeps the text out of the bars. Intersecting leaves any clip already set on the painter
    // in force.
    painter.setClipRect(QRectF(at, QSizeF(width, heightOf(layout))), Qt::IntersectClip);
    layout.draw(&painter, at);
    painter.restore();
}

} // namespace

SearchResultDelegate::SearchResultDelegate(Clock& clock, QObject* parent)
    : QStyledItemDelegate(parent)
    , m_clock(clock)
{ }

QString SearchResultDelegate::shownText(const QString& text, const QFont& font, qreal width, int maxLines)
{
    QString shown = text;
    shown.replace(QChar(u'\n'), QChar(u' '));
    const QFontMetricsF metrics(font);
    if (maxLines <= 1)
        return metrics.elidedText(shown, Qt::ElideRight, width);
    QTextLayout layout(shown, font);
    layOut(layout, width, maxLines);
    // Without a line, the index below would be -1.
    if (layout.lineCount() == 0)
        return shown;
    // With 100 characters and a second line that starts at 40 and holds 42, the lines end at 82,
    // short of 100: characters 0 to 39 stay, and the rest, from 40 on, is elided to one line's
    // width.
    const QTextLine last = layout.lineAt(layout.lineCount() - 1);
    if (last.textStart() + last.textLength() >= shown.size())
        return shown;
    // The text goes on past the last line: that line ends in an ellipsis in place of its last characters, so a
    // snippet never stops in the middle of a sentence without saying so.
    const int start = last.textStart();
    return shown.left(start) + metrics.elidedText(shown.mid(start), Qt::ElideRight, width);
}

// QRect::right() is the last pixel inside, hence the + 1. For a row at x 0 and 500 wide, 499 + 1 -
// 16 - 20 puts the left edge of the bars at 464.
QRectF SearchResultDelegate::indicatorRect(const QRect& rowRect)
{
    return QRectF(rowRect.right() + 1 - kPaddingX - SearchMatchIndicator::kWidth, rowRect.top() + kPaddingY,
        SearchMatchIndicator::kWidth, kTitleHeight);
}

// In the same 500 wide row the title runs from 16 + 28 + 10 = 54 to 464 - 10 = 454, so it is 400
// wide. A row too narrow for that gives width 0, not a negative one.
QRectF SearchResultDelegate::titleRect(const QRect& rowRect)
{
    const qreal left = rowRect.left() + kPaddingX + kTile + kGap;
    const qreal right = indicatorRect(rowRect).left() - kGap;
    return QRectF(left, rowRect.top() + kPaddingY, qMax<qreal>(0, right - left), kTitleHeight);
}

// A result row is 8 + 18 + 3 + 16 + 8 = 53 high, or 86 with a snippet, which adds 2 * 15 + 3. Both
// snippet lines are reserved even if the text fills only one, so the height depends on whether
// there is a snippet, not on the width.
QSize SearchResultDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const auto kind = SearchResultsModel::RowKind(index.data(SearchResultsModel::kRowKindRole).toInt());
    const int width = option.rect.width();
    if (kind == SearchResultsModel::RowKind::section)
        return { width, kSectionHeight };
    if (kind == SearchResultsModel::RowKind::divider)
        return { width, kDividerHeight };
    const auto result = index.data(SearchResultsModel::kResultRole).value<SearchResult>();
    int height = kPaddingY + kTitleHeight + kStackGap + kMetaHeight + kPaddingY;
    if (!result.snippet.isEmpty())
        height += 2 * kSnippetLine + kStackGap;
    return { width, height };
}

// Draws everything itself and does not call the base class, so the style adds no selection or
// focus look; the hover tint is in paintResult().
void SearchResultDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const auto kind = SearchResultsModel::RowKind(index.data(SearchResultsModel::kRowKindRole).toInt());
    switch (kind) {
    case SearchResultsModel::RowKind::section:
        paintSection(*painter, option, index);
        return;
    case SearchResultsModel::RowKind::divider: {
        painter->save();
        painter->setPen(faded(option.palette.color(QPalette::WindowText), 0.12));
        const int y = option.rect.center().y();
        painter->drawLine(option.rect.left(), y, option.rect.right(), y);
        painter->restore();
        return;
    }
    case SearchResultsModel::RowKind::result:
        paintResult(*painter, option, index.data(SearchResultsModel::kResultRole).value<SearchResult>(),
            index.data(SearchResultsModel::kTermsRole).toStringList());
        return;
    }
}

void SearchResultDelegate::paintSection(
    QPainter& painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const QColor text = option.palette.color(QPalette::WindowText);
    const QRect rect = option.rect.adjusted(kPaddingX, 6, -kPaddingX, -6);
    qreal x = rect.left();
    const QPixmap icon = SymbolIcon::pixmap(index.data(SearchResultsModel::kSectionSymbolRole).toString(),
        faded(text, 0.55), 11, painter.device()->devicePixelRatioF());
    painter.drawPixmap(QPointF(x, rect.center().y() - 5.5), icon);
    x += 11 + 6;
    painter.save();
    const QFont title = sized(option.font, 12, QFont::DemiBold);
    painter.setFont(title);
    painter.setPen(faded(text, 0.55));
    const QString name = index.data(Qt::DisplayRole).toString();
    painter.drawText(
        QRectF(x, rect.top(), rect.right() - x, rect.height()), Qt::AlignVCenter | Qt::TextSingleLine, name);
    // Measured in the title font, so the count follows the name whatever its length in the current
    // language.
    x += QFontMetricsF(title).horizontalAdvance(name) + 6;
    painter.setFont(sized(option.font, 10));
    painter.setPen(faded(text, 0.3));
    painter.drawText(QRectF(x, rect.top(), rect.right() - x, rect.height()), Qt::AlignVCenter | Qt::TextSingleLine,
        QStringLiteral("(%1)").arg(index.data(SearchResultsModel::kSectionCountRole).toInt()));
    painter.restore();
}

void SearchResultDelegate::paintResult(
    QPainter& painter, const QStyleOptionViewItem& option, const SearchResult& result, const QStringList& terms) const
{
    const bool note = result.kind.type == SearchResult::Kind::Type::note;
    const QColor kindColor = note ? SearchResultsView::kBlue : SearchResultsView::kOrange;
    const QColor text = option.palette.color(QPalette::WindowText);
    const QRect row = option.rect;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    if (option.state & QStyle::State_MouseOver)
        painter.fillRect(row, faded(text, 0.04));

    // The icon tile.
    const QRectF tile(row.left() + kPaddingX, row.top() + kPaddingY, kTile, kTile);
    // This pen stays for the pill further down as well: drawMarked() saves and restores the
    // painter, so its text colour does not leak out and outline the pill.
    painter.setPen(Qt::NoPen);
    painter.setBrush(faded(kindColor, 0.12));
    painter.drawRoundedRect(tile, 6, 6);
    const QPixmap symbol = SymbolIcon::pixmap(note ? QStringLiteral("doc.text") : QStringLiteral("text.bubble"),
        kindColor, 12, painter.device()->devicePixelRatioF());
    painter.drawPixmap(QPointF(tile.center().x() - 6, tile.center().y() - 6), symbol);

    // The text stack: title, snippet, meta row.
    const QRectF title = titleRect(row);
    drawMarked(painter, QPointF(title.left(), title.top() + 1), title.width(), result.title, terms,
        sized(option.font, 13, QFont::Medium), text, 1);
    qreal y = title.bottom() + kStackGap;
    if (!result.snippet.isEmpty()) {
        drawMarked(painter, QPointF(title.left(), y), title.width(), result.snippet, terms, sized(option.font, 11),
            faded(text, 0.75), 2);
        // Moves by the height sizeHint() reserved, not by the lines drawn. Counted from the row's
        // top, y goes from 29 to 62 with a snippet, and the 16 high meta row ends at 78, 8 above
        // the bottom at 86.
        y += 2 * kSnippetLine + kStackGap;
    }
    const QFont labelFont = sized(option.font, 10, QFont::Medium);
    const QString label = note ? tr("Note") : tr("Transcript");
    const qreal labelWidth = QFontMetricsF(labelFont).horizontalAdvance(label) + 10;
    const QRectF pill(title.left(), y + 1, labelWidth, kMetaHeight - 2);
    painter.setBrush(faded(kindColor, 0.1));
    painter.drawRoundedRect(pill, 3, 3);
    painter.setFont(labelFont);
    painter.setPen(kindColor);
    painter.drawText(pill, Qt::AlignCenter, label);
    painter.setFont(sized(option.font, 10));
    painter.setPen(faded(text, 0.3));
    // What the pill leaves of the title's width, held at 0 when nothing is left.
    painter.drawText(QRectF(pill.right() + 8, y, qMax<qreal>(0, title.right() - pill.right() - 8), kMetaHeight),
        Qt::AlignVCenter | Qt::TextSingleLine, RelativeDate::text(result.date, m_clock.now()));

    SearchMatchIndicator::paint(painter, indicatorRect(row), result.score, faded(text, 0.1));
    painter.restore();
}

// Only the bars of a result row have a tooltip of their own. The position is tested against the
// same rectangle they are painted in, and returning true marks the event as handled; everything
// else goes to the base class.
bool SearchResultDelegate::helpEvent(
    QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option, const QModelIndex& index)
{
    if (event->type() == QEvent::ToolTip
        && index.data(SearchResultsModel::kRowKindRole).toInt() == int(SearchResultsModel::RowKind::result)
        && indicatorRect(option.rect).contains(event->pos())) {
        const auto result = index.data(SearchResultsModel::kResultRole).value<SearchResult>();
        QToolTip::showText(event->globalPos(), SearchMatchIndicator::tooltip(result.score), view);
        return true;
    }
    return QStyledItemDelegate::helpEvent(event, view, option, index);
}
