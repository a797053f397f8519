#pragma once

#include <QList>

#include "transcript/ASRSegment.h"
#include "transcript/TaggedSegment.h"

// What the live recognisers and diarization managers hand to the merge engine. The merge engine implements it;
// producers hold a reference to it and tests give them a recording fake.
//
// Thread rule: GUI thread only. Producers on other threads hop to the GUI thread (a queued call) before calling.
class MergeEngineInput
{
public:
    virtual ~MergeEngineInput() = default;

    /// One speaker turn from a diarization manager (streaming mode).
    virtual void add(const TaggedSegment& turn) = 0;
    /// Several speaker turns of one processed window (windowed mode).
    virtual void addBatch(const QList<TaggedSegment>& turns) = 0;
    /// One recognition result, volatile or final.
    virtual void addASR(const ASRSegment& segment) = 0;
    /// Spans of earlier speech of one stream that a diarization manager now gives to another speaker (streaming
    /// mode, after it clustered what it heard again): each revision's stream, speaker, start and end. Producers
    /// that never revise leave it alone.
    virtual void relabel(const QList<TaggedSegment>& /*revisions*/) { }
};
