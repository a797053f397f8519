#pragma once

#include <QList>
#include <QMap>
#include <QString>

#include "refinement/DiarizationResult.h"
#include "transcript/TaggedSegment.h"
#include "voiceid/VoiceEmbedding.h"

// Names the offline speakers of the refined transcript: for each offline speaker of each stream, an enrolled user
// whose voice is close enough, else the live speaker it overlaps most in time, else its own offline label
// ("<stream>-<identifier>"). Speakers who talk longer choose enrolled voices first.
//
// Ties are broken in a fixed order, so one input always gives one mapping: speakers with equal speaking time go in
// ascending identifier order, equal voice similarities to the newest enrolment (the voices' order), and live
// speakers with equal overlap to the label that sorts first.
//
// Thread rule: plain functions on values, any thread; the only effects are log lines.
class RefinedSpeakerMapping
{
public:
    /// The offline label of `speakerId` in `stream`: the stream's raw value, "-", the identifier.
    static QString offlineLabel(StreamType stream, const QString& speakerId);

    /// Offline label to display speaker, for every offline speaker of `results`. `enrolledVoices` are in store order
    /// (newest enrolment first); a similarity of at least `threshold` matches.
    static QMap<QString, QString> mapOfflineSpeakers(const QList<TaggedSegment>& liveSegments,
        const QList<DiarizationResult>& results, const QList<VoiceEmbedding>& enrolledVoices, float threshold);

    /// The same with the shared voice store's voices and its similarity threshold, read once.
    static QMap<QString, QString> mapOfflineSpeakers(
        const QList<TaggedSegment>& liveSegments, const QList<DiarizationResult>& results);
};
