#pragma once

#include <algorithm>

#include <QColor>
#include <QFont>
#include <QFrame>
#include <QPalette>
#include <QWidget>

// Rules between sections, the smaller fonts of secondary text and the warning colour, as the views share them.
//
// Thread rule: GUI thread only.
namespace ViewStyle
{

/// The yellow of a warning's mark and wash (the status footer, the live transcript banner's notices).
inline const QColor kWarningColor(255, 204, 0);

/// A sunken horizontal rule.
inline QFrame* sunkenDivider(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

/// A flat horizontal rule in the palette's mid colour.
inline QFrame* plainDivider(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setForegroundRole(QPalette::Mid);
    return line;
}

/// `font` made `points` smaller, never below 6 points.
inline QFont smallerFont(QFont font, qreal points)
{
    font.setPointSizeF(std::max(6.0, font.pointSizeF() - points));
    return font;
}

} // namespace ViewStyle
