/*
 * Measures and paints one log entry per row: time, level and category in columns of fixed width,
 * the message wrapped in what remains. sizeHint() and paint() get the message from the same layout
 * helpers, so a row is drawn with the wrapping it was measured with. Both cache their results by
 * entry id. Only sizeHint() notices a new viewport width and drops both caches, so painting relies
 * on the sizes being asked for again after a resize.
 */
#include "debuglog/LogEntryDelegate.h"

#include <algorithm>

#include <QAbstractItemView>
#include <QFontDatabase>
#include <QPainter>
#include <QTextOption>
#include <QtMath>

#include "base/LogStore.h"
#include "debuglog/LogColors.h"
#include "debuglog/LogEntryModel.h"
#include "widgets/ViewStyle.h"

namespace
{

// The cache holds at most about twice the store's cap, so a long run does not keep the heights of dropped entries.
constexpr int kMaxCachedHeights = 2 * LogStore::kMaxEntries;
// The limit is tested before an insert, so the cache holds at most 1001 rows.
constexpr int kMaxPaintedRows = 1000;

// The model's own entry, not a copy through a QVariant: the list asks for every row's size at each layout.
const LogStore::Entry& entryAt(const QModelIndex& index)
{
    // The cast needs an index that comes straight from a LogEntryModel; a proxy model in between
    // would break it.
    return static_cast<const LogEntryModel*>(index.model())->entry(index.row());
}

} // namespace

LogEntryDelegate::LogEntryDelegate(QAbstractItemView& view, QObject* parent)
    : QStyledItemDelegate(parent)
    , m_view(view)
    , m_listFont(ViewStyle::smallerFont(QFontDatabase::systemFont(QFontDatabase::FixedFont), 1))
    , m_levelFont(ViewStyle::smallerFont(m_listFont, 1))
    , m_categoryFont(ViewStyle::smallerFont(view.font(), 2))
{
    // m_levelFont is built from m_listFont, so m_listFont has to be declared first in the class.
    m_levelFont.setBold(true);
}

int LogEntryDelegate::messageWidth(int viewWidth)
{
    // Two insets, three columns and the three gaps after them are taken off. The floor of 40 keeps
    // a usable wrap width in a very narrow view.
    return std::max(40, viewWidth - 2 * kInset - kTimeWidth - kLevelWidth - kCategoryWidth - 3 * kSpacing);
}

QStaticText LogEntryDelegate::messageText(const QString& message, int width) const
{
    QStaticText text(message);
    // By default QStaticText guesses the format, and a message with tags in it could be drawn as
    // markup.
    text.setTextFormat(Qt::PlainText);
    text.setTextWidth(width);
    QTextOption option;
    // A word longer than the line, such as a path, is broken inside instead of running out of its
    // column.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    text.setTextOption(option);
    // The layout is made with the font paint() draws with; size() would otherwise be measured with
    // another one.
    text.prepare(QTransform(), m_listFont);
    return text;
}

QSize LogEntryDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const
{
    const int viewWidth = m_view.viewport()->width();
    // Heights and wrapped texts hold for one width only, so a new width empties both caches.
    if (viewWidth != m_measuredWidth || m_heights.size() > kMaxCachedHeights) {
        m_heights.clear();
        m_painted.clear();
        m_measuredWidth = viewWidth;
    }
    const LogStore::Entry& entry = entryAt(index);
    auto cached = m_heights.constFind(entry.id);
    if (cached != m_heights.constEnd())
        return { viewWidth, *cached };

    const QFontMetrics metrics(m_listFont);
    const int width = messageWidth(viewWidth);
    // Most messages are one short line: measured without laying out the wrap.
    int height = metrics.height();
    // A line break needs the full layout even when the text is narrow.
    if (entry.message.contains(u'\n') || metrics.horizontalAdvance(entry.message) > width)
        height = qCeil(messageText(entry.message, width).size().height());
    // The badge is two pixels higher than its font and may be the taller part: a message of 15 and
    // a category font of 14 give 16, plus the padding above and below.
    height = std::max(height, QFontMetrics(m_categoryFont).height() + 2) + 2 * kVerticalPadding;
    m_heights.insert(entry.id, height);
    return { viewWidth, height };
}

const LogEntryDelegate::PaintedTexts& LogEntryDelegate::paintedTexts(const LogStore::Entry& entry) const
{
    // The reference returned points into the cache, so it is to be used before the next call,
    // which may insert or clear.
    auto found = m_painted.constFind(entry.id);
    if (found != m_painted.constEnd())
        return *found;
    // Only the rows on screen are kept; a scroll through the whole log starts the cache afresh now and then.
    if (m_painted.size() > kMaxPaintedRows)
        m_painted.clear();
    QStaticText time(entry.formattedTimestamp());
    time.setTextFormat(Qt::PlainText);
    time.prepare(QTransform(), m_listFont);
    return *m_painted.insert(entry.id, { time, messageText(entry.message, messageWidth(m_view.viewport()->width())) });
}

void LogEntryDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const LogStore::Entry& entry = entryAt(index);
    const PaintedTexts& texts = paintedTexts(entry);
    const QPalette& palette = option.palette;
    // Font, pen, brush and antialiasing change below and must not carry over to the next row.
    painter->save();
    if (option.state & QStyle::State_Selected)
        painter->fillRect(option.rect, palette.color(QPalette::Highlight).lighter(170));

    const QRect area = option.rect.adjusted(kInset, kVerticalPadding, -kInset, -kVerticalPadding);
    const int lineHeight = QFontMetrics(m_listFont).height();
    int x = area.left();

    painter->setFont(m_listFont);
    painter->setPen(palette.color(QPalette::PlaceholderText));
    painter->drawStaticText(QPoint(x, area.top()), texts.time);
    // The step is the column's width, not the text's, which keeps the columns aligned from row to
    // row.
    x += kTimeWidth + kSpacing;

    painter->setFont(m_levelFont);
    painter->setPen(LogColors::level(entry.level, palette));
    // The level's font is smaller, so half the difference in height moves it down: 16 against 14
    // gives 1 pixel.
    const QRect levelCell(
        x, area.top() + (lineHeight - QFontMetrics(m_levelFont).height()) / 2, kLevelWidth, lineHeight);
    painter->drawText(levelCell, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, LogStore::rawValue(entry.level));
    x += kLevelWidth + kSpacing;

    const QString category = LogStore::rawValue(entry.category);
    const QFontMetrics categoryMetrics(m_categoryFont);
    // The badge is as wide as its text plus 8 pixels, but never wider than its column.
    const QRect badge(x, area.top(), std::min(kCategoryWidth, categoryMetrics.horizontalAdvance(category) + 8),
        categoryMetrics.height() + 2);
    const QColor tint = LogColors::category(entry.category);
    // The same colour serves twice: at 15% opacity behind the name and at full strength for the
    // name itself.
    QColor fill = tint;
    fill.setAlphaF(0.15);
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    painter->setBrush(fill);
    painter->drawRoundedRect(badge, 3, 3);
    painter->setFont(m_categoryFont);
    painter->setPen(tint);
    painter->drawText(badge, Qt::AlignCenter | Qt::TextSingleLine, category);
    x += kCategoryWidth + kSpacing;

    painter->setFont(m_listFont);
    painter->setPen(LogColors::message(entry.level, palette));
    painter->drawStaticText(QPoint(x, area.top()), texts.message);
    painter->restore();
}
