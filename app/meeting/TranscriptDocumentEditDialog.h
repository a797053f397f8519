#pragma once

#include <functional>
#include <memory>

#include <QDialog>

#include "meeting/SheetSaveWait.h"
#include "meeting/TranscriptDocumentEditSession.h"

class DocumentTextView;
class MeetingDetailPrompter;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QWidget;

// The window-modal sheet "Edit Transcript" over a TranscriptDocumentEditSession: the header with the check's
// status and "Reset", the document view beside the error panel while it is shown, the footer with the marker
// hint, "Cancel" (Escape) and "Save" (Return) or "Re-parse". Its questions go through the screen's prompter.
// `onSave` gets the new entries and answers whether they were written; while the meeting is being refined it answers
// `waitForMeeting`, and the sheet keeps the document (locked) with a waiting line until retrySave() finds the meeting
// free. Cancel still works meanwhile, with its "Discard Changes?" question.
//
// Thread rule: GUI thread only. The prompter outlives the sheet.
class TranscriptDocumentEditDialog : public QDialog
{
    Q_OBJECT

public:
    using SaveHandler = std::function<SheetSave(const QList<TranscriptEntry>&)>;

    TranscriptDocumentEditDialog(QList<TranscriptEntry> originalEntries, SaveHandler onSave,
        MeetingDetailPrompter& prompter, QWidget* parent = nullptr);

    TranscriptDocumentEditSession& session() const { return *m_session; }
    DocumentTextView* textView() const { return m_view; }
    QPushButton* resetButton() const { return m_reset; }
    QPushButton* saveButton() const { return m_save; }
    QPushButton* cancelButton() const { return m_cancel; }
    QPushButton* applyValidButton() const { return m_applyValid; }
    QLabel* statusLabel() const { return m_status; }
    QListWidget* errorList() const { return m_errors; }
    QWidget* errorPanel() const { return m_panel; }
    SheetSaveWait* saveWait() const { return m_wait; }
    /// A waiting Save tries again (the meeting's busy mark changed); otherwise nothing.
    void retrySave();

    QLineEdit* findField() const { return m_find; }
    /// The next occurrence of the find field's text, from the top once past the end; whether there is one.
    bool findNext();

    void reject() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void act(TranscriptDocumentEditSession::Outcome outcome);
    void refreshCheck();
    void refreshLock();

    TranscriptDocumentEditSession* m_session;
    SaveHandler m_onSave;
    MeetingDetailPrompter& m_prompter;
    DocumentTextView* m_view;
    QLabel* m_status;
    QPushButton* m_reset;
    QPushButton* m_cancel;
    QPushButton* m_save;
    QPushButton* m_applyValid;
    QWidget* m_panel;
    QListWidget* m_errors;
    QLineEdit* m_find;
    SheetSaveWait* m_wait;
};
