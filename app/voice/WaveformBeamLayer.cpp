#include "voice/WaveformBeamLayer.h"

#include <algorithm>
#include <cmath>

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPen>

WaveformBeamLayer::Geometry WaveformBeamLayer::geometry(QSizeF size, double amplitude, bool isRecording)
{
    const double w = size.width();
    const double h = size.height();
    const double e = std::pow(std::clamp(amplitude, 0.0, 1.0), 0.65);
    double drive = (e * 0.52 * 1.65 + 0.04) * h;
    if (!isRecording)
        drive *= 0.25;
    return Geometry {
        .level = e,
        .swing = std::min(std::max(h * 0.01, 0.34) + drive, h * 0.46),
        .lineWidth = std::max(h * 0.035 + e * 0.7, 0.8),
        .gap = e * 0.9 + std::max(h * 0.048, 0.8),
        .samples = std::max(int(w * 0.5), 72),
        .alpha = isRecording ? 1.0 : 0.42,
    };
}

namespace
{

struct Curve
{
    double phaseOffset;
    double centreOffset; // in gaps
    QColor dark;
    QColor light;
    double strokes[3][2]; // opacity, width factor (glow strokes scaled by kg/kw, the core by kc)
};

} // namespace

void WaveformBeamLayer::paint(
    QPainter& painter, QSizeF size, double time, double amplitude, bool isRecording, bool isDark)
{
    if (!hasGeometry(size))
        return;
    const double w = size.width();
    const double h = size.height();
    const Geometry g = geometry(size, amplitude, isRecording);
    const double e = g.level;
    const double base = time * 2.6;
    const double kg = isDark ? 1 : 0.58;
    const double kc = isDark ? 1 : 0.78;
    const double kw = isDark ? 1 : 0.84;

    const Curve curves[] = {
        { 0.04, 1, QColor::fromRgbF(0.04f, 0.28f, 1.0f), QColor::fromRgbF(0.11f, 0.13f, 0.18f),
            { { 0.18 * kg, 5 * kw }, { 0.42 * kg, 2.2 * kw }, { 0.9 * kc, 1 } } },
        { 0, 0, QColor::fromRgbF(1.0f, 0.93f, 0.8f), QColor::fromRgbF(0.05f, 0.06f, 0.09f),
            { { 0.06 * kg, 3.5 * kw }, { 0.28 * kc, 1.6 * kw }, { 0.88 * kc, 0.6 } } },
        { -0.04, -1, QColor::fromRgbF(1.0f, 0.45f, 0.0f), QColor::fromRgbF(0.22f, 0.15f, 0.12f),
            { { 0.2 * kg, 5.5 * kw }, { 0.4 * kg, 2.4 * kw }, { 0.82 * kc, 1 } } },
    };

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setCompositionMode(isDark ? QPainter::CompositionMode_Plus : QPainter::CompositionMode_SourceOver);
    for (const Curve& curve : curves) {
        const double p = base + curve.phaseOffset;
        const double centre = h / 2 + curve.centreOffset * g.gap;
        QPainterPath path;
        for (int i = 0; i <= g.samples; ++i) {
            const double u = double(i) / g.samples;
            const double s = 0.46 * std::sin(p + 15 * u) + 0.24 * std::sin(1.3 * p + 28 * u + 1.1)
                + 0.1 * e * std::sin(2.8 * p + 92 * u + 1.5) + (0.1 + 0.14 * e) * std::sin(1.82 * p + 44 * u + 0.4)
                + 0.16 * e * std::sin(2.2 * p + 65 * u + 0.8);
            const QPointF point(u * w, centre + g.swing * s);
            if (i == 0)
                path.moveTo(point);
            else
                path.lineTo(point);
        }
        const QColor colour = isDark ? curve.dark : curve.light;
        for (int stroke = 0; stroke < 3; ++stroke) {
            const auto& [opacity, width] = curve.strokes[stroke];
            // The wide translucent glows need no antialiasing; the core line does.
            painter.setRenderHint(QPainter::Antialiasing, stroke == 2);
            QColor c = colour;
            c.setAlphaF(float(g.alpha * opacity));
            painter.strokePath(path, QPen(c, g.lineWidth * width, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
        }
    }

    // The sweep.
    const QColor sweep = isDark ? QColor(Qt::white) : QColor(Qt::black);
    const double k = isDark ? 1 : 0.72;
    const double o1 = isRecording ? 0.1 : 0.04;
    const double o2 = isRecording ? 0.18 : 0.06;
    const double phi = std::fmod(time, 5.0) / 5.0;
    const double half = std::max(w * 0.2, 22.0);
    const double x0 = w - phi * (w + 2 * half);
    QLinearGradient band(QPointF(x0, h / 2), QPointF(x0 + 2 * half, h / 2));
    auto at = [&sweep](double opacity) {
        QColor c = sweep;
        c.setAlphaF(float(opacity));
        return c;
    };
    band.setColorAt(0, at(0));
    band.setColorAt(0.38, at(o1 * k));
    band.setColorAt(0.5, at(o2 * k));
    band.setColorAt(0.62, at(o1 * k));
    band.setColorAt(1, at(0));
    painter.fillRect(QRectF(x0, 0, 2 * half, h), band);
    painter.restore();
}
