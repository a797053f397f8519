#pragma once

#include <optional>

#include <QList>
#include <QObject>
#include <QString>

#include "transcript/TranscriptDocumentEditor.h"
#include "transcript/TranscriptEntry.h"

// The states of the whole-transcript document sheet, apart from its widgets: the document, whether the user has
// typed in it (a flag: typing back to the original still counts), the last check and what Save, Re-parse,
// "Apply Valid Changes Only", Reset and Cancel lead to. Every change it makes to the document itself (the first
// build, Reset, startOver()) is reported by documentReplaced(), which the sheet puts into its text view at once,
// focused or not, as a programmatic set that is not an edit. startOver() makes the document again from another
// transcript and keeps the one the user typed, to copy from, for as long as the sheet is open.
//
// Thread rule: GUI thread only.
class TranscriptDocumentEditSession : public QObject
{
    Q_OBJECT

public:
    enum class Outcome {
        stays, ///< nothing to present: the sheet stays as it is
        errorsShown, ///< the check found errors; the panel shows them
        saved, ///< savedEntries() holds the result; the sheet closes
        confirmDelete, ///< "Delete Segments?" is to be asked
        confirmDiscard, ///< "Discard Changes?" is to be asked
        dismissed, ///< the sheet closes without saving
    };

    explicit TranscriptDocumentEditSession(QList<TranscriptEntry> originalEntries, QObject* parent = nullptr);

    const QString& documentText() const { return m_documentText; }
    /// The transcript the document was made from, which Save's result replaces.
    const QList<TranscriptEntry>& originalEntries() const { return m_originalEntries; }
    /// The documents typed before startOver(), oldest first, an empty line between two; empty before any.
    const QString& keptText() const { return m_keptText; }
    bool hasChanges() const { return m_hasChanges; }
    const std::optional<TranscriptDocumentEditor::ParseResult>& parseResult() const { return m_parseResult; }
    bool showErrors() const { return m_showErrors; }
    /// Whether the panel is visible and the footer shows "Re-parse".
    bool isErrorPanelVisible() const;
    const QList<TranscriptEntry>& pendingDeletions() const { return m_pendingDeletions; }
    /// The result handed to the caller; none until an outcome `saved`.
    const std::optional<QList<TranscriptEntry>>& savedEntries() const { return m_savedEntries; }

    /// The text view's report of a user edit, with its whole text.
    void userEdited(const QString& text);
    /// Save and Re-parse.
    Outcome save();
    /// The destructive button of "Delete Segments?".
    Outcome confirmDeletion();
    /// "Apply Valid Changes Only".
    Outcome applyValidChanges();
    void reset();
    /// The document is made from `entries` instead, as if the sheet had been opened with them; a document the user
    /// typed is added to keptText() first.
    void startOver(QList<TranscriptEntry> entries);
    /// Asks first while the user has typed or there is kept text.
    Outcome cancel();
    /// The panel's close button.
    void closeErrors();

    // The texts.
    /// "N error" / "N errors", or "All segments valid"; empty without a check.
    QString statusText() const;
    QString deleteButtonTitle() const;
    QString deleteMessage() const;
    QString applyValidToolTip() const;

signals:
    /// The sheet changed the document: the view shows `text` at once.
    void documentReplaced(const QString& text);
    /// The check result, the panel or the status changed.
    void checkChanged();

private:
    QList<TranscriptEntry> m_originalEntries;
    QString m_documentText;
    QString m_keptText;
    bool m_hasChanges = false;
    std::optional<TranscriptDocumentEditor::ParseResult> m_parseResult;
    bool m_showErrors = false;
    QList<TranscriptEntry> m_pendingDeletions;
    std::optional<QList<TranscriptEntry>> m_savedEntries;
};
