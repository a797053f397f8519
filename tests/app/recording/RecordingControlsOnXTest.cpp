/*
 * Shows the recording button, the transcript banner and the enrollment sheet in real windows and
 * compares pixels on the screen with the expected colours. Each test waits for its window to be
 * exposed, then samples points chosen away from text and edges, or right on an edge where that is
 * the subject. showsColour() does the waiting and the comparing through screenColour(), and
 * blend() works out what a translucent colour should look like. Colours are matched within a
 * tolerance, as drawing rounds and smooths.
 */
#include <QApplication>
#include <QImage>
#include <QListView>
#include <QScreen>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "ManualClock.h"
#include "Wait.h"
#include "common/AppTestSupport.h"
#include "common/VoiceEnrollmentSheetScriptedRecorder.h"
#include "common/WindowOnX.h"
#include "recording/LiveTranscriptBanner.h"
#include "recording/LiveTranscriptModel.h"
#include "recording/RecordingToolbarButton.h"
#include "voice/EnrollmentLevelMeter.h"
#include "voice/SpeakerColorGrid.h"
#include "voice/VoiceEnrollmentSheet.h"
#include "voiceid/SpeakerColorPalette.h"

namespace
{

using namespace std::chrono_literals;

// The recording controls in real windows on the private X server, read back from the screen.
class RecordingControlsOnX : public testing::Test
{
protected:
    void SetUp() override { ORVANE_REQUIRE_X_SERVER(); }

    /// The screen's colour at `point` of `widget`.
    static QColor screenColour(const QWidget* widget, QPoint point)
    {
        const QPoint global = widget->mapToGlobal(point);
        // Window 0 stands for the whole screen, so the pixel is what the server shows at that
        // place, including any window that covers the widget.
        return QGuiApplication::primaryScreen()->grabWindow(0, global.x(), global.y(), 1, 1).toImage().pixelColor(0, 0);
    }

    /// Waits until the screen shows a colour within `tolerance` of `expected` at `point` of `widget`.
    static testing::AssertionResult showsColour(
        const QWidget* widget, QPoint point, const QColor& expected, int tolerance = 3)
    {
        // Lives outside the condition, so that a failure can name the last colour read.
        QColor seen;
        // Painting reaches the screen some time after the widget changes, so a single read could
        // return the former colour.
        const bool shown = testsupport::waitUntil(
            [&] {
                seen = screenColour(widget, point);
                return std::abs(seen.red() - expected.red()) <= tolerance
                    && std::abs(seen.green() - expected.green()) <= tolerance
                    && std::abs(seen.blue() - expected.blue()) <= tolerance;
            },
            5s);
        if (shown)
            return testing::AssertionSuccess();
        return testing::AssertionFailure()
            << "expected " << expected.name().toStdString() << ", the screen shows " << seen.name().toStdString();
    }

