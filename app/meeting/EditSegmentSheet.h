#pragma once

#include <functional>

#include <QDialog>

#include "meeting/SheetSaveWait.h"
#include "transcript/TranscriptEntry.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;

// The window-modal sheet "Edit Segment Text" for one entry: its speaker " at " its start, the text in a 420 by
// 120 editor, "Cancel" (Escape) and "Save" (Return; Shift+Return breaks the line), disabled while the text is
// blank. Save hands the text exactly as typed to `onSave`, then closes. While the meeting is being refined
// `onSave` answers `waitForMeeting`: the sheet keeps the text (locked), shows that it waits, and saves when
// retrySave() finds the meeting free; Cancel still closes it. An entry gone by then leaves the text to copy.
//
// Thread rule: GUI thread only.
class EditSegmentSheet : public QDialog
{
    Q_OBJECT

public:
    using SaveHandler = std::function<SheetSave(const QString&)>;

    EditSegmentSheet(const TranscriptEntry& entry, SaveHandler onSave, QWidget* parent = nullptr);

    QLabel* captionLabel() const { return m_caption; }
    QPlainTextEdit* editor() const { return m_editor; }
    QPushButton* saveButton() const { return m_save; }
    QPushButton* cancelButton() const { return m_cancel; }
    SheetSaveWait* saveWait() const { return m_wait; }

    void accept() override;
    /// A waiting Save tries again (the meeting's busy mark changed); otherwise nothing.
    void retrySave();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh();

    SaveHandler m_onSave;
    QLabel* m_caption;
    QPlainTextEdit* m_editor;
    QPushButton* m_cancel;
    QPushButton* m_save;
    SheetSaveWait* m_wait;
};
