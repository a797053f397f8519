#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "Fft.h"
#include "SampleRate.h"

// Frame features of 16 kHz mono audio: 25 ms Hamming frames every 10 ms, 40 log-mel bands, cepstra, frame
// level and pitch. One extractor serves one stream; it keeps the samples of an unfinished frame between calls.
namespace diarizer::detail
{

inline constexpr std::size_t kFrameLength = 400;
inline constexpr std::size_t kFrameHop = 160;
inline constexpr double kFrameSeconds = double(kFrameHop) / kStreamSampleRate;
inline constexpr std::size_t kMelBands = 40;
inline constexpr std::size_t kCepstra = 16;

struct FeatureTrack
{
    std::vector<float> logMel; ///< kMelBands per frame, level-normalised (the frame's band mean removed)
    std::vector<float> cepstra; ///< kCepstra per frame (c1 .. c16 of the log-mel bands)
    std::vector<float> levelDb; ///< frame level in dB relative to full scale
    std::vector<float> logF0; ///< natural log of the pitch in Hz; 0 for unvoiced frames
    std::vector<std::uint8_t> voiced;

    std::size_t size() const { return levelDb.size(); }
    const float* mel(std::size_t frame) const { return logMel.data() + frame * kMelBands; }
    const float* cep(std::size_t frame) const { return cepstra.data() + frame * kCepstra; }
    /// Drops the first count frames (the streaming diarizer's bounded history).
    void dropFront(std::size_t count);
};

class FeatureExtractor
{
public:
    FeatureExtractor();

    /// Appends the frames completed by these samples to the track.
    void push(std::span<const float> samples, FeatureTrack& track);
    void reset() { m_pending.clear(); }

private:
    void computeFrame(const float* frame, FeatureTrack& track);

    Fft m_fft;
    std::vector<float> m_window;
    std::vector<float> m_melWeights; ///< kMelBands x (fft/2+1)
    std::vector<std::size_t> m_melFirst;
    std::vector<std::size_t> m_melLast;
    std::vector<float> m_dct; ///< kCepstra x kMelBands
    std::vector<float> m_pending;
    std::vector<float> m_frame;
    std::vector<float> m_power;
    std::vector<std::complex<float>> m_scratch;
};

/// Features of a whole stretch of samples.
FeatureTrack extractFeatures(std::span<const float> samples);

/// Level statistics from which the speech threshold follows; kept as a histogram so that a stream can add to it.
class LevelHistogram
{
public:
    void add(float levelDb);
    /// Level above which a frame counts as speech.
    float speechThreshold() const;
    std::size_t count() const { return m_count; }

private:
    float percentile(double p) const;

    static constexpr int kMinDb = -100;
    static constexpr int kBins = 101;
    std::vector<std::size_t> m_bins = std::vector<std::size_t>(kBins, 0);
    std::size_t m_count = 0;
};

/// Speech mask of the frames [first, last): level above the threshold, pauses shorter than 0.3 s filled, runs
/// shorter than 0.1 s dropped.
std::vector<std::uint8_t> speechMask(const FeatureTrack& track, std::size_t first, std::size_t last, float threshold);

} // namespace diarizer::detail
