#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QWidget>

// The chat views' colours and text styles, from the palette and the application font, so light and dark follow by
// themselves: the accent is Highlight, the control background Base, secondary text PlaceholderText and tertiary
// text Mid.
namespace ChatStyle
{

enum class TextStyle { Body, Subheadline, Caption, Caption2, Title3 };

inline QColor accent(const QWidget* widget)
{
    return widget->palette().color(QPalette::Highlight);
}
inline QColor controlBackground(const QWidget* widget)
{
    return widget->palette().color(QPalette::Base);
}
inline QColor secondary(const QWidget* widget)
{
    return widget->palette().color(QPalette::PlaceholderText);
}
inline QColor tertiary(const QWidget* widget)
{
    return widget->palette().color(QPalette::Mid);
}
inline QColor errorRed()
{
    return QColor(0xE0, 0x1B, 0x24);
}

/// The application font at the size of `style` (caption and caption 2 below the body, title 3 above it).
inline QFont font(TextStyle style, QFont base = QFont())
{
    const qreal size = base.pointSizeF() > 0 ? base.pointSizeF() : 10;
    switch (style) {
    case TextStyle::Body:
    case TextStyle::Subheadline:
        break;
    case TextStyle::Caption:
        base.setPointSizeF(size - 1);
        break;
    case TextStyle::Caption2:
        base.setPointSizeF(size - 2);
        break;
    case TextStyle::Title3:
        base.setPointSizeF(size + 4);
        break;
    }
    return base;
}

/// Sets the text colour of a label-like widget.
inline void setTextColour(QWidget* widget, const QColor& colour)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, colour);
    palette.setColor(QPalette::Text, colour);
    widget->setPalette(palette);
}

} // namespace ChatStyle
