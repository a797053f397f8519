#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// Which parts of a result's title or snippet show the query's words. Works on the plain text only: a title is
// never read as markup.
//
// Thread rule: pure; any thread.
class SearchHighlight
{
public:
    struct Range
    {
        qsizetype start = 0;
        qsizetype length = 0;
        friend bool operator==(const Range&, const Range&) = default;
    };

    /// The query lower-cased and split at every U+0020 space; empty pieces dropped (tabs and line breaks do not
    /// split).
    static QStringList terms(const QString& query);
    /// For each term in order, every case-insensitive occurrence in `text`, the search going on after each found
    /// one (so one term's ranges never overlap; different terms' may). Nothing for an empty text or no terms.
    static QList<Range> highlightRanges(const QString& text, const QStringList& terms);
};
