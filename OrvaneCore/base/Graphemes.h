#pragma once

#include <QString>

// User-perceived characters (extended grapheme clusters): an emoji sequence joined by zero-width joiners, a flag of
// two regional indicators, a letter with its combining marks each count as one, and none is ever cut in two.
namespace Graphemes
{

/// The number of user-perceived characters in `text`.
int count(const QString& text);
/// The first `count` user-perceived characters of `text`; all of it when it holds fewer, nothing for 0 or less.
QString first(const QString& text, int count);

} // namespace Graphemes
