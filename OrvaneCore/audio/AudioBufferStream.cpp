/*
 * Relays buffers as signals until finish() ends the stream.
 */
#include "audio/AudioBufferStream.h"

AudioBufferStream::AudioBufferStream(QObject* parent)
    : QObject(parent)
{ }

void AudioBufferStream::yield(const AudioBuffer& buffer)
{
    if (!m_finished)
        emit bufferReceived(buffer);
}

void AudioBufferStream::finish()
{
    if (m_finished)
        return;
    // Set before the signal, so a slot that calls finish() again cannot emit it twice.
    m_finished = true;
    emit finished();
}
