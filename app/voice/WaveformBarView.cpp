/*
 * A tick of the view's timer just requests a repaint; paintEvent then advances the smoothing,
 * reads the clock and passes both to paintBar, which keeps no state.
 */
#include "voice/WaveformBarView.h"

#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QTimerEvent>

#include "voice/WaveformBeamLayer.h"

WaveformBarView::WaveformBarView(QWidget* parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void WaveformBarView::paintBar(
    QPainter& painter, QSize size, double time, double amplitude, bool isRecording, bool isDark)
{
    if (!WaveformBeamLayer::hasGeometry(size))
        return;
    const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    // The beam needs its own image, at device resolution: the fade below scales whatever is
    // already there, so applied directly to the painter it would erase the background too.
    QImage beam(size * ratio, QImage::Format_ARGB32_Premultiplied);
    beam.setDevicePixelRatio(ratio);
    beam.fill(Qt::transparent);
    WaveformBeamLayer::paint(beam, QSizeF(size), time, amplitude, isRecording, isDark);
    {
        QPainter layer(&beam);
        // DestinationIn scales the beam by the gradient's alpha and ignores its colour, so black
        // means fully kept. On a bar 200 wide, the first 8 units fade in.
        layer.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        QLinearGradient fade(QPointF(0, 0), QPointF(size.width(), 0));
        fade.setColorAt(0, Qt::transparent);
        fade.setColorAt(0.04, Qt::black);
        fade.setColorAt(0.96, Qt::black);
        fade.setColorAt(1, Qt::transparent);
        layer.fillRect(QRect(QPoint(0, 0), size), fade);
    }
    painter.drawImage(QPointF(0, 0), beam);
}

void WaveformBarView::paintEvent(QPaintEvent*)
{
    // The level advances once per paint, not by elapsed time, so extra repaints make it settle
    // sooner.
    const double amplitude = m_motion.step(m_audioLevel, m_isRecording);
    QPainter painter(this);
    painter.setOpacity(m_opacity);
    const bool isDark = palette().color(QPalette::Window).lightness() < 128;
    paintBar(painter, size(), WaveMotionModel::frameTime(), amplitude, m_isRecording, isDark);
}

void WaveformBarView::timerEvent(QTimerEvent* event)
{
    if (event->timerId() == m_timer.timerId())
        update();
    else
        QWidget::timerEvent(event);
}

void WaveformBarView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    m_timer.start(kFrameMs, Qt::PreciseTimer, this);
}

void WaveformBarView::hideEvent(QHideEvent* event)
{
    m_timer.stop();
    QWidget::hideEvent(event);
}
