#include "recording/LiveTranscriptDelegate.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>

#include "recording/LiveTranscriptModel.h"

namespace
{

QFont smaller(QFont font, int points)
{
    font.setPointSizeF(std::max(6.0, font.pointSizeF() - points));
    return font;
}

} // namespace

LiveTranscriptDelegate::LiveTranscriptDelegate(std::function<QColor(const QString&)> speakerColor, QObject* parent)
    : QStyledItemDelegate(parent)
    , m_speakerColor(std::move(speakerColor))
{ }

QSize LiveTranscriptDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const
{
    const QFontMetrics metrics(smaller(option.font, 1));
    return { option.rect.width(), metrics.height() + 4 + kRowSpacing };
}

void LiveTranscriptDelegate::paint(
    QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const QString speaker = index.data(LiveTranscriptModel::SpeakerRole).toString();
    const QString text = index.data(Qt::DisplayRole).toString();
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
    QFont caption2 = smaller(option.font, 2);
    QFont mono = caption2;
    mono.setStyleHint(QFont::Monospace);
    mono.setFamily(QStringLiteral("monospace"));
    QColor tertiary = palette.color(QPalette::Text);
    tertiary.setAlphaF(0.5f);

    int x = content.left();
    painter->setFont(mono);
    painter->setPen(tertiary);
    painter->drawText(QRect(x, content.top(), kTimeWidth, content.height()), Qt::AlignRight | Qt::AlignVCenter,
        index.data(LiveTranscriptModel::StartTextRole).toString());
    x += kTimeWidth + kItemSpacing;

    QFont bold = caption2;
    bold.setWeight(QFont::DemiBold);
    painter->setFont(bold);
    painter->setPen(colour);
    const int speakerWidth = QFontMetrics(bold).horizontalAdvance(speaker);
    painter->drawText(
        QRect(x, content.top(), speakerWidth, content.height()), Qt::AlignLeft | Qt::AlignVCenter, speaker);
    x += speakerWidth + kItemSpacing;

    QFont caption = smaller(option.font, 1);
    const QRect textRect(x, content.top(), std::max(0, content.right() - x), content.height());
    if (text.isEmpty()) {
        caption.setItalic(true);
        QColor quaternary = palette.color(QPalette::Text);
        quaternary.setAlphaF(0.3f);
        painter->setFont(caption);
        painter->setPen(quaternary);
        painter->drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("..."));
    } else {
        painter->setFont(caption);
        if (isFinal) {
            painter->setPen(palette.color(QPalette::Text));
        } else {
            painter->setOpacity(kNotFinalOpacity);
            painter->setPen(palette.color(QPalette::PlaceholderText));
        }
        painter->drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter,
            QFontMetrics(caption).elidedText(text, Qt::ElideRight, textRect.width()));
    }
    painter->restore();
}
