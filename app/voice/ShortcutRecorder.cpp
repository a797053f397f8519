/*
 * Lets the user record a shortcut and shows whether it could be grabbed. A typed chord goes from
 * the field to record(), which cuts it to one chord, writes the setting and has the live shortcut
 * reload it. The result comes back later through statusChanged() to showStatus(), which looks the
 * shortcut up by name again.
 */
#include "voice/ShortcutRecorder.h"

#include <QKeySequenceEdit>
#include <QLabel>
#include <QSettings>
#include <QVBoxLayout>

#include "voice/GlobalShortcut.h"

ShortcutRecorder::ShortcutRecorder(const QString& settingName, QWidget* parent)
    : QWidget(parent)
    , m_name(settingName)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    m_edit = new QKeySequenceEdit(this);
    m_edit->setObjectName(QStringLiteral("shortcutRecorderEdit"));
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("shortcutRecorderStatus"));
    m_status->setWordWrap(true);
    m_status->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(m_edit);
    layout->addWidget(m_status);

    // The shortcut has to exist before this control does for its status changes to be followed;
    // otherwise only the stored setting is shown.
    const GlobalShortcut* shortcut = GlobalShortcut::find(m_name);
    if (shortcut) {
        m_edit->setKeySequence(shortcut->sequence());
        connect(shortcut, &GlobalShortcut::statusChanged, this, &ShortcutRecorder::showStatus);
    } else {
        const QSettings settings;
        m_edit->setKeySequence(QKeySequence::fromString(
            settings.value(GlobalShortcut::settingsKey(m_name)).toString(), QKeySequence::PortableText));
    }
    // Qt 6.4's field takes up to four chords; a global shortcut is one, so the first ends the recording.
    connect(m_edit, &QKeySequenceEdit::keySequenceChanged, this, [this](const QKeySequence& sequence) {
        // Connected after the field was filled, so loading the stored sequence does not count as a
        // recording. A cleared field has count 0 and leaves the setting as it was.
        if (sequence.count() >= 1)
            record();
    });
    showStatus();
}

QString ShortcutRecorder::statusText() const
{
    return m_status->text();
}

void ShortcutRecorder::record()
{
    // Needs a non-empty sequence, which the caller's count check ensures. Ctrl+A, Ctrl+B is cut to
    // Ctrl+A.
    const QKeySequence first(m_edit->keySequence()[0]);
    if (m_edit->keySequence() != first) {
        // Without the blocker, setting the shortened sequence would signal a change and enter
        // record() again.
        const QSignalBlocker blocker(m_edit);
        m_edit->setKeySequence(first);
    }
    m_edit->clearFocus();
    QSettings settings;
    // Written before reload(), which reads the combination back from the settings.
    settings.setValue(GlobalShortcut::settingsKey(m_name), first.toString(QKeySequence::PortableText));
    settings.sync();
    if (GlobalShortcut* shortcut = GlobalShortcut::find(m_name))
        shortcut->reload();
    emit shortcutChanged(first);
}

void ShortcutRecorder::showStatus()
{
    const GlobalShortcut* shortcut = GlobalShortcut::find(m_name);
    const QString text = shortcut ? shortcut->status() : QString();
    m_status->setText(text);
    m_status->setVisible(!text.isEmpty());
}
