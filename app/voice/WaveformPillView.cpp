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

namespace
{

// Below the beam: the shadows, the wide one first, and the capsule's fill.
void paintBelowBeam(QPainter& painter, const QRectF& pill, bool isDark)
{
    paintShadow(painter, pill, 24, 14, isDark ? 0.34 : 0.2);
    paintShadow(painter, pill, 6, 2, isDark ? 0.16 : 0.08);
    const QPainterPath shape = capsule(pill);
    painter.save();
    painter.setClipPath(shape);
    painter.fillPath(shape, isDark ? QColor(Qt::black) : QColor::fromRgbF(0.96f, 0.97f, 0.98f));
    painter.restore();
}

// Above the beam: the grille, cut to the capsule, and the outline.
void paintAboveBeam(QPainter& painter, const QRectF& pill, bool isDark)
{
    const QPainterPath shape = capsule(pill);
    painter.save();
    painter.setClipPath(shape);
    QColor slot(Qt::black);
    slot.setAlphaF(isDark ? 0.54f : 0.1f);
    QColor edge(Qt::white);
    edge.setAlphaF(isDark ? 0.08f : 0.36f);
    for (const QRectF& rect : WaveformPillView::grilleSlots(pill.size())) {
        const QRectF placed = rect.translated(pill.topLeft());
        painter.fillRect(placed, slot);
        painter.setPen(QPen(edge, 0.5));
        painter.drawLine(QPointF(placed.right(), placed.top()), QPointF(placed.right(), placed.bottom()));
    }
    painter.restore();

    QColor outline(Qt::black);
    outline.setAlphaF(isDark ? 0.16f : 0.12f);
    QPen pen(outline, WaveformPillView::kStrokeWidth, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    pen.setMiterLimit(10);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(shape);
}

// The beam's fade across: clear, black from 0.08 to 0.92 of its width, clear.
QLinearGradient beamFade(double left, double width)
{
    QLinearGradient fade(QPointF(left, 0), QPointF(left + width, 0));
    fade.setColorAt(0, Qt::transparent);
    fade.setColorAt(0.08, Qt::black);
    fade.setColorAt(0.92, Qt::black);
    fade.setColorAt(1, Qt::transparent);
    return fade;
}

QImage transparentImage(QSizeF size, qreal ratio)
{
    QImage image(QSize(int(std::ceil(size.width() * ratio)), int(std::ceil(size.height() * ratio))),
        QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    return image;
}

// How far the shadows reach out of the pill: half the wide one's radius and its offset down, plus a pixel.
constexpr double kShadowReach = 13;
constexpr double kShadowReachDown = 13 + 14;

} // namespace

QRectF WaveformPillView::beamRect(const QRectF& pill)
{
    return QRectF(pill.left(), pill.center().y() - kWaveformHeight / 2, pill.width(), kWaveformHeight);
}

void WaveformPillView::paintPill(
    QPainter& painter, const QRectF& pill, double time, double amplitude, bool isRecording, bool isDark)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    paintBelowBeam(painter, pill, isDark);

    const QRectF beamArea = beamRect(pill);
    if (WaveformBeamLayer::hasGeometry(beamArea.size())) {
        const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
        QImage beam = transparentImage(beamArea.size(), ratio);
        WaveformBeamLayer::paint(beam, beamArea.size(), time, std::clamp(amplitude, 0.0, 1.0), isRecording, isDark);
        QPainter layer(&beam);
        layer.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        layer.fillRect(QRectF(QPointF(0, 0), beamArea.size()), beamFade(0, beamArea.width()));
        layer.end();
        painter.save();
        painter.setClipPath(capsule(pill));
        painter.drawImage(beamArea.topLeft(), beam);
        painter.restore();
    }

    paintAboveBeam(painter, pill, isDark);
    painter.restore();
}

void WaveformPillView::Frames::prepare(const QRectF& pill, qreal ratio, bool isDark)
{
    if (pill == m_pill && ratio == m_ratio && isDark == m_dark && !m_below.isNull())
        return;
    m_pill = pill;
    m_ratio = ratio;
    m_dark = isDark;
    // The layers start on a whole pixel, so that they land on the device's pixels as paintPill's paths do.
    const QRectF reach = pill.adjusted(-kShadowReach, -kShadowReach, kShadowReach, kShadowReachDown);
    m_layerOrigin = QPointF(std::floor(reach.left()), std::floor(reach.top()));
    const QSizeF layerSize(std::ceil(reach.right()) - m_layerOrigin.x(), std::ceil(reach.bottom()) - m_layerOrigin.y());

    m_below = transparentImage(layerSize, ratio);
    m_above = transparentImage(layerSize, ratio);
    for (QImage* image : { &m_below, &m_above }) {
        QPainter painter(image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.translate(-m_layerOrigin);
        if (image == &m_below)
            paintBelowBeam(painter, pill, isDark);
        else
            paintAboveBeam(painter, pill, isDark);
    }

    const QRectF beamArea = beamRect(pill);
    m_beam = QImage();
    m_beamMask = QImage();
    if (!WaveformBeamLayer::hasGeometry(beamArea.size()))
        return;
    m_beam = transparentImage(beamArea.size(), ratio);
    // The beam lands on whole device pixels, so that the mask's pixels are the device's.
    m_beamOrigin = QPointF(std::round(beamArea.left() * ratio) / ratio, std::round(beamArea.top() * ratio) / ratio);
    // The fade at the ends and the capsule's clip in one: the beam is multiplied by it each frame.
    m_beamMask = transparentImage(beamArea.size(), ratio);
    QPainter mask(&m_beamMask);
    mask.setRenderHint(QPainter::Antialiasing);
    mask.translate(-m_beamOrigin);
    mask.setClipPath(capsule(pill));
    mask.fillRect(beamArea, beamFade(beamArea.left(), beamArea.width()));
}

void WaveformPillView::Frames::paint(
    QPainter& painter, const QRectF& pill, double time, double amplitude, bool isRecording, bool isDark)
{
    prepare(pill, painter.device() ? painter.device()->devicePixelRatioF() : 1.0, isDark);
    painter.drawImage(m_layerOrigin, m_below);
    if (!m_beam.isNull()) {
        const QRectF beamArea = beamRect(pill);
        m_beam.fill(Qt::transparent);
        WaveformBeamLayer::paint(m_beam, beamArea.size(), time, std::clamp(amplitude, 0.0, 1.0), isRecording, isDark);
        QPainter layer(&m_beam);
        layer.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        layer.drawImage(QPointF(0, 0), m_beamMask);
        layer.end();
        painter.drawImage(m_beamOrigin, m_beam);
    }
    painter.drawImage(m_layerOrigin, m_above);
}

void WaveformPillView::paintEvent(QPaintEvent*)
{
    // A frame stands for two of the level's 16 ms steps: it swells and settles as fast as at 60 frames a second.
    const double amplitude = m_motion.step(m_audioLevel, m_isRecording, 2);
    QPainter painter(this);
    m_frames.paint(painter, pillRect(), WaveMotionModel::frameTime(), amplitude, m_isRecording, isDark());
}

void WaveformPillView::timerEvent(QTimerEvent* event)
{
    // Only the beam moves: the shadows, the capsule and the grille around it (and the overlay's other parts that
    // lie under the widget's margin) are not drawn again.
    if (event->timerId() == m_timer.timerId())
        update(beamRect(pillRect()).toAlignedRect());
    else
        QWidget::timerEvent(event);
}

void WaveformPillView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    m_timer.start(kFrameMs, Qt::PreciseTimer, this);
}

void WaveformPillView::changeEvent(QEvent* event)
{
    // A new palette may turn the colours from light to dark: all of the pill is drawn again.
    if (event->type() == QEvent::PaletteChange)
        update();
    QWidget::changeEvent(event);
}

void WaveformPillView::hideEvent(QHideEvent* event)
{
    m_timer.stop();
    QWidget::hideEvent(event);
}
