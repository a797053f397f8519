/*
 * Folds neighbouring entries of one speaker into one, and cuts an entry at a selected range of its
 * text, sharing out its time by character position. Both build new lists and leave their arguments
 * as they were. The cut cleans each piece with the trimming function at the end, while the folding
 * keeps texts as they are.
 */
#include "meeting/TranscriptEdits.h"

#include <QUuid>

namespace TranscriptEdits
{

namespace
{

// Takes the run joined so far as last, so its end is that of the entry added most recently. With
// that end at 10.0, a start of 12.9 joins and 13.0 does not; a start before 10.0 gives a negative
// gap and joins.
bool joins(const TranscriptEntry& last, const TranscriptEntry& next)
{
    return next.speaker == last.speaker && next.stream == last.stream && next.speaker != kUnknownSpeaker
        && next.start - last.end < kMergeGapSeconds;
}

bool isHorizontalSpace(QChar c)
{
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

} // namespace

QList<TranscriptEntry> mergeAdjacentSameSpeaker(const QList<TranscriptEntry>& entries)
{
    if (entries.size() < 2)
        return entries;
    QList<TranscriptEntry> merged { entries.first() };
    for (qsizetype i = 1; i < entries.size(); ++i) {
        const TranscriptEntry& next = entries[i];
        TranscriptEntry& last = merged.last();
        if (joins(last, next)) {
            // The later entry's end even when it ends first: the rule keeps list order, not the longer span.
            last.end = next.end;
            last.text = last.text + u' ' + next.text;
        } else {
            merged.append(next);
        }
    }
    // Each join leaves the list one shorter, so equal sizes mean that nothing joined.
    return merged.size() < entries.size() ? merged : entries;
}

std::optional<QList<TranscriptEntry>> splitPieces(
    const TranscriptEntry& entry, qsizetype location, qsizetype length, const QString& newSpeaker)
{
    const qsizetype textLength = entry.text.size(); // UTF-16 code units, as the selection counts them
    // Subtracting instead of adding location and length keeps huge values from overflowing.
    if (location < 0 || length < 1 || location > textLength - length)
        return std::nullopt;

    const QString before = trimHorizontalSpace(entry.text.first(location));
    const QString selected = trimHorizontalSpace(entry.text.sliced(location, length));
    const QString after = trimHorizontalSpace(entry.text.sliced(location + length));

    const double duration = entry.end - entry.start;
    const double units = textLength < 1 ? 1.0 : double(textLength);
    const auto timeAt = [&](qsizetype position) { return entry.start + duration * double(position) / units; };
    const auto piece = [&](const QString& text, const QString& speaker, double start, double end) {
        return TranscriptEntry { QUuid::createUuid(), speaker, start, end, text, entry.stream, entry.isFinal };
    };

    // Trimming never moves a boundary: the times come from the untrimmed positions.
    QList<TranscriptEntry> pieces;
    // Moves on only past a piece that was kept, so a blank first piece gives its time to the next
    // one: with 10 units over 0 to 10 s and 2 blank units in front, the selected piece starts at
    // 0, not 2.
    double cursor = entry.start;
    if (!before.isEmpty()) {
        pieces.append(piece(before, entry.speaker, entry.start, timeAt(location)));
        cursor = timeAt(location);
    }
    if (!selected.isEmpty()) {
        pieces.append(piece(selected, newSpeaker, cursor, timeAt(location + length)));
        cursor = timeAt(location + length);
    }
    if (!after.isEmpty())
        pieces.append(piece(after, entry.speaker, cursor, entry.end));
    // An entry of nothing but blanks gives an empty list here, which differs from the nullopt of a
    // bad range.
    return pieces;
}

QString trimHorizontalSpace(const QString& text)
{
    qsizetype first = 0;
    qsizetype last = text.size();
    while (first < last && isHorizontalSpace(text[first]))
        ++first;
    while (last > first && isHorizontalSpace(text[last - 1]))
        --last;
    return text.sliced(first, last - first);
}

} // namespace TranscriptEdits
