#pragma once

#include <QString>

class QFont;

// The part of a live transcript that a bubble of a few lines shows: the newest words, since those are the ones
// being spoken. Lines are wrapped as a word-wrapping plain-text label wraps them.
//
// Thread rule: any thread (text layout only, no widget).
namespace TranscriptTail
{

/// The number of lines `text` takes in `font` at `width` pixels.
int lineCount(const QString& text, const QFont& font, int width);

/// `text` when it fits in `maxLines` lines of `width` pixels; else an ellipsis followed by as many of its last
/// words as fit in those lines together with it.
QString lastLines(const QString& text, const QFont& font, int width, int maxLines);

} // namespace TranscriptTail
