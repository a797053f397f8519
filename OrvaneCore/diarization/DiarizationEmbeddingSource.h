#pragma once

#include <QFuture>
#include <QList>
#include <QObject>

// What the merge engine asks of a stream's live diarization manager: the voice embedding of a span of the
// stream's audio. The manager (RealtimeDiarizationManager) implements it; tests give a fake.
//
// Thread rule: the object itself lives on the GUI thread (the manager's worker does the audio work on its own
// thread); extractEmbedding() is called on the GUI thread, must return at once and never wait for the worker.
// Destroy the object on the GUI thread; the merge engine holds it through a QPointer and forgets it when it goes.
class DiarizationEmbeddingSource : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    /// Starts extracting the embedding of the voice heard between `start` and `end` (seconds on the stream's own
    /// timeline). The future finishes with one result: the embedding, or an empty list when none could be made
    /// (for example when the manager's buffer no longer holds the span). It never fails; a future that is
    /// cancelled, or finishes without a result, counts as an empty embedding.
    virtual QFuture<QList<float>> extractEmbedding(double start, double end) = 0;
};
