#include "voice/WaveformPillView.h"

#include <algorithm>
#include <cmath>

#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QTimerEvent>

#include "voice/WaveformBeamLayer.h"

namespace
{

QPainterPath capsule(const QRectF& rect)
{
    QPainterPath path;
    const double radius = rect.height() / 2;
    path.addRoundedRect(rect, radius, radius);
    return path;
}

// A soft shadow of the capsule: layered capsules growing out to `radius`, their opacities summing to `opacity`.
void paintShadow(QPainter& painter, const QRectF& pill, double radius, double dy, double opacity)
{
    constexpr int kLayers = 8;
    painter.setPen(Qt::NoPen);
    for (int layer = kLayers; layer >= 1; --layer) {
        const double grow = radius * layer / kLayers / 2;
        QColor colour(Qt::black);
        colour.setAlphaF(float(opacity / kLayers));
        painter.setBrush(colour);
        painter.drawPath(capsule(pill.adjusted(-grow, -grow + dy, grow, grow + dy)));
    }
}

} // namespace

WaveformPillView::WaveformPillView(QWidget* parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedSize(int(kPillWidth) + 2 * kShadowMargin, int(kPillHeight) + 2 * kShadowMargin);
}

bool WaveformPillView::isDark() const
{
    if (m_dark >= 0)
        return m_dark == 1;
    return palette().color(QPalette::Window).lightness() < 128;
}

QRectF WaveformPillView::pillRect() const
{
    return QRectF((width() - kPillWidth) / 2, (height() - kPillHeight) / 2, kPillWidth, kPillHeight);
}

QList<QRectF> WaveformPillView::grilleSlots(QSizeF size)
{
    QList<QRectF> result;
    const double width = size.width();
    if (width <= 1 || size.height() <= 1)
        return result;
    const double spacing = std::max(width * 0.18, 28.0);
    const int count = int(width * 0.8 / spacing);
    const double slotWidth = std::max(width * 0.026, 3.5);
    for (int i = 0; i <= count; ++i) {
        const double x = width / 2 + spacing * (i - count / 2.0);
        result.append(QRectF(x - slotWidth / 2, 0, slotWidth, size.height()));
    }
    return result;
}

void WaveformPillView::paintPill(
    QPainter& painter, const QRectF& pill, double time, double amplitude, bool isRecording, bool isDark)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // The shadows, the wide one first.
    paintShadow(painter, pill, 24, 14, isDark ? 0.34 : 0.2);
    paintShadow(painter, pill, 6, 2, isDark ? 0.16 : 0.08);

    const QPainterPath shape = capsule(pill);
    painter.setClipPath(shape);
    painter.fillPath(shape, isDark ? QColor(Qt::black) : QColor::fromRgbF(0.96f, 0.97f, 0.98f));

    const QSizeF beamSize(pill.width(), kWaveformHeight);
    if (WaveformBeamLayer::hasGeometry(beamSize)) {
        const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
        QImage beam((beamSize * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
        beam.setDevicePixelRatio(ratio);
        beam.fill(Qt::transparent);
        WaveformBeamLayer::paint(beam, beamSize, time, std::clamp(amplitude, 0.0, 1.0), isRecording, isDark);
        QPainter layer(&beam);
        layer.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        QLinearGradient mask(QPointF(0, 0), QPointF(beamSize.width(), 0));
        mask.setColorAt(0, Qt::transparent);
        mask.setColorAt(0.08, Qt::black);
        mask.setColorAt(0.92, Qt::black);
        mask.setColorAt(1, Qt::transparent);
        layer.fillRect(QRectF(QPointF(0, 0), beamSize), mask);
        layer.end();
        painter.drawImage(QPointF(pill.left(), pill.center().y() - beamSize.height() / 2), beam);
    }

    QColor slot(Qt::black);
    slot.setAlphaF(isDark ? 0.54f : 0.1f);
    QColor edge(Qt::white);
    edge.setAlphaF(isDark ? 0.08f : 0.36f);
    for (const QRectF& rect : grilleSlots(pill.size())) {
        const QRectF placed = rect.translated(pill.topLeft());
        painter.fillRect(placed, slot);
        painter.setPen(QPen(edge, 0.5));
        painter.drawLine(QPointF(placed.right(), placed.top()), QPointF(placed.right(), placed.bottom()));
    }
    painter.setClipping(false);

    QColor outline(Qt::black);
    outline.setAlphaF(isDark ? 0.16f : 0.12f);
    QPen pen(outline, kStrokeWidth, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    pen.setMiterLimit(10);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(shape);
    painter.restore();
}

void WaveformPillView::paintEvent(QPaintEvent*)
{
    const double amplitude = m_motion.step(m_audioLevel, m_isRecording);
    QPainter painter(this);
    paintPill(painter, pillRect(), WaveMotionModel::frameTime(), amplitude, m_isRecording, isDark());
}

void WaveformPillView::timerEvent(QTimerEvent* event)
{
    if (event->timerId() == m_timer.timerId())
        update();
    else
        QWidget::timerEvent(event);
}

void WaveformPillView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    m_timer.start(kFrameMs, Qt::PreciseTimer, this);
}

void WaveformPillView::hideEvent(QHideEvent* event)
{
    m_timer.stop();
    QWidget::hideEvent(event);
}
