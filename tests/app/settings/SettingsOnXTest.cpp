/*
 * Puts the settings window on a real screen and judges it by grabbed pixels and by wheel clicks
 * sent from an external tool. Both tests prepare it in the same order: voices are added, the store
 * is opened over them, a window is built whose page factory makes the Voice page from those
 * services, and the tab is clicked before the page is fetched. One test compares pixels with
 * computed colours, the other compares control values, scroll position and stored settings before
 * and after the wheel turns.
 */
#include <QComboBox>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QSlider>
#include <QStandardPaths>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include "SettingsVoiceTabFixture.h"
#include "base/SettingsKeys.h"
#include "common/AppTestSupport.h"
#include "common/WindowOnX.h"
#include "settings/SettingsTabButton.h"
#include "settings/SettingsWindow.h"
#include "settings/SpeakerProfileRow.h"
#include "shell/AppDelegate.h"
#include "voiceid/SpeakerColorPalette.h"

namespace
{

// The settings window on the private X server, on its Voice page with one enrolled voice.
class SettingsOnX : public SettingsVoiceTabTest
{
protected:
    void SetUp() override { ORVANE_REQUIRE_X_SERVER(); }

    // The pixels come from the screen itself, so the widget has to be shown, and a window covering
    // it would be grabbed in its place. Image positions match widget positions as long as the
    // device pixel ratio is 1.
    static QImage grab(QWidget* widget)
    {
        const QRect global(widget->mapToGlobal(QPoint(0, 0)), widget->size());
        return QGuiApplication::primaryScreen()
            ->grabWindow(0, global.x(), global.y(), global.width(), global.height())
            .toImage()
            .convertToFormat(QImage::Format_RGB32);
    }

    // Each channel is compared on its own and the limit is inclusive: with a tolerance of 6, 200
    // against 206 is near and 200 against 207 is not.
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
    addVoice(u"Ada"_s, 2, 8);
    const VoiceSettingsTab::Services services = openStore();
    SettingsWindow::Pages pages;
    // The factory holds the services by reference, so they are declared before the window and
    // outlive it.
    pages.voice = [&services](QWidget* parent) -> QWidget* { return new VoiceSettingsTab(services, parent); };
    SettingsWindow window(pages);
    window.move(0, 0);
    window.bringForward();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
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
    // One channel of the blend: a background of 240 under an accent of 48 gives 211.2 + 5.76,
    // rounded to 217.
    const auto mix = [&](int a, int b) { return qRound(a * 0.88 + b * 0.12); };
    const QColor tinted(mix(background.red(), accent.red()), mix(background.green(), accent.green()),
        mix(background.blue(), accent.blue()));
    // The repaint reaches the screen some time after the click, so a new grab is taken on each
    // try.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        const QPoint spot(4, voice->height() / 2);
        return near(grab(voice).pixelColor(spot), tinted, 6);
    }));
    EXPECT_TRUE(near(grab(general).pixelColor(4, general->height() / 2), background, 6));
    // Guards the checks above: if the accent lay too close to the window colour, a tab without a
    // tint would pass as tinted.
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
    // Matching pixels are counted over the whole button, so the check does not depend on where in
    // it the dot is drawn.
    EXPECT_TRUE(QTest::qWaitFor([&] { return countNear(grab(button), dot, 8) > 60; }));
}

namespace
{

// The real pointer's wheel (xdotool's buttons 4 and 5 through XTest) turned `clicks` times over `widget`'s centre.
void turnWheelOver(const QWidget* widget, bool down, int clicks)
{
    const QPoint centre = widget->mapToGlobal(widget->rect().center());
    QProcess xdotool;
    // --sync holds the clicks back until the pointer has moved; without it they could land on
    // whatever lay under its old position.
    xdotool.start(u"xdotool"_s,
        { u"mousemove"_s, u"--sync"_s, QString::number(centre.x()), QString::number(centre.y()), u"click"_s,
            u"--repeat"_s, QString::number(clicks), down ? u"5"_s : u"4"_s });
    // Waiting here does not run the event loop, so the window handles the wheel only after this
    // function returns. Callers therefore poll for the effect. A failed assertion leaves this
    // helper, not the calling test.
    ASSERT_TRUE(xdotool.waitForFinished(10000));
    ASSERT_EQ(xdotool.exitCode(), 0);
}

} // namespace

