/*
 * Drives the application object through its menu bar, tray menu, windows and quit path, then
 * checks the state, the posted notifications and the files on disk. Tests find an action by its
 * title with the two lookup helpers, trigger it as a click would, and read what the fixture
 * recorded. Window activation and delayed posts need turns of the event loop, so those tests poll
 * with waitUntil before they check. The quit tests run the real event loop and put their steps in
 * zero-delay timers, which fire once exec() is running.
 */
#include "shell/OrvaneApp.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QSystemTrayIcon>
#include <QUndoStack>

#include <gtest/gtest.h>

#include "FileSizeLimit.h"
#include "ShellFixture.h"
#include "Wait.h"
#include "common/AppTestSupport.h"
#include "shell/AppDelegate.h"
#include "shell/MainWindow.h"
#include "shell/RecordingSession.h"

namespace
{

// One menu row: "-" for a separator, else "text | shortcut | context" (context "app" or "window"); a disabled item
// ends in " | off".
QStringList rows(const QMenu& menu)
{
    QStringList out;
    for (const QAction* action : menu.actions()) {
        if (action->isSeparator()) {
            out << QStringLiteral("-");
            continue;
        }
        // The shortcut column is written even when it is empty, so "About Orvane" gives "About
        // Orvane | " with a trailing space.
        QString row = action->text() + QStringLiteral(" | ") + action->shortcut().toString();
        // An action has a shortcut context even without a shortcut, so the context is written only
        // where it means something. Whatever is not ApplicationShortcut reads as "window".
        if (!action->shortcut().isEmpty())
            row += action->shortcutContext() == Qt::ApplicationShortcut ? QStringLiteral(" | app")
                                                                        : QStringLiteral(" | window");
        if (!action->isEnabled())
            row += QStringLiteral(" | off");
        out << row;
    }
    return out;
}

// Matches the whole text or the part before the first tab, so "Start Meeting" finds the tray item
// "Start Meeting\tCtrl+Shift+R". The first match wins and an unknown title gives null; the tests
// use the result at once, so titles here must follow the menus exactly.
QAction* actionNamed(const QMenu& menu, const QString& text)
{
    for (QAction* action : menu.actions()) {
        if (action->text() == text || action->text().section(u'\t', 0, 0) == text)
            return action;
    }
    return nullptr;
}

// Gives null both for an unknown title and for a title that has no menu behind it.
QMenu* menuNamed(const QMenuBar& bar, const QString& title)
{
    for (QAction* action : bar.actions()) {
        if (action->text() == title)
            return action->menu();
    }
    return nullptr;
}

using Shell = ShellFixture;

// Each table pins order, separators, shortcuts and enabled state together, so a change to a menu
// has to be repeated here. Undo and Redo are expected to be off in a freshly built application.
TEST_F(Shell, MenuBarTable)
{
    const QMenuBar& bar = m_app->menuBar();
    QStringList titles;
    for (const QAction* action : bar.actions())
        titles << action->text();
    EXPECT_EQ(titles, (QStringList { u"File"_s, u"Edit"_s, u"Meeting"_s, u"AI Chat"_s, u"Help"_s }));

    EXPECT_EQ(rows(*menuNamed(bar, u"File"_s)),
        (QStringList { u"New Document | Ctrl+N | app"_s, u"Save | Ctrl+S | app"_s, u"-"_s,
            u"Settings... | Ctrl+, | app"_s, u"-"_s, u"Quit Orvane | Ctrl+Q | app"_s }));
    EXPECT_EQ(rows(*menuNamed(bar, u"Edit"_s)),
        (QStringList { u"Undo | Ctrl+Z | app | off"_s, u"Redo | Ctrl+Shift+Z | app | off"_s, u"-"_s,
            u"Cut | Ctrl+X | app"_s, u"Copy | Ctrl+C | app"_s, u"Paste | Ctrl+V | app"_s,
            u"Select All | Ctrl+A | app"_s, u"-"_s, u"Find | Ctrl+F | app"_s,
            u"Find in All Documents | Ctrl+Shift+F | app"_s }));
    EXPECT_EQ(rows(*menuNamed(bar, u"Meeting"_s)),
        (QStringList {
            u"Toggle Recording | Ctrl+Shift+R | app"_s, u"-"_s, u"Speaker Profiles... | Ctrl+Shift+P | app"_s }));
    // Close Chat is bound to its window only, so Esc pressed in another active window, such as a
    // dialog, does not trigger it.
    EXPECT_EQ(rows(*menuNamed(bar, u"AI Chat"_s)),
        (QStringList { u"Toggle Chat Panel | Ctrl+K | app"_s, u"New Chat Session | Ctrl+Shift+K | app"_s, u"-"_s,
            u"Close Chat | Esc | window"_s }));
    EXPECT_EQ(rows(*menuNamed(bar, u"Help"_s)),
        (QStringList {
            u"Debug Logs | Ctrl+Alt+Shift+L | app"_s, u"-"_s, u"About Orvane | "_s, u"Check for Updates... | "_s }));
}

// The tray menu shows its shortcuts (after the tab) and binds none.
TEST_F(Shell, TrayMenuTable)
{
    // Ctrl+Shift+R, Ctrl+, and Ctrl+Q are already bound in the menu bar. Qt treats a sequence
    // bound twice as ambiguous and triggers neither action, so here the keys are plain text and
    // the shortcut column stays empty.
    EXPECT_EQ(rows(m_app->trayMenu()),
        (QStringList { u"Start Meeting\tCtrl+Shift+R | "_s, u"-"_s, u"Show Orvane\tCtrl+Shift+D | "_s,
            u"Settings...\tCtrl+, | "_s, u"-"_s, u"Quit Orvane\tCtrl+Q | "_s }));
    EXPECT_EQ(m_app->trayIcon().toolTip(), QStringLiteral("Orvane"));
    EXPECT_FALSE(m_app->trayIcon().icon().isNull());
    EXPECT_EQ(m_app->trayIcon().contextMenu(), &m_app->trayMenu());
}

TEST_F(Shell, EachPostingItemPostsItsName)
{
    const QMenuBar& bar = m_app->menuBar();
    const QList<std::pair<QString, QString>> items {
        { u"Edit"_s, u"Find"_s },
        { u"Edit"_s, u"Find in All Documents"_s },
        { u"Meeting"_s, u"Toggle Recording"_s },
        { u"Meeting"_s, u"Speaker Profiles..."_s },
        { u"AI Chat"_s, u"Toggle Chat Panel"_s },
        { u"AI Chat"_s, u"New Chat Session"_s },
        { u"AI Chat"_s, u"Close Chat"_s },
    };
    for (const auto& [menu, item] : items)
        actionNamed(*menuNamed(bar, menu), item)->trigger();
    // The whole list is compared, so an item that posts twice, posts something extra or posts out
    // of turn fails as well.
    EXPECT_EQ(m_posted,
        (QStringList { AppNotifications::activateSearch, AppNotifications::activateGlobalSearch,
            AppNotifications::toggleRecording, AppNotifications::openSpeakerProfiles, AppNotifications::toggleChatPanel,
            AppNotifications::newChatSession, AppNotifications::closeChatPanel }));
}

TEST_F(Shell, NewDocumentTwiceOpensTheSecond)
{
    QAction* newDocument = actionNamed(*menuNamed(m_app->menuBar(), u"File"_s), u"New Document"_s);
    newDocument->trigger();
    newDocument->trigger();

    const QDir notes(m_documents->rootFolder());
    // Sorted by name, "Untitled 1" comes first because a space sorts before the dot of
    // "Untitled.blocknote".
    EXPECT_EQ(
        notes.entryList(QDir::Files, QDir::Name), (QStringList { u"Untitled 1.blocknote"_s, u"Untitled.blocknote"_s }));
    EXPECT_EQ(m_state->currentFileURL(), notes.filePath(u"Untitled 1.blocknote"_s));
    EXPECT_EQ(m_state->activeScreen(), AppState::DetailScreen::editor());
}

TEST_F(Shell, StartMeetingSavesClearsTheQueryShowsTheRecorderAndToggles)
{
    // Short enough to keep the test quick, but not zero: the check right after the trigger must
    // still find nothing posted.
    m_app->setStartMeetingDelay(std::chrono::milliseconds(20));
    QAction* newDocument = actionNamed(*menuNamed(m_app->menuBar(), u"File"_s), u"New Document"_s);
    newDocument->trigger();
    // The edit is made on a copy and put back, and the unsaved flag is set by hand, so that
    // starting the meeting has something to save.
    BlockNoteFile edited = m_state->currentDocument().file();
    edited.title = QStringLiteral("edited");
    m_state->currentDocument().setFile(edited);
    m_state->currentDocument().setHasUnsavedChanges(true);
    m_state->setLastSearchQuery(QStringLiteral("query"));

    actionNamed(m_app->trayMenu(), u"Start Meeting"_s)->trigger();
    EXPECT_TRUE(m_posted.isEmpty()); // not before the delay
    ASSERT_TRUE(testsupport::waitUntil([&] { return m_posted.size() == 1; }));

    EXPECT_EQ(m_posted, QStringList { AppNotifications::toggleRecording });
    EXPECT_FALSE(m_state->currentDocument().hasUnsavedChanges());
    EXPECT_FALSE(m_state->lastSearchQuery());
    EXPECT_EQ(m_state->activeScreen(), AppState::DetailScreen::meetingRecorder());
    EXPECT_TRUE(m_app->mainWindow().isVisible());

    // Two starts within one delay both count: one post from before plus two makes three, so a
    // pending start is not replaced by the next.
    actionNamed(m_app->trayMenu(), u"Start Meeting"_s)->trigger();
    actionNamed(m_app->trayMenu(), u"Start Meeting"_s)->trigger();
    ASSERT_TRUE(testsupport::waitUntil([&] { return m_posted.size() == 3; }));
}

TEST_F(Shell, TheMenuFlagFollowsTheTrayMenu)
{
    QMenu& menu = m_app->trayMenu();
    // popup() returns while the menu is open, unlike exec(), so the flag can be read in between.
    // The flag works both ways: opening the menu sets it, and clearing it closes the menu.
    menu.popup(QPoint(10, 10));
    EXPECT_TRUE(m_app->isMenuPresented());
    m_app->setMenuPresented(false);
    EXPECT_FALSE(menu.isVisible());
    EXPECT_FALSE(m_app->isMenuPresented());
}

// Show, hide, show: the launch sequence runs each time, in order; with every window closed the program goes on.
TEST_F(Shell, LaunchSequenceRunsOnEveryShow)
{
    m_app->showMainWindow();
    m_app->mainWindow().close();
    EXPECT_FALSE(m_app->mainWindow().isVisible());
    m_app->showMainWindow();
    EXPECT_EQ(
        m_launched, (QStringList { u"monitoring"_s, u"models"_s, u"log"_s, u"monitoring"_s, u"models"_s, u"log"_s }));

    m_app->mainWindow().close();
    EXPECT_FALSE(QApplication::quitOnLastWindowClosed());
    QObject context;
    // The timer can fire only if the event loop still delivers events after the last window has
    // closed.
    bool ranOn = false;
    QTimer::singleShot(0, &context, [&] { ranOn = true; });
    EXPECT_TRUE(testsupport::waitUntil([&] { return ranOn; }));
    // Still two shows of three steps each: closing the window runs no launch step.
    EXPECT_EQ(m_launched.size(), 6);
}

// Debug Logs (a plain window) is the last qualifying window to become active; a dialog after it does not count.
TEST_F(Shell, ReopenBringsBackTheLastActiveWindow)
{
    // Before any window has become active, the delegate already answers with the main window.
    EXPECT_EQ(m_app->delegate().mainWindow(), &m_app->mainWindow());
    m_app->showMainWindow();
    ASSERT_TRUE(testsupport::waitUntil([&] { return QApplication::activeWindow() == &m_app->mainWindow(); }));
    QWidget debugLogs;
    debugLogs.setWindowTitle(QStringLiteral("Debug Logs"));
    AppDelegate::activate(&debugLogs);
    // Activation arrives through the event loop, so the test waits until the delegate has noticed
    // it; otherwise the dialog could be activated first and the order would be lost.
    ASSERT_TRUE(testsupport::waitUntil([&] { return m_app->delegate().mainWindow() == &debugLogs; }));
    QFileDialog dialog(&m_app->mainWindow());
    // A native dialog belongs to the platform and would not become Qt's active window, so the wait
    // below would run out.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    AppDelegate::activate(&dialog);
    ASSERT_TRUE(testsupport::waitUntil([&] { return QApplication::activeWindow() == &dialog; }));
    EXPECT_EQ(m_app->delegate().mainWindow(), &debugLogs);

    // All three windows must be hidden, because reopening does nothing while one is visible.
    dialog.hide();
    debugLogs.hide();
    m_app->mainWindow().hide();
    m_app->reopen();
    EXPECT_TRUE(debugLogs.isVisible());
    EXPECT_FALSE(m_app->mainWindow().isVisible());

    // With a window visible, reopening shows and hides nothing.
    m_app->reopen();
    EXPECT_TRUE(debugLogs.isVisible());
    EXPECT_FALSE(m_app->mainWindow().isVisible());
    EXPECT_FALSE(dialog.isVisible());
}

// The text commands act on the focused field; without one, Undo and Redo act on the screens' undo stacks.
TEST_F(Shell, EditCommandsReachTheFocusedFieldElseTheUndoGroup)
{
    QMenu* edit = menuNamed(m_app->menuBar(), u"Edit"_s);
    QUndoStack screen;
    // The stack must be both in the group and active, since a group passes undo and redo to its
    // active stack alone. A QUndoStack leaves its group when it is destroyed, so the local one
    // needs no removal.
    m_app->undoGroup().addStack(&screen);
    m_app->undoGroup().setActiveStack(&screen);
    int undone = 0;
    // Counts its undos in the test's own variable. The counter is held by reference and must
    // outlive the stack's use of the command.
    class Step : public QUndoCommand
    {
    public:
        explicit Step(int& undone)
            : m_undone(undone)
        { }
        void undo() override { ++m_undone; }

    private:
        int& m_undone;
    };
    // push() takes ownership of the command and calls redo() at once. The base class redo() only
    // runs child commands, and there are none, so the count is still 0 here.
    screen.push(new Step(undone));
    actionNamed(*edit, u"Undo"_s)->trigger();
    EXPECT_EQ(undone, 1);

    QLineEdit field(u"typed text"_s);
    AppDelegate::activate(&field);
    field.setFocus();
    ASSERT_TRUE(testsupport::waitUntil([&] { return QApplication::focusWidget() == &field; }));
    actionNamed(*edit, u"Select All"_s)->trigger();
    EXPECT_EQ(field.selectedText(), u"typed text"_s);
    actionNamed(*edit, u"Cut"_s)->trigger();
    EXPECT_TRUE(field.text().isEmpty());
    // The same menu item that reached the stack before now goes to the focused field and brings
    // the cut text back.
    actionNamed(*edit, u"Undo"_s)->trigger();
    EXPECT_EQ(field.text(), u"typed text"_s);
    EXPECT_EQ(undone, 1);
}

TEST_F(Shell, AboutShowsTheVersionWithoutBlocking)
{
    QCoreApplication::setApplicationVersion(u"0.1.0"_s);
    // The trigger returns while the box is still open, which lets the next lines inspect it. The
    // box is found as a child of the main window, so it has to keep that parent.
    actionNamed(*menuNamed(m_app->menuBar(), u"Help"_s), u"About Orvane"_s)->trigger();
    auto* box = m_app->mainWindow().findChild<QMessageBox*>();
    ASSERT_TRUE(box);
    EXPECT_TRUE(box->isVisible());
    EXPECT_EQ(box->text(), u"Orvane 0.1.0"_s);
    box->close();
}

// A recording in progress is stopped and its meeting saved before the event loop ends; the open note is saved.
class FakeRecording : public RecordingSession
{
public:
    // The test clears the flag before it reports the save, as a finished meeting leaves nothing
    // more to save.
    bool hasMeetingToSave() const override { return recording; }
    // Keeps the callback instead of calling it, so the test decides when the meeting counts as
    // saved. A second call would replace the first callback, which is why the calls are counted.
    void stopAndSave(std::function<void()> saved) override
    {
        ++stops;
        pendingSave = std::move(saved);
    }
    bool recording = true;
    int stops = 0;
    std::function<void()> pendingSave;
};

TEST_F(Shell, QuitStopsTheRecordingAndWaitsForTheMeeting)
{
    FakeRecording recording;
    m_app->setRecordingSession(&recording);
    // The timers are tied to this object, so one still pending when the test returns is dropped
    // and cannot end a later test's loop.
    QObject context;
    bool savedBeforeTheEnd = false;
    // Quitting has to happen inside the running loop, because an exit requested before exec() has
    // no effect.
    QTimer::singleShot(0, &context, [&] {
        m_app->quit();
        m_app->quit(); // a second request while the first waits does nothing
        EXPECT_EQ(recording.stops, 1);
        // The meeting is saved a turn of the loop later; only then does the loop end.
        QTimer::singleShot(0, &context, [&] {
            recording.recording = false;
            savedBeforeTheEnd = true;
            recording.pendingSave();
        });
    });
    // If quitting never ends the loop, this makes exec() return 2, so the test fails instead of
    // hanging.
    QTimer::singleShot(std::chrono::seconds(10), &context, [] { QCoreApplication::exit(2); }); // a broken quit
    // The test's own event loop stands for the program's.
    EXPECT_EQ(QCoreApplication::exec(), 0);
    EXPECT_TRUE(savedBeforeTheEnd);
    EXPECT_EQ(recording.stops, 1);
}

// A note that cannot be written is not lost by quitting: a "Save failed" alert asks; Cancel keeps the program
// running, and a later quit that can write the note saves it and ends.
TEST_F(Shell, QuitWithTextThatCannotBeSavedAsksFirst)
{
    actionNamed(*menuNamed(m_app->menuBar(), u"File"_s), u"New Document"_s)->trigger();
    // Noted before the edit, so the same file can be read back after the program has ended.
    const QString path = *m_state->currentFileURL();
    BlockNoteFile edited = m_state->currentDocument().file();
    // Makes the note far larger than the limit of 64 set below, so writing it has to fail.
    edited.title = QString(300, u'q');
    m_state->currentDocument().setFile(edited);
    m_state->currentDocument().setHasUnsavedChanges(true);
    QObject context;
    QTimer::singleShot(0, &context, [&] {
        {
            // The limit holds only inside this block: the first quit must fail to save, while the
            // later one must be able to write.
            const testsupport::FileSizeLimit full(64);
            // A failed ASSERT leaves only this lambda, not the test; the loop then runs until the
            // ten-second timer ends it.
            ASSERT_TRUE(full.active());
            m_app->quit();
        }
        auto* asked = m_app->mainWindow().findChild<QMessageBox*>();
        ASSERT_TRUE(asked);
        EXPECT_EQ(asked->windowTitle(), u"Save failed"_s);
        // The alert names the note "Untitled" although its edited title is by now 300 letters
        // long.
        EXPECT_EQ(asked->text(), u"\u201cUntitled\u201d could not be saved."_s);
        QStringList buttons;
        QAbstractButton* cancel = nullptr;
        // QMessageBox orders its buttons by platform, so Cancel is looked up by its text and not
        // by its position.
        for (QAbstractButton* button : asked->buttons()) {
            buttons << button->text();
            if (button->text() == u"Cancel"_s)
                cancel = button;
        }
        EXPECT_EQ(buttons.size(), 2);
        EXPECT_TRUE(buttons.contains(u"Quit Anyway"_s));
        ASSERT_TRUE(cancel);
        cancel->click();
        // The second quit waits for the next turn, so that the click on Cancel is fully handled
        // first.
        QTimer::singleShot(0, &context, [&] { m_app->quit(); });
    });
    QTimer::singleShot(std::chrono::seconds(10), &context, [] { QCoreApplication::exit(2); });
    EXPECT_EQ(QCoreApplication::exec(), 0);
    // Read from disk, not from the state, to show that the second quit really wrote the edit.
    auto saved = BlockNoteDocument::read(path);
    ASSERT_TRUE(saved);
    EXPECT_EQ((*saved)->file().title, QString(300, u'q'));
}

} // namespace
