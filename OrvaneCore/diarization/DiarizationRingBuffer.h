#pragma once

#include <algorithm>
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

    /// Appends the samples; anything beyond the capacity is no longer held.
    void append(std::span<const float> samples);
    /// A copy of the samples from `start` up to, not including, `end` (seconds, truncated to sample indices);
    /// nothing when the buffer does not hold the whole span or the span is empty.
    std::optional<std::vector<float>> samples(double start, double end) const;
    void clear();

    /// Stream sample index of the first sample held.
    std::int64_t startOffset() const { return m_storageOffset + std::int64_t(m_samples.size()) - size(); }
    /// The number of samples held: at most maxRingBufferSamples.
    std::int64_t size() const { return std::min<std::int64_t>(std::int64_t(m_samples.size()), maxRingBufferSamples); }

private:
    // The storage runs up to twice the capacity before its oldest samples are dropped in one move, so a full
    // buffer does not move 60 s of samples for every buffer that arrives.
    std::vector<float> m_samples;
    std::int64_t m_storageOffset = 0; // stream sample index of m_samples[0]
};
