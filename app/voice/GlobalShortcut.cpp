/*
 * Holds a named key combination through an X11KeyGrabber that lives on a thread of its own. The
 * constructor registers the object by name, then either sets a status saying why nothing can be
 * grabbed or starts the thread and calls reload(). reload() posts the grab to that thread, which
 * posts the answer back to onGrabFinished(), where the held sequence and the status are set. A
 * null m_grabber means that the thread was not started.
 */
#include "voice/GlobalShortcut.h"

#include <QHash>
#include <QSettings>

#include "X11KeyGrabber.h"
#include "base/Logging.h"
#include "base/SettingsKeys.h"

namespace
{

QHash<QString, GlobalShortcut*>& liveShortcuts()
{
    static QHash<QString, GlobalShortcut*> shortcuts;
    return shortcuts;
}

const QString kWaylandStatus = QStringLiteral(
    "Push-to-talk needs an X11 session: Wayland does not let applications listen for a global shortcut.");

} // namespace

GlobalShortcut::GlobalShortcut(const QString& name, const QKeySequence& defaultSequence, QObject* parent)
    : QObject(parent)
    , m_name(name)
    , m_default(defaultSequence)
{
    // A later shortcut of the same name replaces this entry, and find() then returns the later
    // one.
    liveShortcuts().insert(m_name, this);
    if (isWaylandSession()) {
        qCWarning(lcVoiceCommand).noquote() << kWaylandStatus;
        m_status = kWaylandStatus;
        return;
    }
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        m_status = QStringLiteral("Push-to-talk needs an X11 display.");
        qCWarning(lcVoiceCommand).noquote() << m_status;
        return;
    }
    m_thread.setObjectName(QStringLiteral("GlobalShortcut"));
    m_grabber = new X11KeyGrabber(qgetenv("DISPLAY"));
    m_grabber->moveToThread(&m_thread);
    // The grabber belongs to another thread, so signals it emits there are queued and delivered on
    // this object's thread.
    connect(m_grabber, &X11KeyGrabber::pressed, this, &GlobalShortcut::keyDown);
    connect(m_grabber, &X11KeyGrabber::released, this, &GlobalShortcut::keyUp);
    m_thread.start();
    reload();
}

GlobalShortcut::~GlobalShortcut()
{
    // The entry is removed only while it still points here; a newer shortcut of the same name
    // keeps its own.
    if (liveShortcuts().value(m_name) == this)
        liveShortcuts().remove(m_name);
    if (m_grabber) {
        // Deleted on its own thread, before it ends: the X connection closes where it was opened.
        QMetaObject::invokeMethod(
            m_grabber, [grabber = m_grabber] { delete grabber; }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }
}

QString GlobalShortcut::settingsKey(const QString& name)
{
    return QLatin1StringView(SettingsKeys::kShortcutPrefix) + name;
}

GlobalShortcut* GlobalShortcut::find(const QString& name)
{
    return liveShortcuts().value(name);
}

bool GlobalShortcut::isWaylandSession()
{
    // Either variable is enough: with WAYLAND_DISPLAY set, a session type of x11 still counts as
    // Wayland.
    return qEnvironmentVariable("XDG_SESSION_TYPE").compare(QStringLiteral("wayland"), Qt::CaseInsensitive) == 0
        || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

QKeySequence GlobalShortcut::sequence() const
{
    const QSettings settings;
    const QString key = settingsKey(m_name);
    // Only a missing key gives the default. A stored empty text is read as an empty sequence, so
    // no combination is wanted then.
    if (!settings.contains(key))
        return m_default;
    return QKeySequence::fromString(settings.value(key).toString(), QKeySequence::PortableText);
}

void GlobalShortcut::reload()
{
    // With no grabber the signal comes at once, before reload() returns, and the status set by the
    // constructor stays.
    if (!m_grabber) {
        emit grabFinished();
        return;
    }
    // The grab holds the sequence's first chord; the answer comes back queued to this object, after any release the
    // grab's change reported.
    const QKeySequence wanted = sequence();
    // An empty sequence has no element 0 to read, so Key_unknown is sent in its place.
    const QKeyCombination chord = wanted.isEmpty() ? QKeyCombination(Qt::Key_unknown) : wanted[0];
    const QString name = QKeySequence(chord).toString(QKeySequence::NativeText);
    // The job carries copies, so it does not touch this object's fields from the other thread. The
    // destructor's blocking call queues behind it, which keeps `this` alive until the job has run.
    QMetaObject::invokeMethod(m_grabber, [this, grabber = m_grabber, wanted, chord, name] {
        const QString status = grabber->grab(chord.key(), chord.keyboardModifiers(), name);
        QMetaObject::invokeMethod(this, [this, wanted, status] { onGrabFinished(wanted, status); });
    });
}

void GlobalShortcut::onGrabFinished(const QKeySequence& sequence, const QString& status)
{
    // The sequence travels with its own request, so a setting changed meanwhile is not reported as
    // held. Both fields are set before grabFinished(), and its listeners read the new state.
    m_grabbed = status.isEmpty() ? sequence : QKeySequence();
    setStatus(status);
    emit grabFinished();
}

void GlobalShortcut::setStatus(const QString& status)
{
    if (status == m_status)
        return;
    m_status = status;
    emit statusChanged(m_status);
}
