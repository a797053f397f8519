#include <algorithm>
#include <cstdlib>
#include <tuple>

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include "voice/WaveformPillView.h"

namespace
{

// The grille's slots: spacing max(W x 0.18, 28), n = W x 0.8 / spacing whole, n + 1 slots centred on W / 2,
// each max(W x 0.026, 3.5) wide.
TEST(WaveformPillView, TheGrilleFollowsTheCanvasWidth)
{
    const QList<QRectF> wide = WaveformPillView::grilleSlots(QSizeF(170, 32));
    ASSERT_EQ(wide.size(), 5);
    const double centres[] = { 23.8, 54.4, 85, 115.6, 146.2 };
    for (int i = 0; i < 5; ++i) {
        EXPECT_NEAR(wide[i].center().x(), centres[i], 1e-9) << i;
        EXPECT_NEAR(wide[i].width(), 4.42, 1e-9) << i;
        EXPECT_EQ(wide[i].height(), 32);
    }
    const QList<QRectF> narrow = WaveformPillView::grilleSlots(QSizeF(100, 20));
    ASSERT_EQ(narrow.size(), 3);
    EXPECT_NEAR(narrow[1].center().x() - narrow[0].center().x(), 28, 1e-9);
    EXPECT_NEAR(narrow[2].center().x() - narrow[1].center().x(), 28, 1e-9);
    EXPECT_NEAR(narrow[0].width(), 3.5, 1e-9);
    EXPECT_TRUE(WaveformPillView::grilleSlots(QSizeF(1, 32)).isEmpty());
    EXPECT_TRUE(WaveformPillView::grilleSlots(QSizeF(170, 1)).isEmpty());
}

TEST(WaveformPillView, AOnePixelCanvasDrawsNothingButTheCapsule)
{
    QImage image(8, 8, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    // A level out of range is taken as its bound; a canvas too small for the beam and the grille draws neither.
    WaveformPillView::paintPill(painter, QRectF(3, 3, 1, 1), 100, 5.0, true, true);
    painter.end();
    EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0);
}

// The largest difference of any channel between two images of one size.
int largestDifference(const QImage& a, const QImage& b)
{
    int largest = 0;
    for (int y = 0; y < a.height(); ++y) {
        const auto* lineA = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const auto* lineB = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x) {
            largest = std::max(
                { largest, std::abs(qRed(lineA[x]) - qRed(lineB[x])), std::abs(qGreen(lineA[x]) - qGreen(lineB[x])),
                    std::abs(qBlue(lineA[x]) - qBlue(lineB[x])), std::abs(qAlpha(lineA[x]) - qAlpha(lineB[x])) });
        }
    }
    return largest;
}

// Frames drawn from the kept layers look as paintPill draws them, frame after frame (the beam moves and swells,
// the layers stay), dark and light, at one and two device pixels a point, wherever on the pixel grid the pill lies.
TEST(WaveformPillView, FramesFromKeptLayersLookAsPaintPillDraws)
{
    WaveformPillView::Frames frames;
    for (const qreal ratio : { 1.0, 2.0 }) {
        for (const bool dark : { true, false }) {
            for (const QRectF& pill : { QRectF(24, 24, 170, 32), QRectF(31, 21, 170, 32) }) {
                for (const auto& [time, amplitude, recording] :
                    { std::tuple(100.0, 0.1, false), std::tuple(100.4, 0.8, true), std::tuple(102.7, 0.35, true) }) {
                    QImage reference(QSize(240, 100) * ratio, QImage::Format_ARGB32_Premultiplied);
                    reference.setDevicePixelRatio(ratio);
                    reference.fill(Qt::transparent);
                    QImage kept = reference;
                    QPainter drawn(&reference);
                    WaveformPillView::paintPill(drawn, pill, time, amplitude, recording, dark);
                    drawn.end();
                    QPainter fromLayers(&kept);
                    frames.paint(fromLayers, pill, time, amplitude, recording, dark);
                    fromLayers.end();
                    EXPECT_LE(largestDifference(reference, kept), 2)
                        << "ratio " << ratio << " dark " << dark << " pill " << pill.x() << " time " << time;
                    // Not empty: the shadow, the capsule and the beam are all there.
                    EXPECT_GT(qAlpha(kept.pixel(QPointF(pill.center() * ratio).toPoint())), 200);
                }
            }
        }
    }
}

} // namespace
