/*
 * Keeps the recent samples in one vector and turns stream times into positions in it through
 * m_storageOffset.
 */
#include "diarization/DiarizationRingBuffer.h"
#include "SampleRate.h"

void DiarizationRingBuffer::append(std::span<const float> samples)
{
    m_samples.insert(m_samples.end(), samples.begin(), samples.end());
    const std::int64_t stored = std::int64_t(m_samples.size());
    // Trimming starts above 1920000 stored samples: 1920100 stored gives an excess of 960100,
    // which leaves 960000 and moves the offset on by 960100.
    if (stored > 2 * maxRingBufferSamples) {
        const std::int64_t excess = stored - maxRingBufferSamples;
        m_samples.erase(m_samples.begin(), m_samples.begin() + excess);
        m_storageOffset += excess;
    }
}

std::optional<std::vector<float>> DiarizationRingBuffer::samples(double start, double end) const
{
    const std::int64_t first = std::int64_t(start * kStreamSampleRate);
    const std::int64_t last = std::int64_t(end * kStreamSampleRate);
    const std::int64_t held = startOffset();
    // Storage may still contain samples older than `held`; refusing them keeps the answer
    // independent of when the last trim ran.
    if (first < held || last > held + size() || last <= first)
        return std::nullopt;
    return std::vector<float>(
        m_samples.begin() + (first - m_storageOffset), m_samples.begin() + (last - m_storageOffset));
}

void DiarizationRingBuffer::clear()
{
    m_samples.clear();
    m_samples.shrink_to_fit();
    m_storageOffset = 0;
}
