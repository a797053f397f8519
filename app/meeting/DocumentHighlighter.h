#pragma once

#include <QColor>
#include <QSet>
#include <QSyntaxHighlighter>

// The look of the transcript marker document: marker lines (a line that, trimmed of spaces and tabs, starts with
// "«" and ends with "»") at 11 pt in the secondary colour, the other lines at 13 pt, and the lines of blocks the
// last check could not resolve on red at 0.15.
//
// Thread rule: GUI thread only.
class DocumentHighlighter : public QSyntaxHighlighter
{
    Q_OBJECT

public:
    static constexpr int kMarkerPointSize = 11;
    static constexpr int kTextPointSize = 13;

    DocumentHighlighter(QColor secondary, QTextDocument* document);

    /// The 0-based line numbers to tint; restyles the whole document.
    void setErrorLines(const QSet<int>& lines);
    static bool isMarkerLine(const QString& line);

protected:
    void highlightBlock(const QString& text) override;

private:
    QColor m_secondary;
    QSet<int> m_errorLines;
};
