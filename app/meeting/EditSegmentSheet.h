#pragma once

#include <functional>

#include <QDialog>

#include "transcript/TranscriptEntry.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;

// The window-modal sheet "Edit Segment Text" for one entry: its speaker " at " its start, the text in a 420 by
// 120 editor, "Cancel" (Escape) and "Save" (Return; Shift+Return breaks the line), disabled while the text is
// blank. Save hands the text exactly as typed to `onSave`, then closes.
//
// Thread rule: GUI thread only.
class EditSegmentSheet : public QDialog
{
    Q_OBJECT

public:
    EditSegmentSheet(
        const TranscriptEntry& entry, std::function<void(const QString&)> onSave, QWidget* parent = nullptr);

    QLabel* captionLabel() const { return m_caption; }
    QPlainTextEdit* editor() const { return m_editor; }
    QPushButton* saveButton() const { return m_save; }
    QPushButton* cancelButton() const { return m_cancel; }

    void accept() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::function<void(const QString&)> m_onSave;
    QLabel* m_caption;
    QPlainTextEdit* m_editor;
    QPushButton* m_cancel;
    QPushButton* m_save;
};
