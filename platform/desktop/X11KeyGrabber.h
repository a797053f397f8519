#pragma once

#include <QByteArray>
#include <QKeySequence>
#include <QObject>
#include <QString>

class QSocketNotifier;
struct _XDisplay;

// One global key combination grabbed on the X server's root window, through an Xlib connection of its own.
// The combination is grabbed with every mix of Caps Lock and the NumLock modifier, so either lock left on does
// not stop it; the server's auto-repeat is made detectable, so a held key gives one press and one release. The
// release is matched on the keycode alone: users often let go of the modifiers first.
//
// Thread rule: lives on a thread of its own (GlobalShortcut makes it there); its slots are called by queued
// calls and its signals are delivered queued to their receivers. The connection is opened and closed on that
// thread.
class X11KeyGrabber : public QObject
{
    Q_OBJECT
public:
    explicit X11KeyGrabber(QByteArray displayName);
    ~X11KeyGrabber() override;

    /// Replaces the grab by `sequence` (its first chord); an empty sequence only releases the grab.
    /// Answers with grabFinished: an empty status when the combination is held, else why not.
    Q_INVOKABLE void grab(const QKeySequence& sequence);

signals:
    void grabFinished(const QKeySequence& sequence, const QString& status);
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
