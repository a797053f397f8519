#pragma once

#include <QList>
#include <QString>

#include "transcript/StreamType.h"
#include "transcript/WordTiming.h"

// One recognised span of text of one stream, before speaker attribution.
struct ASRSegment
{
    StreamType stream = StreamType::Mic;
    QString text;
    double start = 0;
    double end = 0;
    bool isFinal = false; // false: a volatile result that later results replace
    QList<WordTiming> wordTimings;
};
