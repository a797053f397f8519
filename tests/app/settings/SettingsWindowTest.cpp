/*
 * Runs the settings window and its General page over a real DataFolder, with AppUpdaterFake
 * standing in for the updater. The window receives a factory per page, so a test can follow when
 * pages are built and destroyed, and it reads the tab buttons' background alpha to learn which tab
 * is marked. The General tests put a temporary root into QSettings before the stores are
 * constructed, then choose another folder and compare the page, the saved setting and both stores,
 * which have to agree.
 */
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gmock/gmock.h>

#include "ManualClock.h"
#include "TestEnvironment.h"
#include "base/DataFolder.h"
#include "base/SettingsKeys.h"
#include "common/AppTestSupport.h"
#include "common/AppUpdaterFake.h"
#include "meetings/MeetingStore.h"
#include "notes/DocumentManager.h"
#include "settings/GeneralSettingsTab.h"
#include "settings/MiddleElidedLabel.h"
#include "settings/SettingsTabButton.h"
#include "settings/SettingsWindow.h"

namespace
{

// The window over the General page with the real data root and stores; the other pages are bare widgets that
// count how often they were built.
class SettingsWindowTest : public testing::Test
{
protected:
    // The general and ai factories capture the fixture and use its members each time they run, so
    // a window made from these pages has to go before the fixture does. A window local to the test
    // body does.
    SettingsWindow::Pages pages()
    {
        SettingsWindow::Pages pages;
        pages.general = [this](QWidget* parent) -> QWidget* {
            return new GeneralSettingsTab(GeneralSettingsTab::Services { updater, dataFolder }, parent);
        };
        pages.ai = [this](QWidget* parent) -> QWidget* {
            ++aiBuilt;
            return new QWidget(parent);
        };
        pages.voice = [](QWidget* parent) -> QWidget* { return new QWidget(parent); };
        return pages;
    }

    AppUpdaterFake updater;
    DataFolder dataFolder;
    int aiBuilt = 0;
};

// A tab counts as tinted as soon as its background is not fully transparent. The result follows
// the order of kAllSettingsTabs, and comparing it with a one-element list also fails when a second
// tab kept its tint.
QList<SettingsTab> tinted(const SettingsWindow& window)
{
    QList<SettingsTab> tabs;
    for (const SettingsTab tab : kAllSettingsTabs) {
        if (window.tabButton(tab)->backgroundColor().alpha() > 0)
            tabs << tab;
    }
    return tabs;
}

} // namespace

TEST(SettingsTabTest, RawValuesAreTheTitlesAndOnlyExactOnesMakeATab)
{
    EXPECT_EQ(rawValue(SettingsTab::general), u"General"_s);
    EXPECT_EQ(rawValue(SettingsTab::ai), u"AI"_s);
    EXPECT_EQ(rawValue(SettingsTab::voice), u"Voice"_s);
    EXPECT_EQ(settingsTabFromRawValue(u"AI"), SettingsTab::ai);
    // The lookup is case-sensitive: "AI" finds the tab, while "ai" and the empty string give no
    // value instead of falling back to a default tab.
    EXPECT_EQ(settingsTabFromRawValue(u"ai"), std::nullopt);
    EXPECT_EQ(settingsTabFromRawValue(u""), std::nullopt);
}

TEST_F(SettingsWindowTest, OpensOnGeneralWithOnlyGeneralTinted)
{
    SettingsWindow window(pages());
    window.bringForward();
    // The desktop adds " — Orvane".
    EXPECT_EQ(window.windowTitle(), u"Settings"_s);
    EXPECT_EQ(window.selectedTab(), SettingsTab::general);
    EXPECT_NE(qobject_cast<GeneralSettingsTab*>(window.currentPage()), nullptr);
    EXPECT_EQ(tinted(window), QList<SettingsTab> { SettingsTab::general });
    const QColor tint = window.tabButton(SettingsTab::general)->backgroundColor();
    // The tolerance admits alpha values of 29 to 33 out of 255, so rounding to whole steps does
    // not matter.
    EXPECT_NEAR(tint.alphaF(), 0.12, 0.01);
}

