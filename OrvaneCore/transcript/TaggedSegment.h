#pragma once

#include <QList>
#include <QString>
#include <QStringView>
#include <QUuid>

#include "transcript/StreamType.h"
#include "transcript/WordTiming.h"

// One speaker-attributed segment: the unit of the live and the refined transcript.
struct TaggedSegment
{
    QUuid id;
    StreamType stream = StreamType::Mic;
    QString speaker;
    double start = 0;
    double end = 0;
    QString text;
    QList<float> embedding; // empty when there is none
    bool isFinal = false;
    QList<WordTiming> wordTimings;

    /// end - start, unclamped.
    double duration() const { return end - start; }
    /// Whether the text holds at least one letter, mark or number of any script.
    bool hasSubstantialContent() const { return hasSubstantialText(text); }

    static bool hasSubstantialText(QStringView text);
    /// How many of `segments` are final and hold substantial content.
    static qsizetype substantialFinalCount(const QList<TaggedSegment>& segments);
};
