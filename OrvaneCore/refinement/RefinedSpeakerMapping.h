#pragma once

#include <QList>
#include <QMap>
#include <QString>

#include "refinement/DiarizationResult.h"
#include "transcript/TaggedSegment.h"
#include "voiceid/VoiceEmbedding.h"

// Names the offline speakers of the refined transcript: for each offline speaker of each stream, an enrolled user
// whose voice is its best one, close enough and standing out among the stream's speakers (the speaker most like
// that voice, by diarizer::kEnrolledNameMargin over the stream's others), else the live speaker it overlaps most in
// time, else a new label. Within one stream no name goes to two offline speakers, so people the offline pass tells
// apart stay apart: an enrolled voice names at most the speaker most like it, a live name goes to the speaker that
// overlaps it most, and a speaker left without one gets a label no speaker of the meeting has (NewSpeakerLabel, in
// the live labels' form).
//
// Ties are broken in a fixed order, so one input always gives one mapping: speakers are ordered by speaking time
// (equal times in ascending identifier order) and the earlier one wins an equal claim; equal voice similarities go
// to the newest enrolment (the voices' order), equal overlaps to the live label that sorts first.
//
// Thread rule: plain functions on values, any thread; the only effects are log lines.
class RefinedSpeakerMapping
{
public:
    /// The offline label of `speakerId` in `stream`: the stream's raw value, "-", the identifier.
    static QString offlineLabel(StreamType stream, const QString& speakerId);

    /// Offline label to display speaker, for every offline speaker of `results`; the names given within one stream
    /// are distinct. `enrolledVoices` are in store order (newest enrolment first); a speaker's best voice
    /// may name it from a similarity of `threshold` on.
    static QMap<QString, QString> mapOfflineSpeakers(const QList<TaggedSegment>& liveSegments,
        const QList<DiarizationResult>& results, const QList<VoiceEmbedding>& enrolledVoices, float threshold);

    /// The same with the shared voice store's voices and its similarity threshold, read once.
    static QMap<QString, QString> mapOfflineSpeakers(
        const QList<TaggedSegment>& liveSegments, const QList<DiarizationResult>& results);
};
