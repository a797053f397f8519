/*
 * Shows the whole main window on an X server and judges the update banner by what reaches the
 * screen. The fixture keeps the fake views except for the banner row, where it puts a real banner
 * tied to a fake updater. Each test sets the updater's state first, then shows the window, waits
 * until the banner has eased in, and reads labels, button positions and screen pixels. Later state
 * changes go through the same updater and must alter the banner already on show.
 */
#include <QAbstractButton>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include "Wait.h"
#include "common/AppUpdaterFake.h"
#include "common/ContentViewFixture.h"
#include "common/WindowOnX.h"
#include "shell/UpdateBanner.h"

namespace
{

using namespace std::chrono_literals;

// The main window on the private X server with the real update banner in its banner row, offering a version.
class UpdaterOnX : public ContentViewTest
{
protected:
    void SetUp() override
    {
        // Comes before the base fixture's own set-up, which is only wanted once the server check
        // is done.
        ORVANE_REQUIRE_X_SERVER();
        ContentViewTest::SetUp();
    }

    void showWindow()
    {
        // Starts from the full set of fake views and swaps a single factory, so the rest of the
        // window stays as simple as in the other content tests.
        ContentView::Views views = fakeViews();
        views.updateBanner = [this](QWidget* parent) { return new UpdateBanner(m_updater, parent); };
        m_window = std::make_unique<MainWindow>();
        m_content = new ContentView(makeContentViewServices(), std::move(views));
        m_window->setContentView(m_content);
        // Connected before the window is shown, as the signal may arrive while the exposure is
        // still being waited for.
        QSignalSpy finished(m_content, &ContentView::permissionCheckFinished);
        m_window->setGeometry(0, 0, 1024, 700);
        m_window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
        // wait() notices only signals that come after it is called, so an earlier one has to be
        // found through the count.
        ASSERT_TRUE(finished.count() > 0 || finished.wait());
    }

    // Reads the screen and not the widget: anything lying over the widget shows up in the picture
    // too. Window 0 stands for the whole screen, hence the global coordinates.
    static QImage grab(QWidget* widget)
    {
        const QRect global(widget->mapToGlobal(QPoint(0, 0)), widget->size());
        return QGuiApplication::primaryScreen()
            ->grabWindow(0, global.x(), global.y(), global.width(), global.height())
            .toImage()
            .convertToFormat(QImage::Format_RGB32);
    }

    // Counts pixels whose channels each differ by at most the tolerance; 0 asks for the exact
    // colour.
    static int countNear(const QImage& image, const QColor& colour, int tolerance)
    {
        int count = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor pixel = image.pixelColor(x, y);
                if (std::abs(pixel.red() - colour.red()) <= tolerance
                    && std::abs(pixel.green() - colour.green()) <= tolerance
                    && std::abs(pixel.blue() - colour.blue()) <= tolerance)
                    ++count;
            }
        }
        return count;
    }

    AppUpdaterFake m_updater;
};

TEST_F(UpdaterOnX, TheOfferedVersionShowsOnTheGreenBannerAboveTheContent)
{
    m_updater.setState(
        UpdateState::available(QStringLiteral("1.4.0"), QString(), QUrl(QStringLiteral("https://127.0.0.1/a"))));
    showWindow();
    auto* banner = m_content->findChild<UpdateBanner*>();
    ASSERT_NE(banner, nullptr);
    // The height is part of the condition because the banner is already visible while it still
    // grows from a sliver.
    ASSERT_TRUE(testsupport::waitUntil([&] { return banner->isVisible() && banner->height() > 10; }));
    EXPECT_EQ(banner->statusLabel()->text(), QStringLiteral("Version 1.4.0 is available"));

    // The strip's own colour fills most of it; the version text is drawn in the foreground colour.
    ASSERT_TRUE(testsupport::waitUntil(
        [&] {
            const QImage strip = grab(banner);
            // On a strip of 1000 by 40 pixels, more than 20000 must have the exact background
            // colour.
            return countNear(strip, UpdateBanner::kBackground, 0) > strip.width() * strip.height() / 2;
        },
        5s));
    const QImage text = grab(banner->statusLabel());
    // Smoothed glyph edges blend into the green, so a few pixels near the text colour are enough.
    EXPECT_GT(countNear(text, UpdateBanner::kForeground, 12), 5);

    // Dismissed, it goes from the window.
    m_updater.setState(UpdateState::idle());
    EXPECT_TRUE(testsupport::waitUntil([&] { return banner->isHidden(); }));
}

