/*
 * Checks the colours the settings window really paints by grabbing its widgets from the screen.
 * The test enrols one voice, opens the window on the Voice page, and compares the selected tab
 * with a computed tint and the voice's dot with its palette entry. near() and countNear() allow a
 * small difference per channel, and painting is polled for because it comes after the window is
 * exposed.
 */
#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <QScrollArea>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include "AppTestSupport.h"
#include "SettingsVoiceTabFixture.h"
#include "WindowOnX.h"
#include "settings/SettingsTabButton.h"
#include "settings/SettingsWindow.h"
#include "settings/SpeakerProfileRow.h"
#include "voiceid/SpeakerColorPalette.h"

namespace
{

// The settings window on the private X server, on its Voice page with one enrolled voice.
class SettingsOnX : public SettingsVoiceTabTest
{
protected:
    void SetUp() override { ORVANE_REQUIRE_X_SERVER(); }

    static QImage grab(QWidget* widget)
    {
        // Reads whatever the screen shows at the widget's place, so a covered or scrolled-out
        // widget yields the pixels of something else.
        const QRect global(widget->mapToGlobal(QPoint(0, 0)), widget->size());
        return QGuiApplication::primaryScreen()
            ->grabWindow(0, global.x(), global.y(), global.width(), global.height())
            .toImage()
            .convertToFormat(QImage::Format_RGB32);
    }

    // The tolerance holds for each channel by itself: with 6, a colour may be off by 6 in red,
    // green and blue at once and still match.
    static bool near(const QColor& a, const QColor& b, int tolerance)
    {
        return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
            && std::abs(a.blue() - b.blue()) <= tolerance;
    }

    static int countNear(const QImage& image, const QColor& colour, int tolerance)
    {
        int count = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x)
                count += near(image.pixelColor(x, y), colour, tolerance) ? 1 : 0;
        }
        return count;
    }
};

} // namespace

TEST_F(SettingsOnX, TheSelectedTabIsTintedAndAVoiceDotHasItsPaletteColour)
{
    // The 8 is the palette entry that the dot is compared with further down.
    addVoice(u"Ada"_s, 2, 8);
    const VoiceSettingsTab::Services services = openStore();
    SettingsWindow::Pages pages;
    // Captures `services` by reference. They are declared before the window, so they are still
    // there whenever it builds the page.
    pages.voice = [&services](QWidget* parent) -> QWidget* { return new VoiceSettingsTab(services, parent); };
    SettingsWindow window(pages);
    window.move(0, 0);
    window.bringForward();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // Selects the tab by a click, so the page and the tint both come from the same path a user
    // takes.
    window.tabButton(SettingsTab::voice)->click();
    auto* page = qobject_cast<VoiceSettingsTab*>(window.currentPage());
    ASSERT_NE(page, nullptr);
    ASSERT_EQ(page->rows().size(), 1);
    QCoreApplication::processEvents();

    // The tint: the accent at 12 % over the window, left of the symbol inside the button's padding.
    SettingsTabButton* voice = window.tabButton(SettingsTab::voice);
    SettingsTabButton* general = window.tabButton(SettingsTab::general);
    const QColor background = window.palette().color(QPalette::Window);
    const QColor accent = window.palette().color(QPalette::Highlight);
    // Blends one channel: a background of 255 and an accent of 0 give 255 * 0.88 = 224.4, rounded
    // to 224.
    const auto mix = [&](int a, int b) { return qRound(a * 0.88 + b * 0.12); };
    const QColor tinted(mix(background.red(), accent.red()), mix(background.green(), accent.green()),
        mix(background.blue(), accent.blue()));
    // Grabs anew on each try, since the tinted button may be painted only after the click has been
    // handled.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        const QPoint spot(4, voice->height() / 2);
        return near(grab(voice).pixelColor(spot), tinted, 6);
    }));
    EXPECT_TRUE(near(grab(general).pixelColor(4, general->height() / 2), background, 6));
    // Guards the two checks above: if the accent were so close to the background that the tint lay
    // within the tolerance, they could not tell a selected tab from another.
    EXPECT_FALSE(near(tinted, background, 6));

    // The voice's dot in palette entry 8 ("Blue").
    const SpeakerColor& blue = SpeakerColorPalette::entry(8);
    const QColor dot(blue.red, blue.green, blue.blue);
    EXPECT_EQ(page->rows()[0]->dotColor(), dot);
    // The profiles are at the foot of the page: scrolled into view first.
    QToolButton* button = page->rows()[0]->colorButton();
    auto* area = window.findChild<QScrollArea*>();
    ASSERT_NE(area, nullptr);
    area->ensureWidgetVisible(button);
    // Asks for more than 60 matching pixels, so a few stray ones of a similar colour are not taken
    // for the dot.
    EXPECT_TRUE(QTest::qWaitFor([&] { return countNear(grab(button), dot, 8) > 60; }));
}
