#pragma once

#include <vector>

#include <QList>
#include <QMap>
#include <QString>

#include "DiarizerTypes.h"
#include "refinement/DiarizationResult.h"
#include "refinement/TranscriptionResult.h"
#include "speech/SpeechRecognizer.h"
#include "transcript/TaggedSegment.h"

// Turns the offline words and speaker turns of each stream into the refined transcript: each word takes the speaker
// of the turn it overlaps most (else the nearest turn; the first listed among equals), consecutive words of one
// speaker form a segment until a pause of 3.0 s, segments without a letter or number are dropped, and after a
// stable sort by start over both streams neighbouring segments of one stream and speaker (never "Speaker-?") less
// than 3.0 s apart are joined.
//
// Thread rule: plain functions on values, any thread; no shared state.
class RefinedTranscriptAssembly
{
public:
    /// A pause of this many seconds or more ends a segment; the collapse joins only across a shorter gap.
    static constexpr double kSegmentPause = 3.0;

    /// The words of a stream's final results in order, each as recognised (leading blank kept), skipping words that
    /// are only blanks; a result without word timings counts as one word spanning the result.
    static QList<WordTiming> collectOfflineWords(const QList<SpeechResult>& results);

    /// The segments of every transcription, each with the speaker turns of the first diarization of its stream,
    /// sorted by start (stably) and collapsed.
    static QList<TaggedSegment> buildRefinedTranscript(const QList<TranscriptionResult>& transcriptions,
        const QList<DiarizationResult>& diarizations, const QMap<QString, QString>& speakerMapping);

    /// One stream's segments in word order. Without speaker turns every word gets "<stream>-Unknown".
    static QList<TaggedSegment> buildRefinedSegments(const QList<WordTiming>& words,
        const std::vector<diarizer::SpeakerSegment>& diarizationSegments, StreamType stream,
        const QMap<QString, QString>& speakerMapping);

    /// One group's segment: the words' texts joined as they stand and trimmed of blanks; none when that text has no
    /// letter, mark or number.
    static std::optional<TaggedSegment> makeRefinedSegment(
        const QList<WordTiming>& words, const QString& speaker, StreamType stream);

    /// Joins each segment into the one before when both have the same stream and speaker, the speaker is not
    /// "Speaker-?", and the gap is under 3.0 s.
    static QList<TaggedSegment> collapseAdjacentSegments(const QList<TaggedSegment>& segments);

    /// `text` without the blanks (space separators and tabs, not line breaks) at either end.
    static QString trimBlanks(const QString& text);
};
