#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QUndoStack>

#include "shell/MainWindow.h"
#include "shell/OrvaneApp.h"
#include "state/AppNotifications.h"
#include "state/AppState.h"
#include "widgets/PlainText.h"

// The main menu and the tray's menu. Every item is always enabled but Undo and Redo, which carry the name of the
// step they would take ("Undo Reassign Segment") and are enabled only when there is one. Main-menu shortcuts work in
// every window of the program, except "Close Chat" (Escape), which belongs to the main window so that dialogs and
// fields keep their own Escape. The tray menu shows its shortcuts without binding them: Ctrl+Shift+R is "Toggle
// Recording"'s.

namespace
{
void call(const std::function<void()>& hook)
{
    if (hook)
        hook();
}
} // namespace

QAction* OrvaneApp::addAction(QMenu* menu, const QString& text, const QKeySequence& shortcut, std::function<void()> run,
    Qt::ShortcutContext context)
{
    QAction* action = menu->addAction(text);
    action->setShortcut(shortcut);
    action->setShortcutContext(context);
    connect(action, &QAction::triggered, this, [run = std::move(run)] { run(); });
    return action;
}

QWidget* OrvaneApp::focusedFieldWith(const char* method)
{
    QWidget* focus = QApplication::focusWidget();
    if (focus && focus->metaObject()->indexOfMethod(QByteArray(QByteArray(method) + "()").constData()) >= 0)
        return focus;
    return nullptr;
}

void OrvaneApp::refreshUndoActions(QAction* undo, QAction* redo)
{
    // A focused text field undoes its own typing, which has no name to show; else the screen's stack decides.
    const auto refreshOne = [](QAction* action, const QString& verb, bool field, bool can, const QString& step) {
        action->setEnabled(field || can);
        // The step's name may hold an "&" of its own ("Enroll & Reassign").
        action->setText(field || !can || step.isEmpty() ? verb : verb + u' ' + PlainText::literalAmpersands(step));
    };
    refreshOne(undo, tr("Undo"), focusedFieldWith("undo"), m_undoGroup.canUndo(), m_undoGroup.undoText());
    refreshOne(redo, tr("Redo"), focusedFieldWith("redo"), m_undoGroup.canRedo(), m_undoGroup.redoText());
}

