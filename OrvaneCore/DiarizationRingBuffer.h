#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

// The most recent samples of one live stream (16 kHz mono), at most 60 s, addressed by stream time.
//
// Thread rule: a plain value; used by one thread at a time (the diarization manager's worker).
class DiarizationRingBuffer
{
public:
    static constexpr std::int64_t maxRingBufferSamples = 960000;

    /// Appends the samples; anything beyond the capacity is dropped from the front in one step.
    void append(std::span<const float> samples);
    /// A copy of the samples from `start` up to, not including, `end` (seconds, truncated to sample indices);
    /// nothing when the buffer does not hold the whole span or the span is empty.
    std::optional<std::vector<float>> samples(double start, double end) const;
    void clear();

    /// Stream sample index of the first sample held.
    std::int64_t startOffset() const { return m_startOffset; }
    std::int64_t size() const { return std::int64_t(m_samples.size()); }

private:
    std::vector<float> m_samples;
    std::int64_t m_startOffset = 0;
};
