/*
 * Keeps a sliding window of samples whose start offset grows by exactly what is dropped, so stream
 * times stay valid.
 */
#include "DiarizationRingBuffer.h"

void DiarizationRingBuffer::append(std::span<const float> samples)
{
    m_samples.insert(m_samples.end(), samples.begin(), samples.end());
    const std::int64_t excess = size() - maxRingBufferSamples;
    if (excess > 0) {
        m_samples.erase(m_samples.begin(), m_samples.begin() + excess);
        m_startOffset += excess;
    }
}

std::optional<std::vector<float>> DiarizationRingBuffer::samples(double start, double end) const
{
    // After 976000 samples the offset is 16000, so 0.5 s gives 8000 - 16000 = -8000: already
    // dropped, nothing returned.
    const std::int64_t relativeStart = std::int64_t(start * 16000.0) - m_startOffset;
    const std::int64_t relativeEnd = std::int64_t(end * 16000.0) - m_startOffset;
    if (relativeStart < 0 || relativeEnd > size() || relativeEnd <= relativeStart)
        return std::nullopt;
    return std::vector<float>(m_samples.begin() + relativeStart, m_samples.begin() + relativeEnd);
}

void DiarizationRingBuffer::clear()
{
    m_samples.clear();
    // Stream time starts again at zero.
    m_startOffset = 0;
}
