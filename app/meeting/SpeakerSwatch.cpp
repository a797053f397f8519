/*
 * Draws one selectable colour as a circle and lets a taken colour be seen but not clicked.
 */
#include "meeting/SpeakerSwatch.h"

#include <QPainter>

SpeakerSwatch::SpeakerSwatch(QColor colour, bool taken, QWidget* parent)
    : QAbstractButton(parent)
    , m_colour(colour)
    , m_taken(taken)
{
    setCheckable(true);
    setEnabled(!taken);
    setFixedSize(sizeHint());
    setCursor(taken ? Qt::ArrowCursor : Qt::PointingHandCursor);
}

void SpeakerSwatch::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF circle((width() - kDiameter) / 2.0, (height() - kDiameter) / 2.0, kDiameter, kDiameter);
    if (m_taken)
        painter.setOpacity(kTakenOpacity);
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_colour);
    painter.drawEllipse(circle);
    if (isChecked()) {
        painter.setPen(QPen(palette().color(QPalette::WindowText), 2));
        painter.setBrush(Qt::NoBrush);
        // A 2 px pen straddles its path, so insetting the circle by 1 px puts the ring's outer
        // edge on the circle's edge instead of outside the widget's 24 px height.
        painter.drawEllipse(circle.adjusted(1, 1, -1, -1));
    }
}
