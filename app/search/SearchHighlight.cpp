/*
 * Cuts a query into lower-case words and finds the places where such words stand in a text.
 */
#include "search/SearchHighlight.h"

QStringList SearchHighlight::terms(const QString& query)
{
    return query.toLower().split(QChar(u' '), Qt::SkipEmptyParts);
}

QList<SearchHighlight::Range> SearchHighlight::highlightRanges(const QString& text, const QStringList& terms)
{
    QList<Range> ranges;
    if (text.isEmpty())
        return ranges;
    for (const QString& term : terms) {
        // An empty term would match at every position with length 0, so `from` would never move
        // and the loop never end.
        if (term.isEmpty())
            continue;
        qsizetype from = 0;
        while (from < text.size()) {
            const qsizetype at = text.indexOf(term, from, Qt::CaseInsensitive);
            if (at < 0)
                break;
            ranges.append({ at, term.size() });
            from = at + term.size();
        }
    }
    return ranges;
}
