#pragma once

#include <optional>

#include <QList>
#include <QString>

#include "transcript/TranscriptEntry.h"

// The list rules that the meeting screen's corrections share: joining neighbours of one speaker, cutting a segment
// in three at a selection, and the text rules they use. Pure functions on values.
//
// Thread rule: none (no state); any thread.
namespace TranscriptEdits
{

/// The label of a segment that no speaker was found for; never joined with its neighbours.
inline constexpr QStringView kUnknownSpeaker = u"Speaker-?";
/// Neighbours join when the later one starts less than this many seconds after the earlier one ends.
inline constexpr double kMergeGapSeconds = 3.0;

/// Joins every run of neighbours (in list order, not sorted) of one speaker and stream, other than
/// kUnknownSpeaker, whose gap is under kMergeGapSeconds (an overlap joins): the run keeps its first entry's id,
/// start, stream and final flag, takes its last entry's end, and its texts joined by single spaces, untrimmed.
/// The list comes back unchanged when nothing joins.
QList<TranscriptEntry> mergeAdjacentSameSpeaker(const QList<TranscriptEntry>& entries);

/// The pieces that replace `entry` when the UTF-16 range [location, location + length) of its untrimmed text goes
/// to `newSpeaker`: before, selected and after, each trimmed by trimHorizontalSpace() and left out when empty, with
/// fresh ids and times in proportion to the untrimmed positions. Nothing when the range is not inside the text or
/// is empty (a negative location stands for "no selection").
std::optional<QList<TranscriptEntry>> splitPieces(
    const TranscriptEntry& entry, qsizetype location, qsizetype length, const QString& newSpeaker);

/// `text` without tabs and Unicode space separators at both ends; line breaks stay.
QString trimHorizontalSpace(const QString& text);

} // namespace TranscriptEdits
