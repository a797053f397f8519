#pragma once

#include <QString>
#include <QWidget>

class QKeySequenceEdit;
class QLabel;

// The settings' control for a global shortcut: a key-sequence field that keeps the first chord typed, writes it to
// QSettings under GlobalShortcut::settingsKey(name) and has the live GlobalShortcut of that name grab it again;
// below it, a line saying why the combination is not held (taken by another application, a Wayland session),
// hidden while it is held.
//
// Thread rule: GUI thread only.
class ShortcutRecorder : public QWidget
{
    Q_OBJECT
public:
    ShortcutRecorder(const QString& settingName, QWidget* parent = nullptr);

    QKeySequenceEdit* editor() const { return m_edit; }
    /// The status line's text; empty while the combination is held.
    QString statusText() const;

signals:
    /// After the user recorded a new combination and it was written.
    void shortcutChanged(const QKeySequence& sequence);

private:
    void record();
    void showStatus();

    QString m_name;
    QKeySequenceEdit* m_edit = nullptr;
    QLabel* m_status = nullptr;
};
