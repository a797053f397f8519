/*
 * Stores interleaved samples in the list that matches their type and derives the frame count from
 * it.
 */
#include "audio/AudioBuffer.h"

AudioBuffer::AudioBuffer(AudioFormat format, QList<float> interleaved)
    : m_format(format)
    , m_float(std::move(interleaved))
{
    // Overrides the caller's sampleFormat, because frameLength() uses it to choose which list to
    // count.
    m_format.sampleFormat = SampleFormat::Float32;
}

AudioBuffer::AudioBuffer(AudioFormat format, QList<qint16> interleaved)
    : m_format(format)
    , m_int16(std::move(interleaved))
{
    m_format.sampleFormat = SampleFormat::Int16;
}

qsizetype AudioBuffer::frameLength() const
{
    if (m_format.channels < 1)
        return 0;
    const qsizetype samples = m_format.sampleFormat == SampleFormat::Float32 ? m_float.size() : m_int16.size();
    // Integer division drops a partial frame: 7 samples in 2 channels give 3.
    return samples / m_format.channels;
}