TEST_F(UpdaterOnX, ADownloadOnlyOfferWrapsItsReasonAndKeepsItsButtonsInTheWindow)
{
    // Long enough that it cannot fit on one line of a window 1024 wide.
    const QString reason = QStringLiteral(
        "Orvane is installed in /home/user/.local among other files, so it does not replace that folder (it has no "
        ".orvane-install file). Update it the way it was installed. The new version is in "
        "/home/user/.cache/Orvane/Orvane/updates/Orvane-1.4.0-linux-x86_64.tar.xz.");
    m_updater.setState(UpdateState::readyToInstall(
        QStringLiteral("/home/user/.cache/Orvane/Orvane/updates/Orvane-1.4.0-linux-x86_64.tar.xz"), reason));
    showWindow();
    auto* banner = m_content->findChild<UpdateBanner*>();
    ASSERT_NE(banner, nullptr);
    // The height limit is lifted once the easing ends; only then are the label's height and the
    // buttons' places final.
    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return banner->isVisible() && banner->maximumHeight() == QWIDGETSIZE_MAX && banner->height() > 10; }));
    EXPECT_EQ(banner->statusLabel()->text(), reason);
    // Wrapped over lines of its own, it pushes neither button out of the window.
    EXPECT_GE(banner->statusLabel()->height(), 2 * banner->statusLabel()->fontMetrics().lineSpacing());
    EXPECT_EQ(banner->visibleButtons(), QStringList({ QStringLiteral("Dismiss"), QStringLiteral("Show in Folder") }));
    for (QAbstractButton* button : banner->findChildren<QAbstractButton*>()) {
        // Hidden buttons are not laid out, so their position would mean nothing.
        if (button->isHidden())
            continue;
        // In window coordinates the whole button has to lie inside, not just its corner.
        const QRect placed(button->mapTo(m_window.get(), QPoint(0, 0)), button->size());
        EXPECT_TRUE(m_window->rect().contains(placed)) << button->text().toStdString();
    }
    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return countNear(grab(banner->statusLabel()), UpdateBanner::kForeground, 12) > 50; }, 5s));
}

// Install and Relaunch asked for while a recording runs: the banner stays and says why, its button waits.
TEST_F(UpdaterOnX, AnInstallARecordingPutsOffKeepsTheBannerAndSaysWhy)
{
    UpdateState putOff = UpdateState::readyToInstall(QStringLiteral("/tmp/Orvane-1.4.0-linux-x86_64.tar.xz"));
    putOff.refusal = QStringLiteral("Stop the recording before installing the update.");
    m_updater.setState(putOff);
    showWindow();
    auto* banner = m_content->findChild<UpdateBanner*>();
    ASSERT_NE(banner, nullptr);
    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return banner->isVisible() && banner->maximumHeight() == QWIDGETSIZE_MAX && banner->height() > 10; }));
    EXPECT_EQ(banner->statusLabel()->text(),
        QStringLiteral("Update downloaded. Stop the recording before installing the update."));
    EXPECT_EQ(banner->visibleButtons(), QStringList { QStringLiteral("Install and Relaunch") });
    // The check above leaves exactly one visible button, so whichever one this loop finds is the
    // install button.
    QAbstractButton* install = nullptr;
    for (QAbstractButton* button : banner->findChildren<QAbstractButton*>()) {
        if (!button->isHidden())
            install = button;
    }
    ASSERT_NE(install, nullptr);
    EXPECT_FALSE(install->isEnabled());
    const QString saved
        = QDir(QStringLiteral(ORVANE_TEST_SCREENSHOTS)).filePath(QStringLiteral("update-banner-put-off.png"));
    // QImage::save() does not create folders, so the target folder has to exist first.
    QDir().mkpath(QFileInfo(saved).path());
    grab(m_window.get()).save(saved);

    // The recording ended: offered again.
    m_updater.setState(UpdateState::readyToInstall(putOff.archivePath));
    EXPECT_TRUE(install->isEnabled());
    EXPECT_EQ(banner->statusLabel()->text(), QStringLiteral("Update downloaded. Ready to install."));
}

} // namespace
