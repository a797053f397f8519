#pragma once

#include <QPlainTextEdit>
#include <QSet>

class DocumentHighlighter;

// The editor of the whole-transcript document: plain text in a monospace font with the marker document's look
// (DocumentHighlighter), its own undo (Ctrl+Z). Its text is read with line feeds only, so line numbers agree with
// the check's. Text set by setDocumentText() is never reported as an edit, and replaces what is shown at once,
// also while the view has the focus.
//
// Thread rule: GUI thread only.
class DocumentTextView : public QPlainTextEdit
{
    Q_OBJECT

public:
    explicit DocumentTextView(QWidget* parent = nullptr);

    /// The text, lines joined by line feeds.
    QString documentText() const;
    /// Shows `text` (a programmatic set: no textEdited()).
    void setDocumentText(const QString& text);
    void setErrorLines(const QSet<int>& lines);
    DocumentHighlighter* highlighter() const { return m_highlighter; }

signals:
    /// The user changed the text; `text` is the whole of it.
    void textEdited(const QString& text);

private:
    DocumentHighlighter* m_highlighter;
    bool m_settingText = false;
};
