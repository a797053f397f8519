#include "voice/WaveformBeamLayer.h"

#include <algorithm>
#include <cmath>
#include <complex>

#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPolygonF>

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

// The widest a band gets along the vertical, in pen widths: a miter limit for the steepest stretches.
constexpr double kMaxSlopeFactor = 4.0;

// One premultiplied pixel of colour `rgb` at opacity `alpha` (0 to 1) laid over `pixel`: added, or over it.
inline void blend(QRgb& pixel, QRgb rgb, double alpha, bool additive)
{
    const int a = int(alpha * 255 + 0.5);
    if (a <= 0)
        return;
    const int r = (qRed(rgb) * a + 127) / 255;
    const int gr = (qGreen(rgb) * a + 127) / 255;
    const int b = (qBlue(rgb) * a + 127) / 255;
    if (additive) {
        pixel = qRgba(std::min(qRed(pixel) + r, 255), std::min(qGreen(pixel) + gr, 255),
            std::min(qBlue(pixel) + b, 255), std::min(qAlpha(pixel) + a, 255));
        return;
    }
    const int keep = 255 - a;
    pixel = qRgba(r + (qRed(pixel) * keep + 127) / 255, gr + (qGreen(pixel) * keep + 127) / 255,
        b + (qBlue(pixel) * keep + 127) / 255, a + (qAlpha(pixel) * keep + 127) / 255);
}

// The strokes of a curve that is a graph over x, drawn column by column: in each pixel column the pen covers the
// curve's height there plus and minus half its width, widened by the local slope so the line keeps its width
// across the curve. The glows cover whole pixels (no antialiasing), the core line each pixel by the share of it
// that it covers. Qt's stroker builds a join for every one of the 600 segments of a bar, nine times a frame, and
// its antialiased spans go through the GUI thread pool; this costs a small fraction of that and looks the same.
void strokeColumns(QImage& image, const QPolygonF& curve, const double (&strokes)[3][2], double lineWidth, double alpha,
    QRgb colour, bool additive)
{
    const double ratio = image.devicePixelRatio();
    const int columns = image.width();
    const int rows = image.height();
    uchar* const bits = image.bits();
    const qsizetype bytesPerLine = image.bytesPerLine();
    qsizetype segment = 0;
    for (int x = 0; x < columns; ++x) {
        const double cx = (x + 0.5) / ratio;
        while (segment + 2 < curve.size() && curve[segment + 1].x() < cx)
            ++segment;
        const QPointF& a = curve[segment];
        const QPointF& b = curve[segment + 1];
        const double dx = b.x() - a.x();
        const double slope = dx > 0 ? (b.y() - a.y()) / dx : 0;
        const double y = (a.y() + slope * (cx - a.x())) * ratio;
        const double widen = std::min(std::sqrt(1 + slope * slope), kMaxSlopeFactor);
        for (int stroke = 0; stroke < 3; ++stroke) {
            const auto& [opacity, width] = strokes[stroke];
            const double half = lineWidth * width * widen * ratio / 2;
            const double top = y - half;
            const double bottom = y + half;
            const int first = std::max(int(std::floor(top)), 0);
            const int last = std::min(int(std::ceil(bottom)), rows) - 1;
            for (int row = first; row <= last; ++row) {
                double cover;
                if (stroke == 2)
                    cover = std::clamp(std::min(bottom, row + 1.0) - std::max(top, double(row)), 0.0, 1.0);
                else
                    cover = row + 0.5 >= top && row + 0.5 < bottom ? 1.0 : 0.0;
                if (cover > 0)
                    blend(reinterpret_cast<QRgb*>(bits + row * bytesPerLine)[x], colour, alpha * opacity * cover,
                        additive);
            }
        }
    }
}

} // namespace

void WaveformBeamLayer::paint(QImage& image, QSizeF size, double time, double amplitude, bool isRecording, bool isDark)
{
    if (!hasGeometry(size) || image.format() != QImage::Format_ARGB32_Premultiplied)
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

    // Additive on dark backgrounds, normal blending on light ones; the sweep too.
    for (const Curve& curve : curves) {
        const double p = base + curve.phaseOffset;
        const double centre = h / 2 + curve.centreOffset * g.gap;
        // The five sines: weight, rate of the phase, spatial frequency, phase. Each is stepped along the curve by
        // rotating it, not recomputed at every sample.
        const double terms[5][4] = {
            { 0.46, 1, 15, 0 },
            { 0.24, 1.3, 28, 1.1 },
            { 0.1 * e, 2.8, 92, 1.5 },
            { 0.1 + 0.14 * e, 1.82, 44, 0.4 },
            { 0.16 * e, 2.2, 65, 0.8 },
        };
        std::complex<double> phasor[5];
        std::complex<double> step[5];
        for (int t = 0; t < 5; ++t) {
            phasor[t] = std::polar(1.0, terms[t][1] * p + terms[t][3]);
            step[t] = std::polar(1.0, terms[t][2] / g.samples);
        }
        QPolygonF path(g.samples + 1);
        for (int i = 0; i <= g.samples; ++i) {
            double s = 0;
            for (int t = 0; t < 5; ++t) {
                s += terms[t][0] * phasor[t].imag();
                phasor[t] *= step[t];
            }
            path[i] = QPointF(double(i) / g.samples * w, centre + g.swing * s);
        }
        strokeColumns(
            image, path, curve.strokes, g.lineWidth, g.alpha, (isDark ? curve.dark : curve.light).rgb(), isDark);
    }

    QPainter painter(&image);
    painter.setCompositionMode(isDark ? QPainter::CompositionMode_Plus : QPainter::CompositionMode_SourceOver);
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
}
