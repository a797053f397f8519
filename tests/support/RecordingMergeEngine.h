#pragma once

#include <QCoreApplication>
#include <QList>
#include <QThread>

#include "transcript/MergeEngineInput.h"

// A merge engine that only records what it is given, in order, and on which thread.
class RecordingMergeEngine final : public MergeEngineInput
{
public:
    void add(const TaggedSegment& turn) override
    {
        noteThread();
        turns.append(turn);
    }
    void addBatch(const QList<TaggedSegment>& batch) override
    {
        noteThread();
        turns.append(batch);
        batchSizes.append(batch.size());
    }
    void addASR(const ASRSegment& segment) override
    {
        noteThread();
        asr.append(segment);
    }

    QList<TaggedSegment> turns;
    QList<ASRSegment> asr;
    QList<qsizetype> batchSizes; // one entry per addBatch() call
    bool calledOffTheGuiThread = false;

private:
    void noteThread()
    {
        if (QThread::currentThread() != QCoreApplication::instance()->thread())
            calledOffTheGuiThread = true;
    }
};
