#include "shell/OrvaneApp.h"

#include <QApplication>
#include <QIcon>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QSessionManager>
#include <QSystemTrayIcon>
#include <QTimer>

#include "base/Logging.h"
#include "notes/DocumentManager.h"
#include "shell/AppDelegate.h"
#include "shell/ContentView.h"
#include "shell/MainWindow.h"
#include "shell/RecordingSession.h"
#include "state/AppNotifications.h"
#include "state/AppState.h"
#include "widgets/PlainText.h"

OrvaneApp::OrvaneApp(
    AppState& appState, DocumentManager& documents, QList<LaunchStep> launchSteps, Hooks hooks, QObject* parent)
    : QObject(parent)
    , m_appState(appState)
    , m_documents(documents)
    , m_launchSteps(std::move(launchSteps))
    , m_hooks(std::move(hooks))
    , m_mainWindow(std::make_unique<MainWindow>())
    , m_delegate(std::make_unique<AppDelegate>(m_mainWindow.get()))
{
    // The icons are compiled into this static library, whose resources are registered by hand.
    Q_INIT_RESOURCE(icons);
    // The tray keeps the program reachable with every window closed.
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/app.orvane.Orvane.svg")));
    connect(m_mainWindow.get(), &MainWindow::contentShown, this, &OrvaneApp::runLaunchSequence);
    connect(qApp, &QGuiApplication::commitDataRequest, this, &OrvaneApp::commitData);
    connect(&m_appState.noteFile(), &NoteFileSession::removedWithUnsavedText, this, &OrvaneApp::askAboutRemovedNote);
    buildMenuBar();
    buildTrayMenu();
    setUpTray();
}

OrvaneApp::~OrvaneApp()
{
    // The tray and its menu go before the window, the window before the delegate that watches it.
    m_trayIcon.reset();
    m_trayMenu.reset();
    m_mainWindow.reset();
    m_delegate.reset();
}

QMenuBar& OrvaneApp::menuBar() const
{
    return *m_mainWindow->menuBar();
}

void OrvaneApp::setMenuPresented(bool presented)
{
    if (!presented && m_trayMenu->isVisible())
        m_trayMenu->hide(); // aboutToHide sets the flag
    if (m_isMenuPresented == presented)
        return;
    m_isMenuPresented = presented;
    emit menuPresentedChanged(presented);
}

void OrvaneApp::setUpTray()
{
    m_trayIcon = std::make_unique<QSystemTrayIcon>(QIcon(QStringLiteral(":/icons/orvane-tray-symbolic.svg")));
    m_trayIcon->setToolTip(QStringLiteral("Orvane"));
    m_trayIcon->setContextMenu(m_trayMenu.get());
    connect(m_trayIcon.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger)
            reopen();
    });
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        qCWarning(lcApp,
            "No system tray on this desktop: Orvane shows no tray icon. Launch Orvane again to bring its "
            "window back.");
    m_trayIcon->show();
}

void OrvaneApp::showMainWindow()
{
    AppDelegate::activate(m_mainWindow.get());
}

void OrvaneApp::reopen()
{
    if (m_finishingWork) {
        // Launched again while a quit waited for the meeting's work: the quit is called off.
        qCInfo(lcApp, "Launched again while finishing the meeting's work: staying open");
        m_finishingWork = false;
        m_quitting = false;
        m_trayIcon->show();
    }
    m_delegate->reopen();
}

void OrvaneApp::meetingWorkChanged()
{
    if (!m_finishingWork || (m_meetingWork && m_meetingWork()))
        return;
    qCInfo(lcApp, "The meeting's work has ended: quitting");
    m_finishingWork = false;
    // From the start: a recording started meanwhile is saved first too.
    m_quitting = false;
    quit();
}

void OrvaneApp::runLaunchSequence()
{
    // No once-only guard: each service decides whether a second call does anything.
    for (const LaunchStep& step : m_launchSteps)
        step.run();
}

void OrvaneApp::bringMainWindowForward()
{
    if (QWidget* window = m_delegate->mainWindow()) {
        AppDelegate::activate(window);
        return;
    }
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (AppDelegate::qualifies(window) && window != m_trayMenu.get()) {
            AppDelegate::activate(window);
            return;
        }
    }
}

void OrvaneApp::startMeetingFromMenu()
{
    setMenuPresented(false);
    bringMainWindowForward();
    // Each choice schedules its own run; none is cancelled.
    QTimer::singleShot(m_startMeetingDelay, this, [this] {
        m_appState.saveCurrentDocument();
        m_appState.setLastSearchQuery(std::nullopt);
        m_appState.setActiveScreen(AppState::DetailScreen::meetingRecorder());
        postAppNotification(AppNotifications::toggleRecording);
    });
}

