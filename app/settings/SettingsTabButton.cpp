/*
 * Paints a tab button entirely by itself from its tab, the selected flag and the palette.
 * setSelected only changes the flag and asks for a repaint; paintEvent then reads the flag for
 * both the fill and the strength of the foreground. sizeHint and paintEvent use the same padding
 * constants, so a change to one must be matched in the other.
 */
#include "settings/SettingsTabButton.h"

#include <QPainter>
#include <QPainterPath>

#include "widgets/SymbolIcon.h"

SettingsTabButton::SettingsTabButton(SettingsTab tab, QWidget* parent)
    : QAbstractButton(parent)
    , m_tab(tab)
{
    setText(rawValue(tab));
    setAccessibleName(rawValue(tab));
    setCursor(Qt::ArrowCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void SettingsTabButton::setSelected(bool selected)
{
    // An unchanged flag causes no repaint, so the owner may call this on every button after each
    // switch.
    if (m_selected == selected)
        return;
    m_selected = selected;
    update();
}

QColor SettingsTabButton::backgroundColor() const
{
    if (!m_selected)
        return Qt::transparent;
    QColor accent = palette().color(QPalette::Highlight);
    accent.setAlphaF(kSelectedTintOpacity);
    return accent;
}

QSize SettingsTabButton::sizeHint() const
{
    const QFontMetrics metrics(font());
    const int width = kHorizontalPadding * 2 + kSymbolFrame + kSpacing + metrics.horizontalAdvance(text());
    const int height = kVerticalPadding * 2 + qMax(kSymbolFrame, metrics.height());
    return { width, height };
}

void SettingsTabButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath background;
    background.addRoundedRect(QRectF(rect()), kCornerRadius, kCornerRadius);
    painter.fillPath(background, backgroundColor());

    QColor foreground = palette().color(QPalette::WindowText);
    if (!m_selected)
        foreground.setAlphaF(0.6);
    const QRect content = rect().adjusted(kHorizontalPadding, kVerticalPadding, -kHorizontalPadding, -kVerticalPadding);
    const QPixmap symbol = SymbolIcon::pixmap(symbolName(m_tab), foreground, kSymbolFrame, devicePixelRatioF());
    // QRect::center rounds down for an even height, which the + 1 makes up for: with content from
    // 6 to 21 the centre is 13, and 13 - 8 + 1 puts the symbol's top at 6.
    painter.drawPixmap(content.left(), content.center().y() - kSymbolFrame / 2 + 1, symbol);
    painter.setPen(foreground);
    const QRect title = content.adjusted(kSymbolFrame + kSpacing, 0, 0, 0);
    painter.drawText(title, Qt::AlignLeft | Qt::AlignVCenter, text());
}
