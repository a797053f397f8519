/*
 * Measures and paints transcript rows, reusing text layouts and heights held by segment id.
 * Measuring and painting both build a key from a row's texts, width and font and hand it to
 * laidOut(), which shapes the texts when it holds none for an equal key. Heights sit in a table of
 * their own, so a row whose layout has been dropped from the cache can still be measured without
 * shaping. heightChanges() compares with that table and updates it in passing.
 */
#include "recording/LiveTranscriptDelegate.h"

#include <cmath>

#include <QAbstractItemView>
#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <QTextOption>

#include "recording/LiveTranscriptModel.h"
#include "widgets/ViewStyle.h"

namespace
{

// The row's fonts, from the view's.
struct Fonts
{
    // The placeholder font copies the caption font, so the caption member must stay declared
    // before it: members are initialised in the order of declaration.
    explicit Fonts(const QFont& base)
        : mono(ViewStyle::smallerFont(base, 2))
        , bold(ViewStyle::smallerFont(base, 2))
        , caption(ViewStyle::smallerFont(base, 1))
        , placeholder(caption)
    {
        mono.setStyleHint(QFont::Monospace);
        mono.setFamily(QStringLiteral("monospace"));
        bold.setWeight(QFont::DemiBold);
        placeholder.setItalic(true);
    }

    QFont mono;
    QFont bold;
    QFont caption;
    QFont placeholder;
};

// The row's padding: 4 px left and right, 2 px top and bottom.
constexpr int kPadX = 4;
constexpr int kPadY = 2;

QStaticText plain(const QString& text, const QFont& font, int wrapWidth = -1)
{
    QStaticText laid(text);
    laid.setTextFormat(Qt::PlainText);
    laid.setPerformanceHint(QStaticText::AggressiveCaching);
    if (wrapWidth >= 0) {
        // A word longer than the line is broken too: nothing of the text is ever cut off.
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        laid.setTextOption(option);
        laid.setTextWidth(wrapWidth);
    }
    // Laying out here, with the font, makes size() answer for that font before anything is
    // painted; paint() must set the same font or the text is laid out again.
    laid.prepare(QTransform(), font);
    return laid;
}

// The top of a line of `font` whose baseline lies `ascent` below `top` (the first line of the text).
qreal topOnBaseline(qreal top, qreal ascent, const QFont& font)
{
    // With top 10, ascent 12 and a font ascent of 9 the result is 13, and both baselines fall at
    // 22.
    return top + ascent - QFontMetricsF(font).ascent();
}

} // namespace

LiveTranscriptDelegate::LiveTranscriptDelegate(
    std::function<QColor(const QString&, const QColor&)> speakerColor, QObject* parent)
    : QStyledItemDelegate(parent)
    , m_speakerColor(std::move(speakerColor))
{ }

int LiveTranscriptDelegate::rowWidth(const QStyleOptionViewItem& option)
{
    // Measuring and painting take the width from here, so their keys agree and a measured row's
    // layout can be reused when it is painted.
    if (const auto* view = qobject_cast<const QAbstractItemView*>(option.widget))
        return view->viewport()->width();
    return option.rect.width();
}

LiveTranscriptDelegate::Key LiveTranscriptDelegate::keyOf(const QFont& font, const QModelIndex& index, int width)
{
    // Colours and the final state are left out: they are applied by the painter at drawing time,
    // so a change in them needs no new layout.
    return Key { .startText = index.data(LiveTranscriptModel::StartTextRole).toString(),
        .speaker = index.data(LiveTranscriptModel::SpeakerRole).toString(),
        .text = index.data(Qt::DisplayRole).toString(),
        .width = width,
        .font = font };
}

// The cache owns the result, so the reference holds only until a later insert replaces or evicts
// the entry; use it at once.
const LiveTranscriptDelegate::LaidOut& LiveTranscriptDelegate::laidOut(const Key& key, const QUuid& id) const
{
    if (const LaidOut* held = m_laidOut.object(id); held && held->key == key)
        return *held;

    const Fonts fonts(key.font);
    auto* laid = new LaidOut { .key = key,
        .start = plain(key.startText, fonts.mono),
        .speakerLabel = plain(key.speaker, fonts.bold),
        .body = {},
        .speakerWidth = QFontMetrics(fonts.bold).horizontalAdvance(key.speaker) };
    const int contentWidth = key.width - 2 * kPadX;
    // With a row 300 wide and a speaker 50 wide, this is 292 - 40 - 6 - 50 - 6 = 190. The floor of
    // 1 keeps the wrap width positive in a very narrow view.
    const int textWidth = std::max(1, contentWidth - kTimeWidth - kItemSpacing - laid->speakerWidth - kItemSpacing);
    laid->body = key.text.isEmpty() ? plain(QStringLiteral("..."), fonts.placeholder)
                                    : plain(key.text, fonts.caption, textWidth);
    const int lineHeight = QFontMetrics(fonts.caption).height();
    // Rounded up so that a fractional text height is not cut; a body 29.4 high gives 30, and a row
    // of 30 + 4 + 2 = 36.
    const int bodyHeight = std::max(lineHeight, int(std::ceil(laid->body.size().height())));
    laid->height = bodyHeight + 2 * kPadY + kRowSpacing;
    // The entry has the default cost of 1, well under the cache's limit, so the insert cannot drop
    // the object just handed over. An older layout of the same segment is deleted here.
    m_laidOut.insert(id, laid);
    return *laid;
}

