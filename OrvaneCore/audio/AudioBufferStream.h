#pragma once

#include <QObject>

#include "audio/AudioBuffer.h"

// The consumer's end of one capture: buffers arrive as signals until the stream finishes. A finished stream
// stays finished; a new capture gives a new stream.
//
// Thread rule: lives on the thread of the capture that made it; its signals are emitted there.
class AudioBufferStream : public QObject
{
    Q_OBJECT

public:
    explicit AudioBufferStream(QObject* parent = nullptr);

    bool isFinished() const { return m_finished; }

    /// Hands a buffer to the consumers; ignored once finished. Producer side only.
    void yield(const AudioBuffer& buffer);
    /// Ends the stream; emits finished() once. Producer side only.
    void finish();

signals:
    void bufferReceived(const AudioBuffer& buffer);
    void finished();

private:
    bool m_finished = false;
};
