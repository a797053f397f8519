#include "recording/LiveTranscriptDelegate.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>

#include "recording/LiveTranscriptModel.h"
#include "shell/ViewStyle.h"

namespace
{

// The row's fonts, from the view's.
struct Fonts
{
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

QStaticText plain(const QString& text, const QFont& font)
{
    QStaticText laid(text);
    laid.setTextFormat(Qt::PlainText);
    laid.setPerformanceHint(QStaticText::AggressiveCaching);
    laid.prepare(QTransform(), font);
    return laid;
}

// The top of a line of `font` centred in `box`, as drawText(..., Qt::AlignVCenter) places it.
qreal centredTop(const QRect& box, const QFont& font)
{
    return box.top() + (box.height() - QFontMetricsF(font).height()) / 2;
}

} // namespace

LiveTranscriptDelegate::LiveTranscriptDelegate(std::function<QColor(const QString&)> speakerColor, QObject* parent)
    : QStyledItemDelegate(parent)
    , m_speakerColor(std::move(speakerColor))
{ }

QSize LiveTranscriptDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const
{
    const QFontMetrics metrics(ViewStyle::smallerFont(option.font, 1));
    return { option.rect.width(), metrics.height() + 4 + kRowSpacing };
}

const LiveTranscriptDelegate::LaidOut& LiveTranscriptDelegate::laidOut(
    const QFont& font, const QModelIndex& index, int width) const
{
    const QUuid id = index.data(LiveTranscriptModel::SegmentIDRole).toUuid();
    const QString startText = index.data(LiveTranscriptModel::StartTextRole).toString();
    const QString speaker = index.data(LiveTranscriptModel::SpeakerRole).toString();
    const QString text = index.data(Qt::DisplayRole).toString();
    if (const LaidOut* held = m_laidOut.object(id); held && held->width == width && held->text == text
        && held->speaker == speaker && held->startText == startText && held->font == font)
        return *held;

    const Fonts fonts(font);
    auto* laid = new LaidOut { .startText = startText,
        .speaker = speaker,
        .text = text,
        .width = width,
        .font = font,
        .start = plain(startText, fonts.mono),
        .speakerLabel = plain(speaker, fonts.bold),
        .speakerWidth = QFontMetrics(fonts.bold).horizontalAdvance(speaker) };
    const int textWidth = std::max(0, width - kTimeWidth - kItemSpacing - laid->speakerWidth - kItemSpacing);
    laid->body = text.isEmpty()
        ? plain(QStringLiteral("..."), fonts.placeholder)
        : plain(QFontMetrics(fonts.caption).elidedText(text, Qt::ElideRight, textWidth), fonts.caption);
    m_laidOut.insert(id, laid);
    return *laid;
}

void LiveTranscriptDelegate::paint(
    QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const QString speaker = index.data(LiveTranscriptModel::SpeakerRole).toString();
    const bool isEmpty = index.data(Qt::DisplayRole).toString().isEmpty();
    const bool isFinal = index.data(LiveTranscriptModel::IsFinalRole).toBool();
    const QColor colour = m_speakerColor ? m_speakerColor(speaker) : option.palette.color(QPalette::Highlight);
    const QPalette& palette = option.palette;

    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const QRectF row = QRectF(option.rect).adjusted(0, 0, 0, -kRowSpacing);
    QColor background = colour;
    background.setAlphaF(float(kBackgroundAlpha));
    painter->setPen(Qt::NoPen);
    painter->setBrush(background);
    painter->drawRoundedRect(row, 4, 4);

    const QRect content = row.toRect().adjusted(4, 2, -4, -2);
    const Fonts fonts(option.font);
    const LaidOut& laid = laidOut(option.font, index, content.width());
    QColor tertiary = palette.color(QPalette::Text);
    tertiary.setAlphaF(0.5f);

    int x = content.left();
    painter->setFont(fonts.mono);
    painter->setPen(tertiary);
    painter->drawStaticText(
        QPointF(x + kTimeWidth - laid.start.size().width(), centredTop(content, fonts.mono)), laid.start);
    x += kTimeWidth + kItemSpacing;

    painter->setFont(fonts.bold);
    painter->setPen(colour);
    painter->drawStaticText(QPointF(x, centredTop(content, fonts.bold)), laid.speakerLabel);
    x += laid.speakerWidth + kItemSpacing;

    const QRect textRect(x, content.top(), std::max(0, content.right() - x), content.height());
    painter->setClipRect(textRect, Qt::IntersectClip);
    if (isEmpty) {
        QColor quaternary = palette.color(QPalette::Text);
        quaternary.setAlphaF(0.3f);
        painter->setFont(fonts.placeholder);
        painter->setPen(quaternary);
        painter->drawStaticText(QPointF(x, centredTop(content, fonts.placeholder)), laid.body);
    } else {
        painter->setFont(fonts.caption);
        if (isFinal) {
            painter->setPen(palette.color(QPalette::Text));
        } else {
            painter->setOpacity(kNotFinalOpacity);
            painter->setPen(palette.color(QPalette::PlaceholderText));
        }
        painter->drawStaticText(QPointF(x, centredTop(content, fonts.caption)), laid.body);
    }
    painter->restore();
}