void OrvaneApp::buildMenuBar()
{
    QMenuBar* bar = m_mainWindow->menuBar();
    const auto post = [](const QString& name) { return [name] { postAppNotification(name); }; };

    QMenu* file = bar->addMenu(tr("File"));
    addAction(file, tr("New Document"), QKeySequence(Qt::CTRL | Qt::Key_N), [this] { newDocument(); });
    addAction(file, tr("Save"), QKeySequence(Qt::CTRL | Qt::Key_S), [this] { m_appState.saveCurrentDocument(); });
    file->addSeparator();
    addAction(file, tr("Settings..."), QKeySequence(Qt::CTRL | Qt::Key_Comma), [this] { call(m_hooks.openSettings); });
    file->addSeparator();
    addAction(file, tr("Quit Orvane"), QKeySequence(Qt::CTRL | Qt::Key_Q), [this] { quit(); });

    QMenu* edit = bar->addMenu(tr("Edit"));
    QAction* undo = addAction(edit, tr("Undo"), QKeySequence(Qt::CTRL | Qt::Key_Z), [this] { editFocused("undo"); });
    QAction* redo
        = addAction(edit, tr("Redo"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), [this] { editFocused("redo"); });
    const auto refresh = [this, undo, redo] { refreshUndoActions(undo, redo); };
    connect(&m_undoGroup, &QUndoGroup::canUndoChanged, this, refresh);
    connect(&m_undoGroup, &QUndoGroup::canRedoChanged, this, refresh);
    connect(&m_undoGroup, &QUndoGroup::undoTextChanged, this, refresh);
    connect(&m_undoGroup, &QUndoGroup::redoTextChanged, this, refresh);
    connect(&m_undoGroup, &QUndoGroup::activeStackChanged, this, refresh);
    connect(qApp, &QApplication::focusChanged, this, refresh);
    connect(edit, &QMenu::aboutToShow, this, refresh);
    refresh();
    edit->addSeparator();
    addAction(edit, tr("Cut"), QKeySequence(Qt::CTRL | Qt::Key_X), [this] { editFocused("cut"); });
    addAction(edit, tr("Copy"), QKeySequence(Qt::CTRL | Qt::Key_C), [this] { editFocused("copy"); });
    addAction(edit, tr("Paste"), QKeySequence(Qt::CTRL | Qt::Key_V), [this] { editFocused("paste"); });
    addAction(edit, tr("Select All"), QKeySequence(Qt::CTRL | Qt::Key_A), [this] { editFocused("selectAll"); });
    edit->addSeparator();
    addAction(edit, tr("Find"), QKeySequence(Qt::CTRL | Qt::Key_F), post(AppNotifications::activateSearch));
    addAction(edit, tr("Find in All Documents"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F),
        post(AppNotifications::activateGlobalSearch));

    QMenu* meeting = bar->addMenu(tr("Meeting"));
    addAction(meeting, tr("Toggle Recording"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_R),
        post(AppNotifications::toggleRecording));
    meeting->addSeparator();
    addAction(meeting, tr("Speaker Profiles..."), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_P),
        post(AppNotifications::openSpeakerProfiles));

    QMenu* chat = bar->addMenu(tr("AI Chat"));
    addAction(
        chat, tr("Toggle Chat Panel"), QKeySequence(Qt::CTRL | Qt::Key_K), post(AppNotifications::toggleChatPanel));
    addAction(chat, tr("New Chat Session"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_K),
        post(AppNotifications::newChatSession));
    chat->addSeparator();
    addAction(chat, tr("Close Chat"), QKeySequence(Qt::Key_Escape), post(AppNotifications::closeChatPanel),
        Qt::WindowShortcut);

    QMenu* help = bar->addMenu(tr("Help"));
    // Ctrl+Alt+L locks the screen on GNOME and Xfce: the nearest free combination.
    addAction(help, tr("Debug Logs"), QKeySequence(Qt::CTRL | Qt::ALT | Qt::SHIFT | Qt::Key_L),
        [this] { call(m_hooks.openDebugLogs); });
    help->addSeparator();
    addAction(help, tr("About Orvane"), QKeySequence(), [this] { showAbout(); });
    addAction(help, tr("Check for Updates..."), QKeySequence(), [this] {
        call(m_hooks.checkForUpdates);
        call(m_hooks.openSettings);
    });
}

void OrvaneApp::buildTrayMenu()
{
    m_trayMenu = std::make_unique<QMenu>();
    // The text after the tab is shown as the item's shortcut; nothing binds it.
    const auto item = [this](const QString& text, const QKeySequence& shown, std::function<void()> run) {
        QAction* action
            = m_trayMenu->addAction(shown.isEmpty() ? text : text + u'\t' + shown.toString(QKeySequence::NativeText));
        connect(action, &QAction::triggered, this, [run = std::move(run)] { run(); });
    };
    item(tr("Start Meeting"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_R), [this] { startMeetingFromMenu(); });
    m_trayMenu->addSeparator();
    item(tr("Show Orvane"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_D), [this] {
        setMenuPresented(false);
        bringMainWindowForward();
    });
    item(tr("Settings..."), QKeySequence(Qt::CTRL | Qt::Key_Comma), [this] { call(m_hooks.openSettings); });
    m_trayMenu->addSeparator();
    item(tr("Quit Orvane"), QKeySequence(Qt::CTRL | Qt::Key_Q), [this] { quit(); });
    connect(m_trayMenu.get(), &QMenu::aboutToShow, this, [this] { setMenuPresented(true); });
    connect(m_trayMenu.get(), &QMenu::aboutToHide, this, [this] { setMenuPresented(false); });
}
