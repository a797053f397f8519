#pragma once

#include <functional>
#include <memory>

#include <QDialog>

#include "meeting/SheetSaveWait.h"
#include "meeting/TranscriptDocumentEditSession.h"

class DocumentTextView;
class MeetingDetailPrompter;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSplitter;
class QWidget;

// The window-modal sheet "Edit Transcript" over a TranscriptDocumentEditSession: the header with the check's
// status and "Reset", the document view beside the kept text and the error panel while they are shown, the footer with
// the marker hint, "Cancel" (Escape) and "Save" (Return) or "Re-parse". Its questions go through the screen's prompter.
// `onSave` gets the new entries and the transcript they were made from, and answers whether they were written; while
// the meeting is being refined it answers `waitForMeeting`, and the sheet keeps the document (locked) with a waiting
// line until retrySave() finds the meeting free. Cancel still works meanwhile, with its "Discard Changes?" question.
// When the answer is `transcriptReplaced` (the refinement changed the transcript meanwhile) the document stays,
// locked, with that notice and "Edit Refined Transcript", which asks for the transcript as it is now
// (currentTranscriptWanted()); startOver() then puts it in the document and shows what the user typed beside it.
//
// Thread rule: GUI thread only. The prompter outlives the sheet.
class TranscriptDocumentEditDialog : public QDialog
{
    Q_OBJECT

public:
    using SaveHandler
        = std::function<SheetSave(const QList<TranscriptEntry>& entries, const QList<TranscriptEntry>& madeFrom)>;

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
    QPushButton* editRefinedButton() const { return m_editRefined; }
    /// The read-only view of the documents the user typed before startOver(); shown once there are any.
    DocumentTextView* keptView() const { return m_keptView; }
    QWidget* keptPanel() const { return m_keptPanel; }
    /// A waiting Save tries again (the meeting's busy mark changed); otherwise nothing.
    void retrySave();
    /// The document is made again from `entries`, unlocked, with the text the user typed shown beside it.
    void startOver(QList<TranscriptEntry> entries);

    QLineEdit* findField() const { return m_find; }
    /// The next occurrence of the find field's text, from the top once past the end; whether there is one.
    bool findNext();

    void reject() override;

signals:
    /// "Edit Refined Transcript": the owner answers with startOver() and the transcript as it is now.
    void currentTranscriptWanted();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The parts, top to bottom.
    QHBoxLayout* buildHeader();
    QLineEdit* buildFindRow();
    QSplitter* buildEditors();
    void buildErrorsPanel(QSplitter* split);
    void buildKeptPanel(QSplitter* split);
    QHBoxLayout* buildNoticeRow();
    QHBoxLayout* buildFooter();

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
    QPushButton* m_editRefined;
    QWidget* m_keptPanel;
    DocumentTextView* m_keptView;
};