TEST_F(SettingsWindowTest, BringingForwardAgainKeepsTheTabAndClickingTheSelectedTabBuildsNothing)
{
    SettingsWindow window(pages());
    window.bringForward();
    window.tabButton(SettingsTab::ai)->click();
    QWidget* page = window.currentPage();
    window.bringForward();
    window.hide();
    window.bringForward();
    window.tabButton(SettingsTab::ai)->click();
    EXPECT_EQ(window.selectedTab(), SettingsTab::ai);
    EXPECT_EQ(window.currentPage(), page);
    // The pointer comparison alone is not enough, since a new page could be allocated at the
    // address of a deleted one. The counter shows that neither hiding the window nor clicking the
    // selected tab ran the factory again.
    EXPECT_EQ(aiBuilt, 1);
    EXPECT_EQ(tinted(window), QList<SettingsTab> { SettingsTab::ai });
}

TEST_F(SettingsWindowTest, ComingBackToATabBuildsANewPageAndTheSizeStaysFixed)
{
    SettingsWindow window(pages());
    window.bringForward();
    EXPECT_EQ(window.size(), SettingsWindow::kContentSize);
    window.selectTab(SettingsTab::ai);
    // A QPointer turns null when the page is destroyed, where a plain pointer would be left
    // dangling once the tab is changed.
    QPointer<QWidget> first = window.currentPage();
    EXPECT_EQ(window.size(), SettingsWindow::kContentSize);
    window.selectTab(SettingsTab::voice);
    EXPECT_EQ(window.size(), SettingsWindow::kContentSize);
    window.selectTab(SettingsTab::ai);
    EXPECT_TRUE(first.isNull());
    // One build for each visit to the tab: the first before Voice, the second after it.
    EXPECT_EQ(aiBuilt, 2);
    EXPECT_EQ(window.size(), SettingsWindow::kContentSize);
}

TEST_F(SettingsWindowTest, GeneralShowsTheDataFolderAsItIsWhenBuilt)
{
    SettingsWindow window(pages());
    // The window has not been brought forward here, so the first page must already exist once the
    // constructor returns.
    auto* general = qobject_cast<GeneralSettingsTab*>(window.currentPage());
    ASSERT_NE(general, nullptr);
    EXPECT_EQ(general->orvaneFolder(), dataFolder.root());

    QTemporaryDir other;
    window.selectTab(SettingsTab::ai);
    // The root moves while the AI page is up. The General page built afterwards has to take the
    // new path from dataFolder.
    dataFolder.setRoot(other.path());
    window.selectTab(SettingsTab::general);
    // The earlier pointer belongs to the page that was left, so it has to be fetched again before
    // use.
    general = qobject_cast<GeneralSettingsTab*>(window.currentPage());
    ASSERT_NE(general, nullptr);
    EXPECT_EQ(general->orvaneFolder(), other.path());
    EXPECT_EQ(general->pathLabel()->fullText(), other.path());
}

namespace
{

// The General page over the real data root, notes tree and meeting store.
class GeneralSettingsTabTest : public testing::Test
{
protected:
    // Declaration order matters in this fixture: members are initialised from top to bottom, so
    // the folder exists before its path is saved, and the path is saved before dataFolder is
    // constructed. Destruction runs the other way, so the page and the stores are gone before the
    // temporary folder is removed.
    QTemporaryDir start;
    // The data root is the temporary folder before any store reads it.
    const bool rooted = [this] {
        QSettings().setValue(SettingsKeys::kDataFolder.name(), start.path());
        return true;
    }();
    ManualClock clock;
    AppUpdaterFake updater;
    DataFolder dataFolder;
    DocumentManager documents { dataFolder };
    MeetingStore meetings { clock, dataFolder };
    // The page is handed neither store. A folder chosen on it reaches documents and meetings
    // through the dataFolder they were constructed with.
    GeneralSettingsTab tab { GeneralSettingsTab::Services { updater, dataFolder } };
};

} // namespace

TEST_F(GeneralSettingsTabTest, AFolderWhoseNotesIsAFileIsRefusedAndNothingChanges)
{
    QTemporaryDir chosen;
    // A plain file takes the place where the notes directory has to be. That makes the folder
    // unfit whatever rights the user running the test has, which read-only permissions would not
    // do for root.
    QFile notes(chosen.filePath(u"Notes"_s));
    ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
    notes.close();

    tab.useChosenFolder(chosen.path());

    // The page is not shown in this test, so isVisible() would be false in any case. isVisibleTo()
    // tells whether the label would appear if the page did.
    EXPECT_TRUE(tab.folderError()->isVisibleTo(&tab));
    EXPECT_THAT(tab.folderError()->text().toStdString(), testing::StartsWith("Cannot use this folder: "));
    // A refusal must leave no half-made move: the page, the saved setting and both stores still
    // point to the starting folder.
    EXPECT_EQ(tab.orvaneFolder(), start.path());
    EXPECT_EQ(QSettings().value(SettingsKeys::kDataFolder.name()).toString(), start.path());
    EXPECT_EQ(documents.rootFolder(), QDir(start.path()).filePath(u"Notes"_s));
    EXPECT_EQ(meetings.rootFolder(), QDir(start.path()).filePath(u"Meetings"_s));
}

