/*
 * Makes the small widgets and colours that the parts of the meeting screen reuse; each widget
 * belongs to the parent passed in.
 */
#include "meeting/MeetingDetailStyle.h"

#include <QFrame>
#include <QLabel>

namespace MeetingDetailStyle
{

QFrame* faintDivider(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setFixedHeight(1);
    QPalette palette = line->palette();
    // A plain HLine frame is drawn in WindowText, so the fade goes into that role of the line's
    // own palette.
    QColor colour = palette.color(QPalette::WindowText);
    colour.setAlphaF(0.15F);
    palette.setColor(QPalette::WindowText, colour);
    line->setPalette(palette);
    return line;
}

QLabel* plainLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

QColor withAlpha(QColor colour, float alpha)
{
    colour.setAlphaF(alpha);
    return colour;
}

} // namespace MeetingDetailStyle
