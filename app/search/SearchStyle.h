#pragma once

#include <QColor>
#include <QPalette>
#include <QWidget>

// Colours the search views share.
//
// Thread rule: GUI thread only.
namespace SearchStyle
{

/// The widget's text colour at `alpha`.
inline QColor fadedText(const QWidget* widget, qreal alpha)
{
    QColor color = widget->palette().color(QPalette::WindowText);
    color.setAlphaF(alpha);
    return color;
}

} // namespace SearchStyle