int LiveTranscriptDelegate::rowHeight(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const QUuid id = index.data(LiveTranscriptModel::SegmentIDRole).toUuid();
    Key key = keyOf(option.font, index, rowWidth(option));
    if (const auto held = m_heights.constFind(id); held != m_heights.cend() && held->key == key)
        return held->height;
    const int height = laidOut(key, id).height;
    // The key is moved only after laidOut() has taken its own copy.
    m_heights.insert(id, Height { std::move(key), height });
    return height;
}

QSize LiveTranscriptDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    return { option.rect.width(), rowHeight(option, index) };
}

bool LiveTranscriptDelegate::heightChanges(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // A segment not measured before counts as changed.
    const auto held = m_heights.constFind(index.data(LiveTranscriptModel::SegmentIDRole).toUuid());
    if (held == m_heights.cend())
        return true;
    // Copied out first, because rowHeight() may overwrite this entry or rehash the table. It also
    // stores the new height, so asking again about the same look gives false.
    const int before = held->height;
    return rowHeight(option, index) != before;
}

void LiveTranscriptDelegate::paint(
    QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const QString speaker = index.data(LiveTranscriptModel::SpeakerRole).toString();
    const bool isEmpty = index.data(Qt::DisplayRole).toString().isEmpty();
    const bool isFinal = index.data(LiveTranscriptModel::IsFinalRole).toBool();
    const QPalette& palette = option.palette;
    const QColor colour
        = m_speakerColor ? m_speakerColor(speaker, palette.color(QPalette::Base)) : palette.color(QPalette::Highlight);

    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    // The spacing counted in the row's height is left unpainted at the bottom, which makes the gap
    // between rows.
    const QRectF row = QRectF(option.rect).adjusted(0, 0, 0, -kRowSpacing);
    QColor background = colour;
    background.setAlphaF(float(kBackgroundAlpha));
    painter->setPen(Qt::NoPen);
    painter->setBrush(background);
    painter->drawRoundedRect(row, 4, 4);

    const QRect content = row.toRect().adjusted(kPadX, kPadY, -kPadX, -kPadY);
    const Fonts fonts(option.font);
    const LaidOut& laid
        = laidOut(keyOf(option.font, index, rowWidth(option)), index.data(LiveTranscriptModel::SegmentIDRole).toUuid());
    QColor tertiary = palette.color(QPalette::Text);
    tertiary.setAlphaF(0.5f);
    // Every part sits on the baseline of the text's first line.
    const qreal ascent = QFontMetricsF(isEmpty ? fonts.placeholder : fonts.caption).ascent();

    int x = content.left();
    painter->setFont(fonts.mono);
    painter->setPen(tertiary);
    // Right-aligned by subtracting the text's width: in a box starting at 4, a start 32 wide is
    // drawn at 4 + 40 - 32 = 12.
    painter->drawStaticText(
        QPointF(x + kTimeWidth - laid.start.size().width(), topOnBaseline(content.top(), ascent, fonts.mono)),
        laid.start);
    x += kTimeWidth + kItemSpacing;

    painter->setFont(fonts.bold);
    painter->setPen(colour);
    painter->drawStaticText(QPointF(x, topOnBaseline(content.top(), ascent, fonts.bold)), laid.speakerLabel);
    x += laid.speakerWidth + kItemSpacing;

    const QRect textRect(x, content.top(), std::max(0, content.right() - x), content.height());
    // Intersecting keeps the clip the view has already set; the restore at the end lifts it along
    // with the opacity.
    painter->setClipRect(textRect, Qt::IntersectClip);
    if (isEmpty) {
        QColor quaternary = palette.color(QPalette::Text);
        quaternary.setAlphaF(0.3f);
        painter->setFont(fonts.placeholder);
        painter->setPen(quaternary);
    } else {
        painter->setFont(fonts.caption);
        if (isFinal) {
            painter->setPen(palette.color(QPalette::Text));
        } else {
            // Set only now, after the background, start and speaker are drawn, so that the body
            // alone is faded.
            painter->setOpacity(kNotFinalOpacity);
            painter->setPen(palette.color(QPalette::PlaceholderText));
        }
    }
    painter->drawStaticText(QPointF(x, content.top()), laid.body);
    painter->restore();
}
