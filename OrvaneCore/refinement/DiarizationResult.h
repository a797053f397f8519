#pragma once

#include <vector>

#include <QList>
#include <QMap>
#include <QString>

#include "DiarizerTypes.h"
#include "transcript/StreamType.h"

// The offline diarization of one stream's recording, as the refinement hands it on to the speaker mapping and the
// transcript assembly. Times are seconds from the start of the stream's file.
//
// Thread rule: a plain value; made once, then only read, on any thread.
struct DiarizationResult
{
    StreamType stream = StreamType::Mic;
    /// The offline speaker turns in the order the diarizer returned them.
    std::vector<diarizer::SpeakerSegment> segments;
    /// One voice embedding per offline speaker identifier; empty when the diarizer reported none.
    QMap<QString, QList<float>> speakerDatabase;

    /// The record of `stream` from the engine's result; an absent speaker database becomes an empty one.
    static DiarizationResult from(StreamType stream, const diarizer::DiarizationResult& result);
};
