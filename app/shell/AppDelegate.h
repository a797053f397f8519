#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

// Remembers the main window: the last top-level window that became active and is not a dialog, a popup (menus,
// the tray's menu included), a tool window, a tooltip or a window that bypasses the window manager (the icon of an
// XEmbed tray), and brings it back when the user reopens Orvane (a
// second launch, a click on the tray icon). It is seeded with the main window, because on an X server without a
// window manager no window may ever become active. A window that closes stays remembered; reopening shows it.
//
// Thread rule: GUI thread only.
class AppDelegate : public QObject
{
    Q_OBJECT

public:
    /// Watches window activation on the application object; `mainWindow` is remembered until another qualifies.
    explicit AppDelegate(QWidget* mainWindow, QObject* parent = nullptr);

    QWidget* mainWindow() const { return m_mainWindow; }

    /// Whether `window` may be remembered: a top-level window that is no dialog, popup, tool window or tooltip, and
    /// that the window manager manages.
    static bool qualifies(const QWidget* window);
    /// With a visible window: raises the remembered one when it is visible (else the first visible one), showing
    /// and hiding nothing but restoring it when minimised. With none: shows, raises and activates the remembered
    /// window.
    void reopen();
    /// Shows `window` (restored when minimised), raises and activates it.
    static void activate(QWidget* window);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void windowActivated(QWidget* window);
    static void unminimize(QWidget* window);

    QPointer<QWidget> m_mainWindow;
};