// A scroll down the Voice page passes over its sliders and its device picker: it scrolls the page and changes no
// setting. Once a control has the focus (clicked or tabbed to), the wheel changes it as it always did.
TEST_F(SettingsOnX, TheWheelChangesASettingOnlyOnTheControlWithTheFocus)
{
    ORVANE_REQUIRE(!QStandardPaths::findExecutable(u"xdotool"_s).isEmpty(), "xdotool (scripts/setup installs it)");
    const QString similarityKey = SettingsKeys::kVoiceSimilarityThreshold.name();
    const QString deviceKey = SettingsKeys::kSelectedInputDevice.name();
    // Both keys start absent, so finding one later proves that the wheel stored something.
    QSettings().remove(similarityKey);
    QSettings().remove(deviceKey);
    // Enough voices for the page to scroll.
    for (int i = 0; i < 8; ++i)
        addVoice(u"Voice %1"_s.arg(i), 2, i);
    // Set before openStore(), which passes the list function on in the services.
    devices = [] {
        return QList<AudioDevice> { AudioDevice { .audioDeviceID = 1, .name = u"Desk Microphone"_s, .uid = u"mic-a"_s },
            AudioDevice { .audioDeviceID = 2, .name = u"Headset Microphone"_s, .uid = u"mic-b"_s } };
    };
    const VoiceSettingsTab::Services services = openStore();
    SettingsWindow::Pages pages;
    pages.voice = [&services](QWidget* parent) -> QWidget* { return new VoiceSettingsTab(services, parent); };
    SettingsWindow window(pages);
    window.move(0, 0);
    window.bringForward();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    AppDelegate::activate(&window);
    window.tabButton(SettingsTab::voice)->click();
    auto* page = qobject_cast<VoiceSettingsTab*>(window.currentPage());
    ASSERT_NE(page, nullptr);
    // Two devices and the System Default entry make three. Waiting for them keeps a late fill of
    // the list from being taken for a wheel change.
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->devicePicker()->count() == 3; }));
    auto* area = window.findChild<QScrollArea*>();
    ASSERT_NE(area, nullptr);
    QScrollBar* scroll = area->verticalScrollBar();
    ASSERT_GT(scroll->maximum(), 0) << "the page must be taller than the window";
    // Puts the focus on the window itself, so that neither control holds it when the wheel turns.
    window.setFocus();
    QSlider* similarity = page->similaritySlider();
    QComboBox* picker = page->devicePicker();
    const int similarityBefore = similarity->value();
    const int pickerBefore = picker->currentIndex();

    // Over the slider and over the picker, neither focused: the page scrolls, the values stay, nothing is stored.
    for (QWidget* control : { static_cast<QWidget*>(similarity), static_cast<QWidget*>(picker) }) {
        SCOPED_TRACE(control->metaObject()->className());
        area->ensureWidgetVisible(control, 0, 120);
        QCoreApplication::processEvents();
        const int scrolledBefore = scroll->value();
        // A page already at its foot cannot scroll further down, so the wheel turns up there;
        // otherwise the wait below would fail although the wheel arrived.
        const bool down = scrolledBefore < scroll->maximum();
        turnWheelOver(control, down, 2);
        // Without proof that the page moved, the unchanged values below would also pass if no
        // wheel event had arrived.
        ASSERT_TRUE(QTest::qWaitFor([&] { return scroll->value() != scrolledBefore; }))
            << "the wheel did not reach the page";
        EXPECT_FALSE(control->hasFocus());
    }
    EXPECT_EQ(similarity->value(), similarityBefore);
    EXPECT_EQ(picker->currentIndex(), pickerBefore);
    EXPECT_FALSE(QSettings().contains(similarityKey));
    EXPECT_FALSE(QSettings().contains(deviceKey));

    // The focused slider takes the wheel and stores its value.
    area->ensureWidgetVisible(similarity, 0, 120);
    similarity->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(QTest::qWaitFor([&] { return similarity->hasFocus(); }));
    // Read after the slider was scrolled into view, so that a later difference can come only from
    // the wheel.
    const int scrolled = scroll->value();
    turnWheelOver(similarity, true, 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return similarity->value() != similarityBefore; }));
    EXPECT_EQ(scroll->value(), scrolled);
    // The slider counts in hundredths: a position of 87 is stored as 0.87.
    EXPECT_EQ(QSettings().value(similarityKey).toDouble(), similarity->value() / 100.0);

    const QString saved = QDir(QStringLiteral(ORVANE_TEST_SCREENSHOTS)).filePath(u"settings-voice-wheel.png"_s);
    QDir().mkpath(QFileInfo(saved).path());
    grab(&window).save(saved);
    QSettings().remove(similarityKey);
    QSettings().remove(deviceKey);
}
