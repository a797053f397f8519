/*
 * Steps through QTextBoundaryFinder's grapheme boundaries to count or cut text; the boundaries are
 * UTF-16 positions, while both counts are in clusters.
 */
#include "base/Graphemes.h"

#include <QTextBoundaryFinder>

namespace Graphemes
{

int count(const QString& text)
{
    if (text.isEmpty())
        return 0;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int seen = 0;
    while (finder.toNextBoundary() != -1)
        ++seen;
    return seen;
}

QString first(const QString& text, int count)
{
    if (count <= 0)
        return {};
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype end = 0;
    for (int i = 0; i < count; ++i) {
        const qsizetype next = finder.toNextBoundary();
        // The text ran out before `count` clusters, so it is returned whole.
        if (next == -1)
            return text;
        end = next;
    }
    return text.left(end);
}

} // namespace Graphemes
