#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QTest>
#include <QUndoStack>

#include <gtest/gtest.h>

#include "ShellFixture.h"
#include "Wait.h"
#include "common/WindowOnX.h"
#include "shell/AppDelegate.h"
#include "shell/MainWindow.h"

namespace
{

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

// A step of a screen's undo stack that only carries its name.
class NamedStep : public QUndoCommand
{
public:
    explicit NamedStep(const QString& name)
        : QUndoCommand(name)
    { }
    void undo() override { }
    void redo() override { }
};

// The main window's menu bar on the private X server, opened with the real pointer.
class EditMenuOnX : public ShellFixture
{
protected:
    void SetUp() override
    {
        ORVANE_REQUIRE_X_SERVER();
        ORVANE_REQUIRE(!QStandardPaths::findExecutable(u"xdotool"_s).isEmpty(), "xdotool (scripts/setup installs it)");
        ShellFixture::SetUp();
    }

    QMenu* editMenu() const
    {
        for (QAction* action : m_app->menuBar().actions()) {
            if (action->text() == u"Edit"_s)
                return action->menu();
        }
        return nullptr;
    }

    static void xdotool(const QStringList& arguments)
    {
        QProcess process;
        process.start(u"xdotool"_s, arguments);
        ASSERT_TRUE(process.waitForFinished(10000));
        ASSERT_EQ(process.exitCode(), 0);
    }

    // Clicks the menu bar's "Edit" and waits for its menu.
    void openEditMenu()
    {
        QMenuBar& bar = m_app->menuBar();
        const QPoint title = bar.mapToGlobal(bar.actionGeometry(editMenu()->menuAction()).center());
        // No --sync: it would wait for ever when the pointer is there already.
        xdotool({ u"mousemove"_s, QString::number(title.x()), QString::number(title.y()), u"click"_s, u"1"_s });
        ASSERT_TRUE(testsupport::waitUntil([&] { return editMenu()->isVisible(); }, 5s));
        testsupport::drainEvents();
    }
};

} // namespace

// The menu names the step Undo and Redo would take, its own "&" shown as typed, and offers neither when there is
// none; Ctrl+Z moves the names along.
TEST_F(EditMenuOnX, UndoAndRedoNameTheirStepAndAreOffWithoutOne)
{
    MainWindow& window = m_app->mainWindow();
    window.setGeometry(0, 0, 800, 500);
    AppDelegate::activate(&window);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_TRUE(testsupport::waitUntil([&] { return window.isActiveWindow(); }, 5s));
    QMenu* edit = editMenu();
    ASSERT_TRUE(edit);
    QAction* undo = edit->actions().at(0);
    QAction* redo = edit->actions().at(1);

    QUndoStack screen;
    m_app->undoGroup().addStack(&screen);
    m_app->undoGroup().setActiveStack(&screen);
    openEditMenu();
    EXPECT_EQ(undo->text(), u"Undo"_s);
    EXPECT_FALSE(undo->isEnabled());
    EXPECT_FALSE(redo->isEnabled());
    xdotool({ u"key"_s, u"Escape"_s });
    ASSERT_TRUE(testsupport::waitUntil([&] { return !edit->isVisible(); }, 5s));

    screen.push(new NamedStep(u"Reassign Segment"_s));
    screen.push(new NamedStep(u"Enroll & Reassign"_s));
    openEditMenu();
    EXPECT_EQ(undo->text(), u"Undo Enroll && Reassign"_s);
    EXPECT_TRUE(undo->isEnabled());
    EXPECT_EQ(redo->text(), u"Redo"_s);
    EXPECT_FALSE(redo->isEnabled());
    const QRect shown = edit->geometry();
    const QString saved = QDir(QStringLiteral(ORVANE_TEST_SCREENSHOTS)).filePath(u"edit-menu-undo.png"_s);
    QDir().mkpath(QFileInfo(saved).path());
    QGuiApplication::primaryScreen()
        ->grabWindow(0, 0, 0, std::max(shown.right() + 20, 400), shown.bottom() + 20)
        .save(saved);
    xdotool({ u"key"_s, u"Escape"_s });
    ASSERT_TRUE(testsupport::waitUntil([&] { return !edit->isVisible(); }, 5s));

    // Ctrl+Z from the keyboard, with no text field focused: the stack's step goes back.
    xdotool({ u"key"_s, u"ctrl+z"_s });
    ASSERT_TRUE(testsupport::waitUntil([&] { return screen.index() == 1; }, 5s));
    EXPECT_EQ(undo->text(), u"Undo Reassign Segment"_s);
    EXPECT_EQ(redo->text(), u"Redo Enroll && Reassign"_s);
    EXPECT_TRUE(redo->isEnabled());
    xdotool({ u"key"_s, u"ctrl+z"_s });
    ASSERT_TRUE(testsupport::waitUntil([&] { return screen.index() == 0; }, 5s));
    EXPECT_EQ(undo->text(), u"Undo"_s);
    EXPECT_FALSE(undo->isEnabled());
    // A disabled Undo takes no key: the stack stays where it is.
    xdotool({ u"key"_s, u"ctrl+z"_s });
    testsupport::drainEvents();
    EXPECT_EQ(screen.index(), 0);
    m_app->undoGroup().removeStack(&screen);
}
