/*
 * Checks that two views of the same updater state, the window's banner and the settings section,
 * show the right texts and buttons and pass clicks on. A fake updater stands between: setState()
 * pushes a state to the view, and clicks come back as entries in its list of calls. Both tables
 * run through the kinds of state and compare exact texts and button order. The banner eases in and
 * its bar eases to its value, so those tests wait for the end result, while the section is read
 * right after the change.
 */
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>

#include <gtest/gtest.h>

#include "Wait.h"
#include "common/AppUpdaterFake.h"
#include "common/Screenshot.h"
#include "settings/SoftwareUpdateSection.h"
#include "shell/UpdateBanner.h"

namespace
{

// Needed only to build an offered state; the tests never compare it.
const QUrl kUrl(QStringLiteral("https://127.0.0.1/a.tar.xz"));

// Downloaded, and an install asked for while a recording runs.
UpdateState putOff()
{
    // The refusal is a separate field, not the second argument of readyToInstall(): with a refusal
    // the install button stays but is disabled, while the second argument replaces it with "Show
    // in Folder".
    UpdateState state = UpdateState::readyToInstall(QStringLiteral("/a"));
    state.refusal = QStringLiteral("Stop the recording before installing the update.");
    return state;
}

struct BannerCase
{
    // Becomes part of both the test's name and the screenshot's file name, so it has to be unique
    // in the table and made of letters, digits or underscores.
    const char* name;
    UpdateState state;
    bool shown;
    const char* status; ///< empty: no status text
    // Compared as a list, so the order counts as well as the texts.
    QStringList buttons;
    int progress = -1; ///< the bar's value of 1000; -1: no bar
    bool restarting = false;
};

class UpdateBannerStateTest : public testing::TestWithParam<BannerCase>
{ };

TEST_P(UpdateBannerStateTest, ShowsTheStatesTextsAndButtons)
{
    const BannerCase& c = GetParam();
    // Declared before the window, so it outlives the banner that refers to it; the window deletes
    // the banner as its child.
    AppUpdaterFake updater;
    QWidget window;
    auto* banner = new UpdateBanner(updater, &window);
    window.show();
    // Set after the window is shown, so the banner has to react to a change and not just to the
    // state it was built with.
    updater.setState(c.state);
    EXPECT_TRUE(testsupport::waitUntil([&] { return banner->isHidden() == !c.shown; }));
    EXPECT_EQ(updater.shouldShowBanner(), c.shown);
    // A hidden banner has no texts or buttons worth checking.
    if (!c.shown)
        return;
    EXPECT_EQ(
        banner->statusLabel()->isHidden() ? QString() : banner->statusLabel()->text(), QString::fromUtf8(c.status));
    // Plain text shows versions and reasons letter by letter; otherwise a string with tags in it
    // could be drawn as markup.
    EXPECT_EQ(banner->statusLabel()->textFormat(), Qt::PlainText);
    EXPECT_EQ(banner->visibleButtons(), c.buttons);
    // Only the install button depends on the refusal, so the other buttons are not checked for
    // being enabled.
    for (const QPushButton* button : banner->findChildren<QPushButton*>()) {
        if (button->text() == QStringLiteral("Install and Relaunch"))
            EXPECT_EQ(button->isEnabled(), c.state.refusal.isEmpty());
    }
    // A progress of 0 still means a visible bar, which is why absence is written as -1.
    EXPECT_EQ(!banner->progressBar()->isHidden(), c.progress >= 0);
    if (c.progress >= 0) {
        EXPECT_EQ(banner->progressBar()->width(), UpdateBanner::kProgressWidth);
        // The bar eases to its value over 0.2 s.
        EXPECT_TRUE(testsupport::waitUntil([&] { return banner->progressBar()->value() == c.progress; }));
    }
    EXPECT_EQ(!banner->restartingLabel()->isHidden(), c.restarting);
    if (c.restarting)
        EXPECT_EQ(banner->restartingLabel()->text(),
            c.state.message.isEmpty() ? QStringLiteral("Restarting...") : c.state.message);
    // Eased in, the banner takes its full height again.
    EXPECT_TRUE(testsupport::waitUntil([&] { return banner->maximumHeight() == QWIDGETSIZE_MAX; }));
    // Done only after the height limit is lifted, since a banner still easing in would be cut
    // short in the picture.
    banner->resize(720, banner->sizeHint().height());
    testsupport::keepScreenshot(*banner, QStringLiteral("update-banner-%1.png").arg(QString::fromUtf8(c.name)));
}

INSTANTIATE_TEST_SUITE_P(Cases, UpdateBannerStateTest,
    testing::Values(BannerCase { "Idle", UpdateState::idle(), false, "", {} },
        BannerCase { "Checking", UpdateState::checking(), false, "", {} },
        BannerCase { "UpToDate", UpdateState::upToDate(), false, "", {} },
        BannerCase { "Failed", UpdateState::failed(QStringLiteral("x")), false, "", {} },
        BannerCase { "Available", UpdateState::available(QStringLiteral("1.4.0"), QStringLiteral("<b>n</b>"), kUrl),
            true, "Version 1.4.0 is available", { QStringLiteral("Update Now"), QStringLiteral("Dismiss") } },
        BannerCase { "DownloadingHalf", UpdateState::downloading(0.5), true, "Downloading update... 50%",
            { QStringLiteral("Cancel") }, 500 },
        BannerCase { "DownloadingAlmost", UpdateState::downloading(0.999), true, "Downloading update... 99%",
            { QStringLiteral("Cancel") }, 999 },
        BannerCase { "DownloadingStart", UpdateState::downloading(0.0), true, "Downloading update... 0%",
            { QStringLiteral("Cancel") }, 0 },
        BannerCase { "ReadyToInstall", UpdateState::readyToInstall(QStringLiteral("/a")), true,
            "Update downloaded. Ready to install.", { QStringLiteral("Install and Relaunch") } },
        BannerCase { "InstallPutOff", putOff(), true,
            "Update downloaded. Stop the recording before installing the update.",
            { QStringLiteral("Install and Relaunch") } },
        BannerCase { "DownloadOnly", UpdateState::readyToInstall(QStringLiteral("/a"), QStringLiteral("Not here.")),
            true, "Not here.", { QStringLiteral("Dismiss"), QStringLiteral("Show in Folder") } },
        BannerCase { "Installing", UpdateState::installing(), true, "", {}, -1, true },
        BannerCase { "InstallWaiting", UpdateState::installing(QStringLiteral("Waiting for the refinement...")), true,
            "", { QStringLiteral("Cancel") }, -1, true }),
    [](const testing::TestParamInfo<BannerCase>& info) { return std::string(info.param.name); });

// Walks one updater through offer, download, ready and waiting install, clicking in each state.
// The banner is never shown, as click() needs a button to be enabled but not visible. A loop that
// finds no matching button does nothing by itself; the missing entry then shows up in the final
// comparison.
TEST(UpdateBannerTest, ButtonsCallTheUpdater)
{
    AppUpdaterFake updater;
    UpdateBanner banner(updater);
    updater.setState(UpdateState::available(QStringLiteral("1.4.0"), {}, kUrl));
    // The tool button is the one that dismisses. The fake has to keep the offer afterwards,
    // because "Update Now" is pressed in the same state.
    banner.findChild<QToolButton*>()->click();
    for (QPushButton* button : banner.findChildren<QPushButton*>()) {
        if (button->text() == QStringLiteral("Update Now"))
            button->click();
    }
    updater.setState(UpdateState::downloading(0.2));
    for (QPushButton* button : banner.findChildren<QPushButton*>()) {
        if (button->text() == QStringLiteral("Cancel"))
            button->click();
    }
    updater.setState(UpdateState::readyToInstall(QStringLiteral("/a")));
    for (QPushButton* button : banner.findChildren<QPushButton*>()) {
        if (button->text() == QStringLiteral("Install and Relaunch"))
            button->click();
    }
    // Here the same "Cancel" text must lead to another call than during the download:
    // cancelInstall, not cancel.
    updater.setState(UpdateState::installing(QStringLiteral("Waiting for the refinement...")));
    for (QPushButton* button : banner.findChildren<QPushButton*>()) {
        if (button->text() == QStringLiteral("Cancel"))
            button->click();
    }
    // The exact list also rules out a click that is reported twice or under the wrong state.
    EXPECT_EQ(updater.calls,
        QStringList({ QStringLiteral("dismiss"), QStringLiteral("download"), QStringLiteral("cancel"),
            QStringLiteral("install"), QStringLiteral("cancelInstall") }));
}

TEST(UpdateBannerTest, UsesTheBannerColours)
{
    AppUpdaterFake updater;
    UpdateBanner banner(updater);
    EXPECT_EQ(banner.palette().color(QPalette::Window), QColor(166, 227, 161));
    EXPECT_EQ(banner.palette().color(QPalette::WindowText), QColor(30, 56, 28));
    // Without this flag a child widget does not paint its palette's window colour, and the green
    // would not be seen.
    EXPECT_TRUE(banner.autoFillBackground());
}

// The Software Update section of the settings' General page.

struct SectionCase
{
    const char* name;
    UpdateState state;
    // Every visible status text in order, notes included; an empty list means that none is shown.
    QStringList status;
    QStringList buttons;
};

class SoftwareUpdateSectionStateTest : public testing::TestWithParam<SectionCase>
{ };

// Nothing is waited for: the section must have its new texts and buttons by the time setState()
// returns.
TEST_P(SoftwareUpdateSectionStateTest, ShowsTheStatesLineAndButtons)
{
    AppUpdaterFake updater;
    SoftwareUpdateSection section(updater);
    updater.setState(GetParam().state);
    EXPECT_EQ(section.statusTexts(), GetParam().status);
    EXPECT_EQ(section.buttonTexts(), GetParam().buttons);
    // The lookup yields null when no such button is on show, so states without an install button
    // skip the check.
    if (QPushButton* install = section.button(QStringLiteral("Install and Relaunch")))
        EXPECT_EQ(install->isEnabled(), GetParam().state.refusal.isEmpty());
    section.resize(520, section.sizeHint().height());
    testsupport::keepScreenshot(
        section, QStringLiteral("software-update-%1.png").arg(QString::fromUtf8(GetParam().name)));
}

// Defined ahead of the table, which uses it for the idle, up-to-date and failed states, the ones
// from which a new check can start.
const QString kCheck = QStringLiteral("Check for Updates");

// Notes are hidden when empty or when they begin with "**Full Changelog**"; one blank in front is
// enough to show them, and they then keep that blank. While a download runs, the cut-off
// percentage comes before the label, so 0.999 reads "99%". As in the banner, a refusal follows a
// fixed first sentence while a reason replaces the whole text. Checking, and installing without a
// message, leave no button at all. The failure text holds tags on purpose and must come through
// unchanged.
INSTANTIATE_TEST_SUITE_P(Cases, SoftwareUpdateSectionStateTest,
    testing::Values(SectionCase { "Idle", UpdateState::idle(), {}, { kCheck } },
        SectionCase { "Checking", UpdateState::checking(), { QStringLiteral("Checking for updates...") }, {} },
        SectionCase { "AvailableWithNotes",
            UpdateState::available(QStringLiteral("1.4.0"), QStringLiteral("Fixes"), kUrl),
            { QStringLiteral("Version 1.4.0 is available"), QStringLiteral("Fixes") },
            { QStringLiteral("Later"), QStringLiteral("Download Update") } },
        SectionCase { "NotesStartingWithBlankShown",
            UpdateState::available(QStringLiteral("1.4.0"), QStringLiteral(" **Full Changelog** x"), kUrl),
            { QStringLiteral("Version 1.4.0 is available"), QStringLiteral(" **Full Changelog** x") },
            { QStringLiteral("Later"), QStringLiteral("Download Update") } },
        SectionCase { "ChangelogOnlyNotesHidden",
            UpdateState::available(QStringLiteral("1.4.0"), QStringLiteral("**Full Changelog** x"), kUrl),
            { QStringLiteral("Version 1.4.0 is available") },
            { QStringLiteral("Later"), QStringLiteral("Download Update") } },
        SectionCase { "EmptyNotesHidden", UpdateState::available(QStringLiteral("1.4.0"), QString(), kUrl),
            { QStringLiteral("Version 1.4.0 is available") },
            { QStringLiteral("Later"), QStringLiteral("Download Update") } },
        SectionCase { "DownloadingAlmost", UpdateState::downloading(0.999),
            { QStringLiteral("99%"), QStringLiteral("Downloading update...") }, { QStringLiteral("Cancel") } },
        SectionCase { "DownloadingHalf", UpdateState::downloading(0.5),
            { QStringLiteral("50%"), QStringLiteral("Downloading update...") }, { QStringLiteral("Cancel") } },
        SectionCase { "ReadyToInstall", UpdateState::readyToInstall(QStringLiteral("/a")),
            { QStringLiteral("Download complete. Ready to install.") }, { QStringLiteral("Install and Relaunch") } },
        SectionCase { "InstallPutOff", putOff(),
            { QStringLiteral("Download complete. Stop the recording before installing the update.") },
            { QStringLiteral("Install and Relaunch") } },
        SectionCase { "DownloadOnly", UpdateState::readyToInstall(QStringLiteral("/a"), QStringLiteral("Not here.")),
            { QStringLiteral("Not here.") }, { QStringLiteral("Later"), QStringLiteral("Show in Folder") } },
        SectionCase { "Installing", UpdateState::installing(), { QStringLiteral("Installing update...") }, {} },
        SectionCase { "InstallWaiting", UpdateState::installing(QStringLiteral("Waiting.")),
            { QStringLiteral("Waiting.") }, { QStringLiteral("Cancel") } },
        SectionCase { "UpToDate", UpdateState::upToDate(), { QStringLiteral("You're up to date.") }, { kCheck } },
        SectionCase { "Failed", UpdateState::failed(QStringLiteral("Download failed: <b>x</b>")),
            { QStringLiteral("Download failed: <b>x</b>") }, { kCheck } }),
    [](const testing::TestParamInfo<SectionCase>& info) { return std::string(info.param.name); });

TEST(SoftwareUpdateSectionTest, DevelopmentBuildIsMarkedInOrange)
{
    // The version handed to the fake is what decides whether the section counts as a development
    // build.
    AppUpdaterFake development(AppUpdater::kDevelopmentVersion);
    SoftwareUpdateSection section(development);
    EXPECT_EQ(section.versionLabel()->text(), QStringLiteral("Current version: 0.0.0"));
    ASSERT_NE(section.devBuildLabel(), nullptr);
    EXPECT_EQ(section.devBuildLabel()->text(), QStringLiteral("(dev build)"));
    EXPECT_EQ(section.devBuildLabel()->palette().color(QPalette::WindowText), SoftwareUpdateSection::kOrange);

    AppUpdaterFake release(QStringLiteral("1.2.0"));
    SoftwareUpdateSection releaseSection(release);
    EXPECT_EQ(releaseSection.versionLabel()->text(), QStringLiteral("Current version: 1.2.0"));
    // For a release the label is not created at all, rather than being hidden, so callers have to
    // test for null.
    EXPECT_EQ(releaseSection.devBuildLabel(), nullptr);
    // One line at the page's width, never broken after the colon.
    releaseSection.resize(440, releaseSection.heightForWidth(440));
    releaseSection.show();
    EXPECT_FALSE(releaseSection.versionLabel()->wordWrap());
    // A height under two line spacings means a single line, whatever font the system picks.
    EXPECT_LT(releaseSection.versionLabel()->height(), 2 * releaseSection.versionLabel()->fontMetrics().lineSpacing());
}

TEST(SoftwareUpdateSectionTest, NotesArePlainTextOfAtMostFourLines)
{
    AppUpdaterFake updater;
    SoftwareUpdateSection section(updater);
    // Six lines, the first one with tags, so that both the plain format and the height limit have
    // something to act on.
    updater.setState(UpdateState::available(QStringLiteral("1.4.0"), QStringLiteral("<b>a</b>\nb\nc\nd\ne\nf"), kUrl));
    ASSERT_NE(section.notesLabel(), nullptr);
    EXPECT_EQ(section.notesLabel()->textFormat(), Qt::PlainText);
    // The limit is set on the label's height and follows its font; the text itself is not
    // shortened.
    EXPECT_EQ(section.notesLabel()->maximumHeight(),
        section.notesLabel()->fontMetrics().lineSpacing() * SoftwareUpdateSection::kMaxNoteLines);
}

// Clicks through the states as the banner's test does, but finds each button by its text. The
// first click relies on the fake starting in a state that offers a check.
TEST(SoftwareUpdateSectionTest, ButtonsCallTheUpdater)
{
    AppUpdaterFake updater;
    SoftwareUpdateSection section(updater);
    section.button(kCheck)->click();
    updater.setState(UpdateState::available(QStringLiteral("1.4.0"), {}, kUrl));
    // Recorded only; the offer must still stand for the next line to find its button.
    section.button(QStringLiteral("Later"))->click();
    section.button(QStringLiteral("Download Update"))->click();
    updater.setState(UpdateState::downloading(0.1));
    section.button(QStringLiteral("Cancel"))->click();
    updater.setState(UpdateState::readyToInstall(QStringLiteral("/a")));
    section.button(QStringLiteral("Install and Relaunch"))->click();
    EXPECT_EQ(updater.calls,
        QStringList({ QStringLiteral("check"), QStringLiteral("dismiss"), QStringLiteral("download"),
            QStringLiteral("cancel"), QStringLiteral("install") }));
}

} // namespace
