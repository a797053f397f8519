/*
 * Styles each line from its own text and from a stored set of line numbers; changing that set runs
 * highlightBlock() over the whole document again.
 */
#include "meeting/DocumentHighlighter.h"

#include <QTextDocument>

DocumentHighlighter::DocumentHighlighter(QColor secondary, QTextDocument* document)
    : QSyntaxHighlighter(document)
    , m_secondary(secondary)
{ }

void DocumentHighlighter::setErrorLines(const QSet<int>& lines)
{
    if (lines == m_errorLines)
        return;
    m_errorLines = lines;
    rehighlight();
}

bool DocumentHighlighter::isMarkerLine(const QString& line)
{
    qsizetype from = 0;
    qsizetype to = line.size();
    while (from < to && (line.at(from) == u' ' || line.at(from) == u'\t'))
        ++from;
    while (to > from && (line.at(to - 1) == u' ' || line.at(to - 1) == u'\t'))
        --to;
    // The length test comes first because a blank line leaves from == to, with no character to
    // read. For two spaces, "«A»" and a tab, from is 2 and to is 5: a marker.
    return to - from >= 2 && line.at(from) == u'\u00AB' && line.at(to - 1) == u'\u00BB';
}

void DocumentHighlighter::highlightBlock(const QString& text)
{
    QTextCharFormat format;
    const bool marker = isMarkerLine(text);
    format.setFontPointSize(marker ? kMarkerPointSize : kTextPointSize);
    if (marker)
        format.setForeground(m_secondary);
    if (m_errorLines.contains(currentBlock().blockNumber())) {
        QColor red(255, 59, 48);
        red.setAlphaF(0.15F);
        format.setBackground(red);
    }
    setFormat(0, static_cast<int>(text.size()), format);
}
