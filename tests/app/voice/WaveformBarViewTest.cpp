/*
 * Checks the waveform bar from its numbers up to its pixels. The geometry and the level easing are
 * tested as plain calculations, the painting is done into an off-screen image whose alpha values
 * are then read, and a real widget is used only to see that animation follows showing and hiding.
 * Fixed paint arguments keep the images repeatable.
 */
#include <ostream>

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include "Wait.h"
#include "common/AppTestSupport.h"
#include "voice/WaveMotionModel.h"
#include "voice/WaveformBarView.h"
#include "voice/WaveformBeamLayer.h"

namespace
{

// The inputs amplitude and isRecording, followed by the beam geometry expected for them.
struct GeometryCase
{
    const char* name;
    double amplitude;
    bool isRecording;
    double swing;
    double lineWidth;
    double gap;
    int samples;
    double alpha;
};

void PrintTo(const GeometryCase& c, std::ostream* out)
{
    *out << c.name;
}

class WaveformBeamGeometry : public testing::TestWithParam<GeometryCase>
{ };

TEST_P(WaveformBeamGeometry, At170By24)
{
    const GeometryCase& c = GetParam();
    const auto g = WaveformBeamLayer::geometry(QSizeF(170, 24), c.amplitude, c.isRecording);
    EXPECT_NEAR(g.swing, c.swing, 0.005);
    EXPECT_NEAR(g.lineWidth, c.lineWidth, 0.005);
    EXPECT_NEAR(g.gap, c.gap, 0.005);
    EXPECT_EQ(g.samples, c.samples);
    EXPECT_DOUBLE_EQ(g.alpha, c.alpha);
}

// An amplitude of 1.5 must give the same row as 1.0, so loud input cannot push the beam out of the
// bar. Silence still leaves a swing of 1.3, so the line never goes flat.
INSTANTIATE_TEST_SUITE_P(Table, WaveformBeamGeometry,
    testing::Values(GeometryCase { "FullLevel", 1.0, true, 11.04, 1.54, 2.052, 85, 1.0 },
        GeometryCase { "AboveFullIsFull", 1.5, true, 11.04, 1.54, 2.052, 85, 1.0 },
        GeometryCase { "Silence", 0.0, true, 1.3, 0.84, 1.152, 85, 1.0 },
        GeometryCase { "NotRecording", WaveMotionModel::kIdleAmplitude, false, 1.73, 0.997, 1.354, 85, 0.42 }),
    [](const testing::TestParamInfo<GeometryCase>& info) { return info.param.name; });

TEST(WaveMotionModel, EasesAFifthOfTheWayAndResetsWhenNotRecording)
{
    // One model runs through all the steps, so each value builds on the last: 0.2, then 0.2 + 0.2
    // x 0.8 = 0.36, then 0.36 x 0.8 = 0.288. The reset to 0 makes the two-step frame start afresh
    // and reach the same 0.36.
    WaveMotionModel motion;
    EXPECT_DOUBLE_EQ(motion.step(2.0f, true), 0.2); // clamped to 1
    EXPECT_DOUBLE_EQ(motion.step(1.0f, true), 0.36);
    EXPECT_DOUBLE_EQ(motion.step(-1.0f, true), 0.288);
    EXPECT_DOUBLE_EQ(motion.step(1.0f, false), WaveMotionModel::kIdleAmplitude);
    EXPECT_DOUBLE_EQ(motion.smoothedLevel(), 0);
    // A frame of two steps (a view drawn at 30 frames a second) goes as far as two frames of one.
    EXPECT_DOUBLE_EQ(motion.step(1.0f, true, 2), 0.36);
    // Two steps towards zero keep 0.8 x 0.8 = 0.64 of the level, and 0.36 x 0.64 = 0.2304.
    EXPECT_DOUBLE_EQ(motion.step(0.0f, true, 2), 0.2304);
}

bool anyInk(const QImage& image)
{
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)))
                return true;
    return false;
}

// The strongest alpha in one column, wherever the wave happens to cross it.
int maxAlpha(const QImage& image, int x)
{
    int most = 0;
    for (int y = 0; y < image.height(); ++y)
        most = std::max(most, qAlpha(image.pixel(x, y)));
    return most;
}

QImage bar(QSize size)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, so without this fill the ink checks would read garbage.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    WaveformBarView::paintBar(painter, size, 1000.25, 1.0, true, true);
    return image;
}

TEST(WaveformBarView, DrawsTheBeamFadedAtTheEdgesAndNothingAtOnePixelHigh)
{
    const QImage drawn = bar(QSize(170, 24));
    EXPECT_TRUE(anyInk(drawn));
    // The edge fade: the outermost column carries at most a tenth of the middle's ink.
    EXPECT_LT(maxAlpha(drawn, 0) * 10, maxAlpha(drawn, 85));
    // A bar one pixel high or wide must stay fully transparent.
    EXPECT_FALSE(anyInk(bar(QSize(170, 1))));
    EXPECT_FALSE(anyInk(bar(QSize(1, 24))));
}

TEST(WaveformBarView, RedrawsOnlyWhileShown)
{
    WaveformBarView view;
    view.resize(170, 24);
    // Creating and sizing the view must not start the animation; only showing it does.
    EXPECT_FALSE(view.isAnimating());
    view.show();
    EXPECT_TRUE(view.isAnimating());
    view.hide();
    EXPECT_FALSE(view.isAnimating());
}

} // namespace
