#include "voice/TranscriptTail.h"

#include <QFont>
#include <QTextLayout>
#include <QTextOption>

namespace
{

const QChar kEllipsis(0x2026);

// Laid out the way a word-wrapping label lays out plain text; its line breaks count as breaks here too.
QList<int> lineStarts(const QString& text, const QFont& font, int width)
{
    QString laidOut = text;
    laidOut.replace(u'\n', QChar::LineSeparator);
    QTextLayout layout(laidOut, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QList<int> starts;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        starts.append(line.textStart());
    }
    layout.endLayout();
    return starts;
}

} // namespace

int TranscriptTail::lineCount(const QString& text, const QFont& font, int width)
{
    return int(lineStarts(text, font, width).size());
}

QString TranscriptTail::lastLines(const QString& text, const QFont& font, int width, int maxLines)
{
    if (maxLines < 1 || width < 1)
        return text;
    const QList<int> starts = lineStarts(text, font, width);
    if (starts.size() <= maxLines)
        return text;
    // From the first of the last maxLines lines on; the ellipsis in front may push a word over, so words are
    // dropped from the front until all fits.
    qsizetype from = starts[starts.size() - maxLines];
    while (from < text.size()) {
        const QString tail = kEllipsis + text.mid(from).trimmed();
        if (lineCount(tail, font, width) <= maxLines)
            return tail;
        const qsizetype space = text.indexOf(u' ', from);
        from = space < 0 ? from + 1 : space + 1;
    }
    return QString(kEllipsis);
}
