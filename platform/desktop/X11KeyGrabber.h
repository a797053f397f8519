#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

class QSocketNotifier;
struct _XDisplay;

// One global key combination grabbed on the X server's root window, through an Xlib connection of its own.
// The combination is grabbed with every mix of Caps Lock and the NumLock modifier, so either lock left on does
// not stop it; the server's auto-repeat is made detectable, so a held key gives one press and one release. The
// release is matched on the keycode alone: users often let go of the modifiers first. The combination comes as Qt
// Core's key and modifier values, so this layer needs no Qt Gui; the caller turns its key sequence into them.
//
// Thread rule: lives on a thread of its own (the push-to-talk shortcut makes it there); grab() is called there by
// queued calls, and its signals are delivered queued to their receivers. The connection is opened and closed on
// that thread.
class X11KeyGrabber : public QObject
{
    Q_OBJECT
public:
    explicit X11KeyGrabber(QByteArray displayName);
    ~X11KeyGrabber() override;

    /// Replaces the grab by `key` with `modifiers` (Shift, Control, Alt, Meta; others are ignored); Qt::Key_unknown
    /// only releases the grab. `name` is the combination as the user reads it, for the status texts. Returns an
    /// empty status when the combination is held, else why not.
    QString grab(Qt::Key key, Qt::KeyboardModifiers modifiers, const QString& name);

signals:
    void pressed();
    void released();

private:
    bool open(QString& status);
    void ungrab();
    void readEvents();
    unsigned numLockMask() const;

    QByteArray m_displayName;
    _XDisplay* m_display = nullptr;
    QSocketNotifier* m_notifier = nullptr;
    int m_keycode = 0;
    unsigned m_modifiers = 0;
    unsigned m_numLock = 0;
    bool m_held = false;
};
