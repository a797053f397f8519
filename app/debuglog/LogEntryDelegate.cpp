#include "debuglog/LogEntryDelegate.h"

#include <algorithm>

#include <QAbstractItemView>
#include <QFontDatabase>
#include <QPainter>

#include "base/LogStore.h"
#include "debuglog/LogColors.h"
#include "debuglog/LogEntryModel.h"

namespace
{

QFont smaller(QFont font, qreal by)
{
    font.setPointSizeF(std::max(6.0, font.pointSizeF() - by));
    return font;
}

// The cache holds at most about twice the store's cap, so a long run does not keep the heights of dropped entries.
constexpr int kMaxCachedHeights = 2 * LogStore::kMaxEntries;

// The model's own entry, not a copy through a QVariant: the list asks for every row's size at each layout.
const LogStore::Entry& entryAt(const QModelIndex& index)
{
    return static_cast<const LogEntryModel*>(index.model())->entry(index.row());
}

} // namespace

LogEntryDelegate::LogEntryDelegate(QAbstractItemView& view, QObject* parent)
    : QStyledItemDelegate(parent)
    , m_view(view)
    , m_listFont(smaller(QFontDatabase::systemFont(QFontDatabase::FixedFont), 1))
    , m_levelFont(smaller(m_listFont, 1))
    , m_categoryFont(smaller(view.font(), 2))
{
    m_levelFont.setBold(true);
}

int LogEntryDelegate::messageWidth(int viewWidth)
{
    return std::max(40, viewWidth - 2 * kInset - kTimeWidth - kLevelWidth - kCategoryWidth - 3 * kSpacing);
}

QSize LogEntryDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const
{
    const int viewWidth = m_view.viewport()->width();
    if (viewWidth != m_measuredWidth || m_heights.size() > kMaxCachedHeights) {
        m_heights.clear();
        m_measuredWidth = viewWidth;
    }
    const LogStore::Entry& entry = entryAt(index);
    auto cached = m_heights.constFind(entry.id);
    int height = 0;
    if (cached != m_heights.constEnd()) {
        height = *cached;
    } else {
        const QFontMetrics metrics(m_listFont);
        const int width = messageWidth(viewWidth);
        // Most messages are one short line: measured without laying out the wrap.
        if (!entry.message.contains(u'\n') && metrics.horizontalAdvance(entry.message) <= width)
            height = metrics.height();
        else
            height
                = metrics
                      .boundingRect(QRect(0, 0, width, 1 << 20), Qt::TextWordWrap | Qt::TextWrapAnywhere, entry.message)
                      .height();
        height = std::max(height, QFontMetrics(m_categoryFont).height() + 2) + 2 * kVerticalPadding;
        m_heights.insert(entry.id, height);
    }
    return { viewWidth, height };
}

void LogEntryDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const LogStore::Entry& entry = entryAt(index);
    const QPalette& palette = option.palette;
    painter->save();
    if (option.state & QStyle::State_Selected)
        painter->fillRect(option.rect, palette.color(QPalette::Highlight).lighter(170));

    const QRect area = option.rect.adjusted(kInset, kVerticalPadding, -kInset, -kVerticalPadding);
    const int lineHeight = QFontMetrics(m_listFont).height();
    int x = area.left();
    const auto column = [&](int width) {
        const QRect cell(x, area.top(), width, std::max(lineHeight, area.height()));
        x += width + kSpacing;
        return cell;
    };
    const int flags = Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine;

    painter->setFont(m_listFont);
    painter->setPen(palette.color(QPalette::PlaceholderText));
    painter->drawText(column(kTimeWidth), flags, entry.formattedTimestamp());

    painter->setFont(m_levelFont);
    painter->setPen(LogColors::level(entry.level, palette));
    const QRect levelCell = column(kLevelWidth);
    painter->drawText(levelCell.adjusted(0, (lineHeight - QFontMetrics(m_levelFont).height()) / 2, 0, 0), flags,
        LogStore::rawValue(entry.level));

    const QRect categoryCell = column(kCategoryWidth);
    const QString category = LogStore::rawValue(entry.category);
    const QFontMetrics categoryMetrics(m_categoryFont);
    const QRect badge(categoryCell.left(), categoryCell.top(),
        std::min(categoryCell.width(), categoryMetrics.horizontalAdvance(category) + 8), categoryMetrics.height() + 2);
    QColor tint = LogColors::category(entry.category);
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    QColor fill = tint;
    fill.setAlphaF(0.15);
    painter->setBrush(fill);
    painter->drawRoundedRect(badge, 3, 3);
    painter->setFont(m_categoryFont);
    painter->setPen(tint);
    painter->drawText(badge, Qt::AlignCenter | Qt::TextSingleLine, category);

    painter->setFont(m_listFont);
    painter->setPen(LogColors::message(entry.level, palette));
    const QRect messageCell(x, area.top(), area.right() - x + 1, area.height());
    painter->drawText(
        messageCell, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap | Qt::TextWrapAnywhere, entry.message);
    painter->restore();
}
