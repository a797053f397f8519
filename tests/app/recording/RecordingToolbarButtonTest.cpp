/*
 * Checks the recording button in two ways. A table feeds three flags to lookFor() and compares the
 * glyph, tooltip, enabled state and opacity that come back. The other tests build a real button
 * over a ScriptedSource, whose fields stand for the controller and the models, then click it or
 * read its pixels and look at the start and stop counters. The button takes in the source when it
 * is built and again at refresh(), so a test that changes a field afterwards calls refresh()
 * before it looks.
 */
#include <ostream>

#include <QImage>
#include <QTest>

#include <gtest/gtest.h>

#include "common/AppTestSupport.h"
#include "recording/RecordingToolbarButton.h"

namespace
{

using Button = RecordingToolbarButton;
using Glyph = Button::Glyph;

struct LookCase
{
    const char* name;
    bool isStarting;
    bool isRecording;
    bool ready;
    Button::Look look;
};

// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// LookCase. A failing row is then reported by its name.
void PrintTo(const LookCase& c, std::ostream* out)
{
    *out << c.name;
}

class RecordingToolbarButtonLook : public testing::TestWithParam<LookCase>
{ };

TEST_P(RecordingToolbarButtonLook, FollowsTheControllerAndTheModels)
{
    const LookCase& c = GetParam();
    const Button::Look look = Button::lookFor(c.isStarting, c.isRecording, c.ready);
    EXPECT_EQ(look.glyph, c.look.glyph);
    EXPECT_EQ(look.toolTip, c.look.toolTip);
    EXPECT_EQ(look.enabled, c.look.enabled);
    EXPECT_DOUBLE_EQ(look.opacity, c.look.opacity);
}

// The lambda at the end turns each row's name into part of the test name, so names must be unique
// and hold nothing but letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, RecordingToolbarButtonLook,
    testing::Values(LookCase { "IdleReady", false, false, true, { Glyph::idle, u"Start Recording"_s, true, 1.0 } },
        LookCase { "IdleBeforeModels", false, false, false, { Glyph::idle, u"Start Recording"_s, false, 0.4 } },
        LookCase { "Starting", true, false, true, { Glyph::starting, u"Preparing..."_s, false, 1.0 } },
        LookCase { "PreparingWinsOverStop", true, true, true, { Glyph::starting, u"Preparing..."_s, false, 1.0 } },
        LookCase { "Recording", false, true, true, { Glyph::recording, u"Stop Recording"_s, true, 1.0 } },
        // The models leave ready mid-recording: the recording can still be stopped.
        LookCase {
            "RecordingWhileModelsReload", false, true, false, { Glyph::recording, u"Stop Recording"_s, true, 1.0 } }),
    [](const testing::TestParamInfo<LookCase>& info) { return info.param.name; });

// A source the test sets, counting the calls.
struct ScriptedSource
{
    // These defaults are the table's "IdleReady" row: a click on a button built over them counts
    // one start.
    bool recording = false;
    bool starting = false;
    bool ready = true;
    int starts = 0;
    int stops = 0;

    // The callbacks capture this, so the source must stay in place and outlive the button. The
    // tests declare it before the button, which is therefore destroyed first.
    Button::Source source()
    {
        return { [this] { return recording; }, [this] { return starting; }, [this] { return ready; },
            [this] { ++starts; }, [this] { ++stops; } };
    }
};

TEST(RecordingToolbarButton, AClickStartsOrStopsOnceByIsRecording)
{
    ScriptedSource s;
    Button button(s.source());
    QTest::mouseClick(&button, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_EQ(s.starts, 1);
    EXPECT_EQ(s.stops, 0);
    s.recording = true;
    button.refresh();
    QTest::mouseClick(&button, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_EQ(s.starts, 1);
    EXPECT_EQ(s.stops, 1);
}

TEST(RecordingToolbarButton, TheModelsLeavingReadyMidRecordingLeaveStopActive)
{
    ScriptedSource s;
    s.recording = true;
    s.ready = false;
    Button button(s.source());
    EXPECT_TRUE(button.isEnabled());
    EXPECT_EQ(button.toolTip(), u"Stop Recording"_s);
    QTest::mouseClick(&button, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_EQ(s.stops, 1);
}

TEST(RecordingToolbarButton, ClicksBeforeTheModelsOrDuringAStartOrOutsideTheCircleDoNothing)
{
    ScriptedSource s;
    s.ready = false;
    Button button(s.source());
    QTest::mouseClick(&button, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_EQ(s.starts, 0);
    s.ready = true;
    s.starting = true;
    button.refresh();
    QTest::mouseClick(&button, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_EQ(s.starts, 0);
    s.starting = false;
    button.refresh();
    QTest::mouseClick(&button, Qt::LeftButton, {}, QPoint(1, 1)); // the corner lies outside the circle
    EXPECT_EQ(s.starts + s.stops, 0);
}

TEST(RecordingToolbarButton, PulsesOnlyAfterIsRecordingTurnsTrue)
{
    ScriptedSource s;
    s.recording = true;
    // Built with recording already on, the button has seen no change from false to true, so the
    // halo rests at its low value.
    Button midRecording(s.source());
    EXPECT_FALSE(midRecording.isPulsing());
    EXPECT_DOUBLE_EQ(midRecording.haloOpacity(), Button::kHaloLow);

    s.recording = false;
    Button button(s.source());
    EXPECT_FALSE(button.isPulsing());
    s.recording = true;
    button.refresh();
    EXPECT_TRUE(button.isPulsing());
    button.refresh(); // another change of the controller leaves the pulse running
    EXPECT_TRUE(button.isPulsing());
    s.recording = false;
    button.refresh();
    EXPECT_FALSE(button.isPulsing());
}

TEST(RecordingToolbarButton, TheIdleGlyphIsRedAndBlendedBeforeTheModels)
{
    ScriptedSource s;
    QWidget background;
    background.setAutoFillBackground(true);
    Button button(s.source(), &background);
    // Each call grabs the button anew, so the reading after refresh() shows the dimmed look and
    // not the first image.
    const auto centre = [&button] { return button.grab().toImage().pixelColor(10, 10); };
    const QColor red = QColor::fromRgba(Button::kRed);
    EXPECT_EQ(centre().rgb(), red.rgb());
    s.ready = false;
    button.refresh();
    const QColor base = background.palette().color(QPalette::Window);
    const QColor dimmed = centre();
    // Opacity 0.4 leaves 0.6 of the window colour showing through. A channel of 200 over 240 would
    // give 80 + 144 = 224; the tolerance of 2 absorbs rounding in the blend.
    EXPECT_NEAR(dimmed.red(), 0.4 * red.red() + 0.6 * base.red(), 2);
    EXPECT_NEAR(dimmed.green(), 0.4 * red.green() + 0.6 * base.green(), 2);
    EXPECT_NEAR(dimmed.blue(), 0.4 * red.blue() + 0.6 * base.blue(), 2);
}

} // namespace
