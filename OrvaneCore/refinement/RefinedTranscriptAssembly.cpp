/*
 * Builds transcript segments in two stages, working on values only. Recognised words are first
 * filtered into one list per stream. Each word is then given a turn, and through the speaker
 * mapping a display name, and runs of words with the same name become segments. The segments of
 * all streams are sorted together before neighbours are joined, because joining looks only at
 * adjacent entries. The mapping must be keyed by the labels that
 * RefinedSpeakerMapping::offlineLabel makes, or the names are not found.
 */
#include "refinement/RefinedTranscriptAssembly.h"

#include <algorithm>
#include <limits>

#include "refinement/RefinedSpeakerMapping.h"

namespace
{

const QString kUnjoinableSpeaker = QStringLiteral("Speaker-?");

bool isBlank(QChar c)
{
    // A tab is a control character in Unicode, not a space separator, so it needs its own test;
    // line breaks match neither test and stay.
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

// The turn a word belongs to: greatest positive overlap, else the nearest; the first listed wins ties.
const diarizer::SpeakerSegment& turnOf(const WordTiming& word, const std::vector<diarizer::SpeakerSegment>& turns)
{
    // `turns` must not be empty, since the fallback takes its front. A word at 4.0–5.0 against
    // turns 0–4.2 and 4.6–7.0 overlaps them by 0.2 and 0.4 s, so the second is chosen.
    const diarizer::SpeakerSegment* chosen = nullptr;
    double bestOverlap = 0;
    for (const diarizer::SpeakerSegment& turn : turns) {
        const double overlap = std::min(word.end, double(turn.end)) - std::max(word.start, double(turn.start));
        if (overlap > bestOverlap) {
            bestOverlap = overlap;
            chosen = &turn;
        }
    }
    if (chosen)
        return *chosen;
    chosen = &turns.front();
    double bestDistance = std::numeric_limits<double>::max();
    for (const diarizer::SpeakerSegment& turn : turns) {
        // Stays 0 when the word lies inside the turn without overlapping it, as a zero-length word
        // does: one at 2.0–2.0 in a turn 1.0–3.0 has overlap 0 but distance 0, so that turn still
        // gets it.
        double distance = 0;
        if (word.end <= double(turn.start))
            distance = double(turn.start) - word.end;
        else if (word.start >= double(turn.end))
            distance = word.start - double(turn.end);
        if (distance < bestDistance) {
            bestDistance = distance;
            chosen = &turn;
        }
    }
    return *chosen;
}

} // namespace

QString RefinedTranscriptAssembly::trimBlanks(const QString& text)
{
    qsizetype first = 0;
    qsizetype last = text.size();
    while (first < last && isBlank(text[first]))
        ++first;
    // The bound `last > first` stops the scan on text that is all blanks, which gives an empty
    // result.
    while (last > first && isBlank(text[last - 1]))
        --last;
    return text.mid(first, last - first);
}

QList<TaggedSegment> RefinedTranscriptAssembly::buildRefinedTranscript(const QList<TranscriptionResult>& transcriptions,
    const QList<DiarizationResult>& diarizations, const QMap<QString, QString>& speakerMapping)
{
    static const std::vector<diarizer::SpeakerSegment> kNoTurns;
    QList<TaggedSegment> segments;
    for (const TranscriptionResult& transcription : transcriptions) {
        const auto diarization = std::find_if(diarizations.cbegin(), diarizations.cend(),
            [&](const DiarizationResult& result) { return result.stream == transcription.stream; });
        segments.append(buildRefinedSegments(transcription.words,
            diarization == diarizations.cend() ? kNoTurns : diarization->segments, transcription.stream,
            speakerMapping));
    }
    // Another stream's segment that sorts between two segments of one speaker keeps them apart in
    // the collapse. Equal starts keep the order of `transcriptions`.
    std::stable_sort(segments.begin(), segments.end(),
        [](const TaggedSegment& a, const TaggedSegment& b) { return a.start < b.start; });
    return collapseAdjacentSegments(segments);
}

QList<TaggedSegment> RefinedTranscriptAssembly::buildRefinedSegments(const QList<WordTiming>& words,
    const std::vector<diarizer::SpeakerSegment>& diarizationSegments, StreamType stream,
    const QMap<QString, QString>& speakerMapping)
{
    QList<TaggedSegment> segments;
    if (words.isEmpty())
        return segments;

    const QString unknown = rawValue(stream) + QStringLiteral("-Unknown");
    const auto speakerOf = [&](const WordTiming& word) {
        if (diarizationSegments.empty())
            return unknown;
        const QString label = RefinedSpeakerMapping::offlineLabel(
            stream, QString::fromStdString(turnOf(word, diarizationSegments).speakerId));
        // A speaker missing from the mapping keeps the offline label as its name.
        return speakerMapping.value(label, label);
    };

    QList<WordTiming> group { words.first() };
    QString speaker = speakerOf(words.first());
    const auto close = [&] {
        if (auto segment = makeRefinedSegment(group, speaker, stream))
            segments.append(std::move(*segment));
    };
    for (qsizetype i = 1; i < words.size(); ++i) {
        const WordTiming& word = words[i];
        const QString wordSpeaker = speakerOf(word);
        // Measured from the previous word's end, and negative when words overlap. After a word
        // ending at 4.0, one starting at 6.9 continues the group and one starting at 7.0 opens a
        // new one.
        const double pause = word.start - group.last().end;
        if (wordSpeaker != speaker || pause >= kSegmentPause) {
            close();
            group = { word };
            speaker = wordSpeaker;
        } else {
            group.append(word);
        }
    }
    // The loop closes a group only when a later word breaks it, so the last one is closed here.
    close();
    return segments;
}

std::optional<TaggedSegment> RefinedTranscriptAssembly::makeRefinedSegment(
    const QList<WordTiming>& words, const QString& speaker, StreamType stream)
{
    if (words.isEmpty())
        return std::nullopt;
    QString joined;
    // No separator is added: the spacing comes from the blanks the words themselves carry.
    for (const WordTiming& word : words)
        joined += word.word;
    const QString text = trimBlanks(joined);
    if (!TaggedSegment::hasSubstantialText(text))
        return std::nullopt;
    TaggedSegment segment;
    segment.id = QUuid::createUuid();
    segment.stream = stream;
    segment.speaker = speaker;
    segment.start = words.first().start;
    segment.end = words.last().end;
    segment.text = text;
    segment.isFinal = true;
    segment.wordTimings = words;
    return segment;
}

QList<TaggedSegment> RefinedTranscriptAssembly::collapseAdjacentSegments(const QList<TaggedSegment>& segments)
{
    QList<TaggedSegment> collapsed;
    if (segments.isEmpty())
        return collapsed;
    TaggedSegment current = segments.first();
    for (qsizetype i = 1; i < segments.size(); ++i) {
        const TaggedSegment& next = segments[i];
        const bool joins = next.speaker == current.speaker && next.stream == current.stream
            && current.speaker != kUnjoinableSpeaker && next.start - current.end < kSegmentPause;
        if (!joins) {
            collapsed.append(std::move(current));
            // `current` was moved from just above and must be assigned again before it is read.
            current = next;
            continue;
        }
        current.id = QUuid::createUuid();
        current.end = next.end;
        current.text += QLatin1Char(' ') + next.text;
        current.embedding.clear();
        current.isFinal = true;
        current.wordTimings += next.wordTimings;
    }
    collapsed.append(std::move(current));
    return collapsed;
}

QList<WordTiming> RefinedTranscriptAssembly::collectOfflineWords(const QList<SpeechResult>& results)
{
    QList<WordTiming> words;
    for (const SpeechResult& result : results) {
        const QList<WordTiming> runs = result.wordTimings.isEmpty()
            ? QList<WordTiming> { WordTiming { result.text, result.start, result.end } }
            : result.wordTimings;
        for (const WordTiming& run : runs) {
            // Trimming only decides whether the run is kept; it is appended untrimmed because
            // makeRefinedSegment relies on its blanks to separate words.
            if (!trimBlanks(run.word).isEmpty())
                words.append(run);
        }
    }
    return words;
}
