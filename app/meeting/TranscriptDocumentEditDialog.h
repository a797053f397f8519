#pragma once

#include <functional>
#include <memory>

#include <QDialog>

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
// `onSave` gets the new entries at most once, just before the sheet closes.
//
// Thread rule: GUI thread only. The prompter outlives the sheet.
class TranscriptDocumentEditDialog : public QDialog
{
    Q_OBJECT

public:
    TranscriptDocumentEditDialog(QList<TranscriptEntry> originalEntries,
        std::function<void(const QList<TranscriptEntry>&)> onSave, MeetingDetailPrompter& prompter,
        QWidget* parent = nullptr);

    TranscriptDocumentEditSession& session() const { return *m_session; }
    DocumentTextView* textView() const { return m_view; }
    QPushButton* resetButton() const { return m_reset; }
    QPushButton* saveButton() const { return m_save; }
    QPushButton* cancelButton() const { return m_cancel; }
    QPushButton* applyValidButton() const { return m_applyValid; }
    QLabel* statusLabel() const { return m_status; }
    QListWidget* errorList() const { return m_errors; }
    QWidget* errorPanel() const { return m_panel; }

    QLineEdit* findField() const { return m_find; }
    /// The next occurrence of the find field's text, from the top once past the end; whether there is one.
    bool findNext();

    void reject() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void act(TranscriptDocumentEditSession::Outcome outcome);
    void refreshCheck();

    TranscriptDocumentEditSession* m_session;
    std::function<void(const QList<TranscriptEntry>&)> m_onSave;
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
};
