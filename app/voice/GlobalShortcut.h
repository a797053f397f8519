#pragma once

#include <QKeySequence>
#include <QObject>
#include <QString>
#include <QThread>

class X11KeyGrabber;

// A named key combination that works anywhere on the desktop: keyDown when it goes down, keyUp when its key is
// let go, once each however long it is held. The user's combination is kept in QSettings under
// "shortcut_<name>" as portable QKeySequence text (the default when there is none); reload() grabs it again after
// the setting changed (ShortcutRecorder calls it). On X11 the grab is an X11KeyGrabber on a thread of its own.
// Wayland lets no application listen for a global key: there nothing is grabbed and status() says so.
//
// Thread rule: GUI thread only; the handlers are delivered on it.
class GlobalShortcut : public QObject
{
    Q_OBJECT
public:
    GlobalShortcut(const QString& name, const QKeySequence& defaultSequence, QObject* parent = nullptr);
    ~GlobalShortcut() override;

    static QString settingsKey(const QString& name);
    /// The live shortcut of that name, if one exists.
    static GlobalShortcut* find(const QString& name);
    /// True when the session is a Wayland one (XDG_SESSION_TYPE or WAYLAND_DISPLAY).
    static bool isWaylandSession();

    QString name() const { return m_name; }
    QKeySequence defaultSequence() const { return m_default; }
    /// The combination in the settings, or the default.
    QKeySequence sequence() const;
    /// The combination held now; empty until the grab has answered, or when it failed.
    QKeySequence grabbedSequence() const { return m_grabbed; }
    /// Why the combination is not held; empty while it is (or while the grab has not answered yet).
    QString status() const { return m_status; }

    /// Grabs the combination in the settings again, releasing the one held before.
    void reload();

signals:
    void keyDown();
    void keyUp();
    /// After every grab's answer.
    void grabFinished();
    void statusChanged(const QString& status);

private:
    void onGrabFinished(const QKeySequence& sequence, const QString& status);
    void setStatus(const QString& status);

    QString m_name;
    QKeySequence m_default;
    QKeySequence m_grabbed;
    QString m_status;
    QThread m_thread;
    X11KeyGrabber* m_grabber = nullptr;
};
