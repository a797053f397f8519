#include "shell/AppDelegate.h"

#include <QApplication>
#include <QEvent>

AppDelegate::AppDelegate(QWidget* mainWindow, QObject* parent)
    : QObject(parent)
    , m_mainWindow(mainWindow)
{
    qApp->installEventFilter(this);
}

bool AppDelegate::qualifies(const QWidget* window)
{
    if (!window || !window->isWindow())
        return false;
    // A window the window manager never sees is no window the user works in: the tray icon of an XEmbed tray is
    // such a top-level window of ours (and it becomes active when clicked).
    if (window->windowFlags().testFlag(Qt::BypassWindowManagerHint))
        return false;
    switch (window->windowType()) {
    case Qt::Dialog:
    case Qt::Sheet:
    case Qt::Drawer:
    case Qt::Popup:
    case Qt::Tool:
    case Qt::ToolTip:
    case Qt::SplashScreen:
        return false;
    default:
        return true;
    }
}

bool AppDelegate::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::WindowActivate && watched->isWidgetType())
        windowActivated(static_cast<QWidget*>(watched));
    return false;
}

void AppDelegate::windowActivated(QWidget* window)
{
    if (qualifies(window))
        m_mainWindow = window;
}

void AppDelegate::activate(QWidget* window)
{
    unminimize(window);
    window->show();
    window->raise();
    window->activateWindow();
}

void AppDelegate::reopen()
{
    QWidget* firstVisible = nullptr;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->isVisible() && qualifies(window)) {
            firstVisible = window;
            break;
        }
    }
    if (firstVisible) {
        QWidget* target = m_mainWindow && m_mainWindow->isVisible() ? m_mainWindow.data() : firstVisible;
        unminimize(target);
        target->raise();
        target->activateWindow();
        return;
    }
    if (m_mainWindow)
        activate(m_mainWindow);
}

void AppDelegate::unminimize(QWidget* window)
{
    // A minimised window counts as visible, and raising it leaves it minimised; a maximised one stays maximised.
    if (window->isMinimized())
        window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
}