void OrvaneApp::newDocument()
{
    // A note made while the onboarding covers the window would be made out of sight.
    if (const ContentView* content = m_mainWindow->contentView();
        content && !content->acceptsContentCommands(QStringLiteral("New Document")))
        return;
    const auto created = m_documents.createNewDocument(QStringLiteral("Untitled"));
    if (created)
        m_appState.openDocument(*created);
}

void OrvaneApp::quit()
{
    if (m_quitting)
        return;
    m_quitting = true;
    if (m_recording && m_recording->hasMeetingToSave()) {
        qCInfo(lcApp, "Stopping the recording before quitting");
        m_recording->stopAndSave([this] { finishQuit(); });
        return;
    }
    finishQuit();
}

void OrvaneApp::finishQuit()
{
    m_appState.saveCurrentDocument();
    if (m_appState.noteFile().hasUnsavedText()) {
        askBeforeQuittingWithUnsavedText();
        return;
    }
    if (m_meetingWork && m_meetingWork()) {
        // A refinement cut off here would lose its result: the program leaves once it is written.
        qCInfo(lcApp, "Finishing the meeting's work before quitting");
        m_finishingWork = true;
        for (QWidget* window : QApplication::topLevelWidgets())
            window->hide();
        m_trayIcon->hide();
        return;
    }
    // exit(), not quit(): quit() first asks every window to close, and the main window only hides when closed.
    QCoreApplication::exit(0);
}

void OrvaneApp::askBeforeQuittingWithUnsavedText()
{
    NoteFileSession& note = m_appState.noteFile();
    QMessageBox* box = PlainText::messageBox(m_mainWindow.get(), QMessageBox::Warning, tr("Save failed"),
        tr("\u201c%1\u201d could not be saved.").arg(note.displayName()),
        tr("If you quit now, the changes since its last save are lost."));
    QPushButton* quitAnyway = box->addButton(tr("Quit Anyway"), QMessageBox::DestructiveRole);
    box->setDefaultButton(box->addButton(tr("Cancel"), QMessageBox::RejectRole));
    box->setAttribute(Qt::WA_DeleteOnClose);
    connect(box, &QMessageBox::finished, this, [this, box, quitAnyway] {
        if (box->clickedButton() == quitAnyway) {
            qCWarning(lcApp, "Quitting with a note that could not be saved");
            QCoreApplication::exit(0);
            return;
        }
        m_quitting = false;
    });
    bringMainWindowForward();
    box->open();
}

void OrvaneApp::askAboutRemovedNote()
{
    NoteFileSession& note = m_appState.noteFile();
    QMessageBox* box = PlainText::messageBox(m_mainWindow.get(), QMessageBox::Warning, tr("Note Deleted"),
        tr("\u201c%1\u201d was deleted outside Orvane.").arg(note.displayName()),
        tr("It had changes that are in no file. Save them as a new note, or discard them."));
    QPushButton* keep = box->addButton(tr("Save as New Note"), QMessageBox::AcceptRole);
    box->addButton(tr("Discard"), QMessageBox::DestructiveRole);
    box->setDefaultButton(keep);
    box->setEscapeButton(keep); // Escape must not drop the text
    box->setAttribute(Qt::WA_DeleteOnClose);
    connect(box, &QMessageBox::finished, this, [this, box, keep] {
        NoteFileSession& note = m_appState.noteFile();
        if (box->clickedButton() != keep)
            note.close();
        else if (auto saved = note.saveAsNewNote(m_documents.rootFolder()); saved)
            m_documents.refresh();
    });
    box->open();
}

void OrvaneApp::showSettingsWindow()
{
    if (m_hooks.openSettings)
        m_hooks.openSettings();
}

void OrvaneApp::showAbout()
{
    auto* box = new QMessageBox(QMessageBox::NoIcon, tr("About Orvane"),
        QStringLiteral("Orvane ") + QCoreApplication::applicationVersion(), QMessageBox::Ok, m_mainWindow.get());
    box->setTextFormat(Qt::PlainText);
    box->setIconPixmap(QApplication::windowIcon().pixmap(64, 64));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

void OrvaneApp::commitData(QSessionManager&)
{
    // The session ends: the same orderly quit, which saves a running recording's meeting before the loop ends.
    quit();
}

void OrvaneApp::editFocused(const char* method)
{
    // The text commands act on the focused field; Undo and Redo fall back to the undo stacks of the screens.
    if (QWidget* focus = focusedFieldWith(method)) {
        QMetaObject::invokeMethod(focus, method);
        return;
    }
    if (qstrcmp(method, "undo") == 0)
        m_undoGroup.undo();
    else if (qstrcmp(method, "redo") == 0)
        m_undoGroup.redo();
}