TEST_F(GeneralSettingsTabTest, AFolderHoldingMeetingsAndNotesReRootsBothStores)
{
    QTemporaryDir chosen;
    QDir(chosen.path()).mkpath(u"Notes"_s);
    QDir(chosen.path()).mkpath(u"Meetings"_s);
    // The spy is connected before the move, and the count below allows exactly one signal for it,
    // so listeners do not reload twice.
    QSignalSpy notesMoved(&documents, &DocumentManager::rootFolderChanged);

    tab.useChosenFolder(chosen.path());

    EXPECT_FALSE(tab.folderError()->isVisibleTo(&tab));
    EXPECT_EQ(tab.orvaneFolder(), chosen.path());
    EXPECT_EQ(tab.pathLabel()->fullText(), chosen.path());
    EXPECT_EQ(QSettings().value(SettingsKeys::kDataFolder.name()).toString(), chosen.path());
    EXPECT_EQ(documents.rootFolder(), QDir(chosen.path()).filePath(u"Notes"_s));
    EXPECT_EQ(meetings.rootFolder(), QDir(chosen.path()).filePath(u"Meetings"_s));
    EXPECT_EQ(notesMoved.count(), 1);
    // The probe files are gone again.
    EXPECT_TRUE(QDir(chosen.filePath(u"Notes"_s)).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
}

TEST_F(GeneralSettingsTabTest, ACancelledDialogChangesNothing)
{
    tab.chooseFolder();
    // chooseFolder() returns while the dialog is still open, which lets the test inspect it and
    // then reject it.
    QFileDialog* dialog = tab.folderDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), u"Choose Orvane Folder"_s);
    EXPECT_EQ(QDir(dialog->directory()).absolutePath(), start.path());
    dialog->reject();
    EXPECT_EQ(tab.orvaneFolder(), start.path());
    EXPECT_EQ(QSettings().value(SettingsKeys::kDataFolder.name()).toString(), start.path());
    EXPECT_FALSE(tab.folderError()->isVisibleTo(&tab));
}

TEST_F(GeneralSettingsTabTest, ALongPathIsElidedInTheMiddle)
{
    // One path component of 200 characters stays under the usual limit of 255 bytes for a file
    // name, yet is far too long for a page 500 wide.
    const QString longPath = start.path() + u"/"_s + QString(200, u'a') + u"/end"_s;
    ASSERT_TRUE(QDir().mkpath(longPath));
    tab.resize(500, 400);
    // The page is shown at a fixed size before the folder is chosen, so that the label has a real
    // width to elide to.
    tab.show();
    tab.useChosenFolder(longPath);
    const QString shown = tab.pathLabel()->text();
    EXPECT_LT(shown.size(), longPath.size());
    // U+2026 is the ellipsis character. With the start and the "/end" checked below, it can only
    // stand between them, so the cut is in the middle.
    EXPECT_TRUE(shown.contains(QChar(0x2026)));
    EXPECT_TRUE(shown.endsWith(u"/end"_s));
    EXPECT_TRUE(shown.startsWith(longPath.left(4)));
}

TEST_F(GeneralSettingsTabTest, TheShortcutRowHoldsTheInjectedRecorder)
{
    // Without a recorder factory the row holds no line edit, so the one found further down must
    // come from the factory.
    EXPECT_EQ(tab.shortcutRow()->findChildren<QLineEdit*>().size(), 0);
    GeneralSettingsTab withRecorder(GeneralSettingsTab::Services {
        updater, dataFolder, [](QWidget* parent) -> QWidget* { return new QLineEdit(u"recorder"_s, parent); } });
    EXPECT_EQ(withRecorder.shortcutRow()->findChildren<QLineEdit*>().size(), 1);
}
