#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUndoGroup>

class AppDelegate;
class AppState;
class DocumentManager;
class MainWindow;
class QAction;
class QMenu;
class QMenuBar;
class QSessionManager;
class QSystemTrayIcon;
class RecordingSession;

// The application: its scenes (the main window, made once; the tray icon and its menu), the main menu's commands,
// the application delegate, and the launch sequence that runs each time the main window is shown by the program.
// The program keeps running with every window closed; it ends only through quit(), which first stops a running
// recording and waits until its meeting is saved, and saves the open note; when the note's text cannot be written
// it asks first. A note whose file vanishes under unsaved text asks where the text goes.
//
// Thread rule: GUI thread only.
class OrvaneApp : public QObject
{
    Q_OBJECT

public:
    /// One step of the launch sequence; each hands its long work to tasks of its own and returns at once.
    struct LaunchStep
    {
        QString name;
        std::function<void()> run;
    };

    /// The windows and services that later parts of the program add; each may stay empty.
    struct Hooks
    {
        std::function<void()> openSettings;
        std::function<void()> openDebugLogs;
        std::function<void()> checkForUpdates;
    };

    static constexpr std::chrono::milliseconds kStartMeetingDelay { 300 };

    /// Every reference outlives the application.
    OrvaneApp(AppState& appState, DocumentManager& documents, QList<LaunchStep> launchSteps, Hooks hooks = {},
        QObject* parent = nullptr);
    ~OrvaneApp() override;

    MainWindow& mainWindow() const { return *m_mainWindow; }
    AppDelegate& delegate() const { return *m_delegate; }
    QMenuBar& menuBar() const;
    QSystemTrayIcon& trayIcon() const { return *m_trayIcon; }
    QMenu& trayMenu() const { return *m_trayMenu; }
    QUndoGroup& undoGroup() { return m_undoGroup; }

    /// Whether the tray's menu is open; false closes it.
    bool isMenuPresented() const { return m_isMenuPresented; }
    void setMenuPresented(bool presented);

    /// The recording controller, once there is one; it outlives the application.
    void setRecordingSession(RecordingSession* session) { m_recording = session; }
    /// Whether a stopped meeting's work (its save, refinement or compression) is under way. A quit meanwhile closes
    /// the windows and leaves the event loop once that work has ended, so that its result is kept; a launch meanwhile
    /// brings the window back and the quit is called off.
    void setMeetingWork(std::function<bool()> underWay) { m_meetingWork = std::move(underWay); }
    /// To be called whenever that work starts or ends.
    void meetingWorkChanged();
    /// Whether a quit waits, out of sight, for the meeting's work.
    bool isFinishingMeetingWork() const { return m_finishingWork; }
    /// How long "Start Meeting" waits after bringing the window forward (tests shorten it).
    void setStartMeetingDelay(std::chrono::milliseconds delay) { m_startMeetingDelay = delay; }

    /// Shows the main window, as at launch.
    void showMainWindow();
    /// A second launch or a click on the tray icon: back comes the remembered window.
    void reopen();
    /// "Show Orvane": the remembered main window, shown, raised and activated.
    void bringMainWindowForward();
    /// The tray's "Start Meeting": window forward, then after the delay: save, clear the search, the recorder
    /// screen, and the toggle.
    void startMeetingFromMenu();
    /// "New Document": a new note "Untitled" at the notes root, opened; nothing while the onboarding covers the
    /// window.
    void newDocument();
    /// "Quit Orvane", SIGINT, SIGTERM and the end of the session: stops a recording (also one starting) and waits
    /// until its meeting is saved (also when Stop came first and the save is under way), saves the open note, waits
    /// out of sight for the meeting's work (see setMeetingWork), then leaves the event loop. When the note's text
    /// cannot be written, a "Save failed" alert asks first (Quit Anyway or Cancel). A second request while one runs
    /// does nothing.
    void quit();
    /// Opens the settings window; nothing until there is one.
    void showSettingsWindow();
    /// "About Orvane": the program's name and version, in a box that does not block the event loop.
    void showAbout();

signals:
    void menuPresentedChanged(bool presented);

private:
    void buildMenuBar();
    void buildTrayMenu();
    void setUpTray();
    void runLaunchSequence();
    void editFocused(const char* method);
    /// The focused widget when it has a slot `method`() of its own (a text field's undo(), copy(), ...).
    static QWidget* focusedFieldWith(const char* method);
    /// Names the Edit menu's Undo and Redo after the step each would take, and enables them only when there is one.
    void refreshUndoActions(QAction* undo, QAction* redo);
    void commitData(QSessionManager& manager);
    QAction* addAction(QMenu* menu, const QString& text, const QKeySequence& shortcut, std::function<void()> run,
        Qt::ShortcutContext context = Qt::ApplicationShortcut);
    void finishQuit();
    void askBeforeQuittingWithUnsavedText();
    void askAboutRemovedNote();

    AppState& m_appState;
    DocumentManager& m_documents;
    QList<LaunchStep> m_launchSteps;
    Hooks m_hooks;
    QUndoGroup m_undoGroup;
    std::unique_ptr<MainWindow> m_mainWindow;
    std::unique_ptr<AppDelegate> m_delegate;
    std::unique_ptr<QMenu> m_trayMenu;
    std::unique_ptr<QSystemTrayIcon> m_trayIcon;
    RecordingSession* m_recording = nullptr;
    std::chrono::milliseconds m_startMeetingDelay = kStartMeetingDelay;
    bool m_isMenuPresented = false;
    bool m_quitting = false;
    std::function<bool()> m_meetingWork;
    bool m_finishingWork = false;
};
