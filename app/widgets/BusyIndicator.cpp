/*
 * Paints a faint ring with a 100-degree arc over it; a timer that runs between the show and hide
 * events advances the angle and asks for a repaint.
 */
#include "widgets/BusyIndicator.h"

#include <QPainter>
#include <QTimerEvent>

namespace
{
constexpr int kFrameMilliseconds = 50;
constexpr int kStepDegrees = 30;
} // namespace

BusyIndicator::BusyIndicator(QWidget* parent)
    : QWidget(parent)
{
    setFixedSize(kSmallSize, kSmallSize);
}

void BusyIndicator::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal penWidth = 2.0;
    // The stroke is centred on the outline, so the inset keeps it inside: 16 pixels leave a
    // 12-pixel circle.
    const QRectF bounds = QRectF(rect()).adjusted(penWidth, penWidth, -penWidth, -penWidth);
    QColor track = palette().color(QPalette::WindowText);
    track.setAlphaF(0.2);
    painter.setPen(QPen(track, penWidth));
    painter.drawEllipse(bounds);
    painter.setPen(QPen(palette().color(QPalette::WindowText), penWidth, Qt::SolidLine, Qt::RoundCap));
    // Qt's angles are in sixteenths of a degree, counter-clockwise from three o'clock.
    painter.drawArc(bounds, -m_angle * 16, 100 * 16);
}

void BusyIndicator::timerEvent(QTimerEvent* event)
{
    if (event->timerId() != m_timer.timerId())
        return QWidget::timerEvent(event);
    // Twelve steps of 30 degrees make one turn, about 600 ms; the remainder keeps the angle below
    // 360.
    m_angle = (m_angle + kStepDegrees) % 360;
    update();
}

void BusyIndicator::showEvent(QShowEvent* event)
{
    m_timer.start(kFrameMilliseconds, this);
    QWidget::showEvent(event);
}

void BusyIndicator::hideEvent(QHideEvent* event)
{
    m_timer.stop();
    QWidget::hideEvent(event);
}
