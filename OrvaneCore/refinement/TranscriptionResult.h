#pragma once

#include <QList>

#include "transcript/StreamType.h"
#include "transcript/WordTiming.h"

// The offline transcription of one stream's recording: its words in recognition order, with times in seconds from
// the start of the stream's file. A record without words is valid.
//
// Thread rule: a plain value; made once, then only read, on any thread.
struct TranscriptionResult
{
    StreamType stream = StreamType::Mic;
    QList<WordTiming> words;
};
