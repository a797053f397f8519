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

} // namespace
