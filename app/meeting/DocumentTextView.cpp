/*
 * Wraps a plain text editor so that only changes made outside its own setters are reported. Both
 * setters raise m_settingText around their work, and the contentsChanged handler stays silent
 * while it is set.
 */
#include "meeting/DocumentTextView.h"

#include "meeting/DocumentHighlighter.h"

DocumentTextView::DocumentTextView(QWidget* parent)
    : QPlainTextEdit(parent)
{
    QFont mono(QStringLiteral("monospace"));
    mono.setStyleHint(QFont::Monospace);
    mono.setPointSize(DocumentHighlighter::kTextPointSize);
    setFont(mono);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    QColor secondary = palette().color(QPalette::Text);
    secondary.setAlphaF(0.6F);
    m_highlighter = new DocumentHighlighter(secondary, document());
    connect(document(), &QTextDocument::contentsChanged, this, [this] {
        if (!m_settingText)
            emit textEdited(documentText());
    });
}

QString DocumentTextView::documentText() const
{
    QString text = toPlainText();
    text.replace(QChar::ParagraphSeparator, u'\n');
    text.replace(QChar::LineSeparator, u'\n');
    return text;
}

void DocumentTextView::setDocumentText(const QString& text)
{
    // Setting equal text again would needlessly reset the cursor and the undo history.
    if (documentText() == text)
        return;
    m_settingText = true;
    // The document reports its change during this call, so the flag must be up before it and down
    // only after it.
    setPlainText(text);
    m_settingText = false;
}

void DocumentTextView::setErrorLines(const QSet<int>& lines)
{
    m_settingText = true; // restyling changes no text, but the document reports it
    m_highlighter->setErrorLines(lines);
    m_settingText = false;
}