    static QColor blend(const QColor& over, double alpha, const QColor& under)
    {
        // Rounds to the nearest value: 0 at 0.12 over 255 is 224.4 and gives 224.
        auto mix = [&](int a, int b) { return int(std::lround(a * alpha + b * (1 - alpha))); };
        return QColor(mix(over.red(), under.red()), mix(over.green(), under.green()), mix(over.blue(), under.blue()));
    }
};

TEST_F(RecordingControlsOnX, TheIdleGlyphIsRedAndDimmedBeforeTheModelsAreReady)
{
    // Captured by reference in the button's third function, so changing it later affects the same
    // button.
    bool ready = true;
    QWidget host;
    // An opaque white host gives the dimmed glyph a known backdrop, whatever the desktop's theme.
    host.setAutoFillBackground(true);
    QPalette palette = host.palette();
    palette.setColor(QPalette::Window, Qt::white);
    host.setPalette(palette);
    auto* layout = new QVBoxLayout(&host);
    // The first two functions return false, which leaves the button idle; the host owns it as its
    // parent.
    auto* button = new RecordingToolbarButton(
        { [] { return false; }, [] { return false; }, [&] { return ready; }, [] {}, [] {} }, &host);
    layout->addWidget(button);
    host.resize(60, 60);
    host.move(40, 40);
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    const QPoint centre = button->rect().center();
    const QColor red = QColor::fromRgba(RecordingToolbarButton::kRed);
    EXPECT_TRUE(showsColour(button, centre, red));

    ready = false;
    // The button does not notice the variable by itself; refresh() makes it ask again.
    button->refresh();
    EXPECT_TRUE(showsColour(button, centre, blend(red, RecordingToolbarButton::kDimmedOpacity, Qt::white)));
}

TEST_F(RecordingControlsOnX, ABannerRowLiesOnItsSpeakerColourAtATenth)
{
    const QColor speaker(0, 122, 255);
    TaggedSegment segment;
    segment.id = QUuid::createUuid();
    segment.speaker = u"Ann"_s;
    segment.text = u"hello"_s;
    segment.isFinal = true;
    ManualClock clock;
    // errorMessage and meetingAudioWarning are left unset, so the banner has to cope with a source
    // that lacks them.
    LiveTranscriptBanner banner(
        { .isRecording = [] { return true; },
            .segments = [&] { return QList<TaggedSegment> { segment }; },
            .formattedDuration = [] { return u"00:05"_s; },
            .speakerColor = [&](const QString&, const QStringList&, const QColor&) { return speaker; },
            .level = [] { return 0.0f; } },
        clock);
    banner.resize(500, 160);
    banner.move(40, 200);
    banner.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&banner));
    banner.refresh();
    QListView* list = banner.listView();
    ASSERT_EQ(list->model()->rowCount(), 1);
    const QRect row = list->visualRect(list->model()->index(0, 0));
    ASSERT_TRUE(row.isValid());
    // The list's own background, below the one row.
    const QPoint below(row.right() - 10, row.bottom() + 12);
    // Below the viewport's edge the pixel would belong to another widget, and the blend would rest
    // on the wrong colour.
    ASSERT_LT(below.y(), list->viewport()->height());
    // Measured rather than assumed, since the list's base colour depends on the theme.
    const QColor under = screenColour(list->viewport(), below);
    // Sampled near the right end, clear of the short text. Over a white list, the blend would be
    // (224, 239, 255).
    EXPECT_TRUE(showsColour(list->viewport(), QPoint(row.right() - 10, row.center().y()), blend(speaker, 0.12, under)));
}

TEST_F(RecordingControlsOnX, TheSheetShowsTheRingAndALoudMeter)
{
    QStringList log;
    // Does not own the recorder: the sheet receives it from the factory below, and the pointer is
    // usable from that call on and as long as the sheet keeps the object.
    ScriptedRecorder* recorder = nullptr;
    VoiceEnrollmentSheet sheet(
        [&] {
            auto made = std::make_unique<ScriptedRecorder>(log);
            recorder = made.get();
            return made;
        },
        [] {}, nullptr, [] {});
    sheet.move(600, 40);
    sheet.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
    EXPECT_EQ(sheet.width(), VoiceEnrollmentSheet::kWidth);

    // The first colour carries the ring: its edge in the text colour, its middle in the colour itself.
    SpeakerColorGrid* grid = sheet.colorGrid();
    const QRect first = grid->cellRect(0);
    const SpeakerColor mauve = SpeakerColorPalette::speakerColorPalette().at(0);
    EXPECT_TRUE(showsColour(grid, first.center(), QColor(mauve.red, mauve.green, mauve.blue)));
    // One pixel inside the left edge at half height, where the ring runs. The wide tolerance
    // allows for a smoothed edge that mixes in neighbouring colours.
    EXPECT_TRUE(showsColour(
        grid, QPoint(first.left() + 1, first.center().y()), grid->palette().color(QPalette::WindowText), 40));

    // A level of 0.9 fills nine tenths of the track in red.
    recorder->setLevel(0.9f);
    EnrollmentLevelMeter* meter = sheet.levelMeter();
    // The middle lies well inside the nine tenths that are filled.
    EXPECT_TRUE(showsColour(meter, QPoint(meter->width() / 2, 3), QColor::fromRgba(EnrollmentLevelMeter::kRed)));
    // Read once without waiting, because the check above has already seen the new level drawn.
    // Four pixels from the end lie past nine tenths on a meter wider than 40 pixels.
    EXPECT_NE(screenColour(meter, QPoint(meter->width() - 4, 3)).rgb(), EnrollmentLevelMeter::kRed)
        << "the last tenth is the track";
}

} // namespace
