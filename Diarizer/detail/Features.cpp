/*
 * Turns 16 kHz samples into per-frame features and finds the frames that hold speech.
 * FeatureExtractor builds its window, mel and cosine tables once; push buffers samples and has
 * computeFrame append one entry per full frame to each array of the track, which keeps the arrays
 * in step. LevelHistogram derives a speech threshold from collected levels, and speechMask applies
 * a threshold to a track. Leftover samples wait in the extractor, so each stream needs its own
 * extractor and its samples in order.
 */
#include "Features.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace diarizer::detail
{

namespace
{

constexpr std::size_t kFftSize = 512;
constexpr double kMelLowHz = 60.0;
constexpr double kMelHighHz = 7600.0;
// Lags are in samples: at 16 kHz the search runs from 40 to 266, the division rounding down.
constexpr std::size_t kMinLag = kStreamSampleRate / 400; // 400 Hz
constexpr std::size_t kMaxLag = kStreamSampleRate / 60; // 60 Hz
constexpr float kVoicedCorrelation = 0.6f;
constexpr float kPitchFloorDb = -60.0f;

double hzToMel(double hz)
{
    return 2595.0 * std::log10(1.0 + hz / 700.0);
}
double melToHz(double mel)
{
    return 700.0 * (std::pow(10.0, mel / 2595.0) - 1.0);
}

// Normalised autocorrelation peak over the lags of 60 to 400 Hz; 0 when the frame is not periodic.
float pitchLag(const float* x, std::size_t n, float& correlation)
{
    correlation = 0.0f;
    std::vector<float> r(kMaxLag + 1, 0.0f);
    std::size_t best = 0;
    for (std::size_t lag = kMinLag; lag <= kMaxLag && lag < n; ++lag) {
        float xy = 0.0f;
        float xx = 0.0f;
        float yy = 0.0f;
        for (std::size_t i = 0; i + lag < n; ++i) {
            xy += x[i] * x[i + lag];
            xx += x[i] * x[i];
            yy += x[i + lag] * x[i + lag];
        }
        // Dividing by the energy of both overlapping parts keeps long lags, which have fewer
        // products, comparable with short ones. Silent input gives 0.
        const float d = std::sqrt(xx * yy);
        r[lag] = d > 1e-12f ? xy / d : 0.0f;
        if (best == 0 || r[lag] > r[best])
            best = lag;
    }
    if (best == 0)
        return 0.0f;
    // Prefer the octave above when it is nearly as periodic: the usual halving error of autocorrelation.
    const std::size_t half = best / 2;
    // For example, a best lag of 160 (100 Hz) at 0.9 yields to lag 80 (200 Hz) if that reaches
    // 0.765. Below kMinLag nothing was computed, so the range test comes first.
    if (half >= kMinLag && r[half] >= 0.85f * r[best])
        best = half;
    correlation = r[best];
    return float(best);
}

} // namespace

void FeatureTrack::dropFront(std::size_t count)
{
    // Every array must lose the same frames, or an index would mean different moments in different
    // arrays. A count beyond the end empties the track.
    count = std::min(count, size());
    logMel.erase(logMel.begin(), logMel.begin() + std::ptrdiff_t(count * kMelBands));
    cepstra.erase(cepstra.begin(), cepstra.begin() + std::ptrdiff_t(count * kCepstra));
    levelDb.erase(levelDb.begin(), levelDb.begin() + std::ptrdiff_t(count));
    logF0.erase(logF0.begin(), logF0.begin() + std::ptrdiff_t(count));
    voiced.erase(voiced.begin(), voiced.begin() + std::ptrdiff_t(count));
}

FeatureExtractor::FeatureExtractor()
    : m_fft(kFftSize)
    , m_window(kFrameLength)
    , m_melWeights(kMelBands * (kFftSize / 2 + 1), 0.0f)
    , m_melFirst(kMelBands)
    , m_melLast(kMelBands)
    , m_dct(kCepstra * kMelBands)
{
    for (std::size_t i = 0; i < kFrameLength; ++i)
        m_window[i] = float(0.54 - 0.46 * std::cos(2.0 * std::numbers::pi * double(i) / double(kFrameLength - 1)));

    const std::size_t bins = kFftSize / 2 + 1;
    const double lowMel = hzToMel(kMelLowHz);
    const double highMel = hzToMel(kMelHighHz);
    // The edges are evenly spaced in mel. Band b rises from edge b to its peak at edge b+1 and
    // falls to zero at edge b+2, so neighbouring bands overlap by half.
    std::vector<double> edges(kMelBands + 2);
    for (std::size_t i = 0; i < edges.size(); ++i)
        edges[i] = melToHz(lowMel + (highMel - lowMel) * double(i) / double(kMelBands + 1));
    for (std::size_t b = 0; b < kMelBands; ++b) {
        // The range of used bins is half-open and starts inverted, so min and max can narrow it
        // and a band that caught no bin is recognised by first >= last.
        m_melFirst[b] = bins;
        m_melLast[b] = 0;
        for (std::size_t k = 0; k < bins; ++k) {
            const double hz = double(k) * kStreamSampleRate / double(kFftSize);
            double w = 0.0;
            if (hz > edges[b] && hz <= edges[b + 1])
                w = (hz - edges[b]) / (edges[b + 1] - edges[b]);
            else if (hz > edges[b + 1] && hz < edges[b + 2])
                w = (edges[b + 2] - hz) / (edges[b + 2] - edges[b + 1]);
            if (w > 0.0) {
                m_melWeights[b * bins + k] = float(w);
                m_melFirst[b] = std::min(m_melFirst[b], k);
                m_melLast[b] = std::max(m_melLast[b], k + 1);
            }
        }
        if (m_melFirst[b] >= m_melLast[b]) {
            // A band narrower than one bin takes the nearest bin.
            const std::size_t k
                = std::min(bins - 1, std::size_t(std::lround(edges[b + 1] * kFftSize / kStreamSampleRate)));
            m_melWeights[b * bins + k] = 1.0f;
            m_melFirst[b] = k;
            m_melLast[b] = k + 1;
        }
    }
    for (std::size_t c = 0; c < kCepstra; ++c) {
        // Starting at c + 1 leaves out the constant cosine. The remaining rows each sum to zero
        // over the bands, so a change of overall level does not alter the cepstra.
        for (std::size_t b = 0; b < kMelBands; ++b)
            m_dct[c * kMelBands + b] = float(std::cos(std::numbers::pi * double(c + 1) * (double(b) + 0.5) / kMelBands)
                * std::sqrt(2.0 / kMelBands));
    }
}

void FeatureExtractor::push(std::span<const float> samples, FeatureTrack& track)
{
    m_pending.insert(m_pending.end(), samples.begin(), samples.end());
    std::size_t offset = 0;
    // Frames advance by the hop, and the samples the next frame needs stay buffered. How the audio
    // is split into calls therefore does not change the frames.
    while (m_pending.size() - offset >= kFrameLength) {
        computeFrame(m_pending.data() + offset, track);
        offset += kFrameHop;
    }
    m_pending.erase(m_pending.begin(), m_pending.begin() + std::ptrdiff_t(offset));
}

void FeatureExtractor::computeFrame(const float* samples, FeatureTrack& track)
{
    m_frame.resize(kFrameLength);
    float mean = 0.0f;
    for (std::size_t i = 0; i < kFrameLength; ++i)
        mean += samples[i];
    mean /= float(kFrameLength);
    double energy = 0.0;
    for (std::size_t i = 0; i < kFrameLength; ++i) {
        // A constant offset would otherwise count as level and look periodic to the pitch search.
        const float v = samples[i] - mean;
        energy += double(v) * v;
        m_frame[i] = v;
    }
    // The small constant keeps the logarithm finite: pure silence gives -120 dB.
    const float levelDb = float(10.0 * std::log10(energy / kFrameLength + 1e-12));

    float correlation = 0.0f;
    // The pitch search needs the frame before the window is applied below, as the taper would
    // distort the correlation. Quiet frames skip it, keep lag 0 and count as unvoiced.
    float lag = levelDb > kPitchFloorDb ? pitchLag(m_frame.data(), kFrameLength, correlation) : 0.0f;
    const bool isVoiced = lag > 0.0f && correlation >= kVoicedCorrelation;

    for (std::size_t i = 0; i < kFrameLength; ++i)
        m_frame[i] *= m_window[i];
    m_fft.powerSpectrum(m_frame.data(), kFrameLength, m_scratch, m_power);

    const std::size_t bins = kFftSize / 2 + 1;
    float bands[kMelBands];
    float bandMean = 0.0f;
    for (std::size_t b = 0; b < kMelBands; ++b) {
        float sum = 0.0f;
        for (std::size_t k = m_melFirst[b]; k < m_melLast[b]; ++k)
            sum += m_melWeights[b * bins + k] * m_power[k];
        // The floor keeps an empty band finite and stops very faint energy from producing large
        // negative values.
        bands[b] = std::log(sum + 1e-6f);
        bandMean += bands[b];
    }
    bandMean /= float(kMelBands);
    for (std::size_t c = 0; c < kCepstra; ++c) {
        float sum = 0.0f;
        for (std::size_t b = 0; b < kMelBands; ++b)
            sum += m_dct[c * kMelBands + b] * bands[b];
        track.cepstra.push_back(sum);
    }
    for (std::size_t b = 0; b < kMelBands; ++b)
        track.logMel.push_back(bands[b] - bandMean);
    track.levelDb.push_back(levelDb);
    // A lag of 80 gives log(200), about 5.3. The 0 of an unvoiced frame is only a filler, so
    // readers must check voiced first.
    track.logF0.push_back(isVoiced ? std::log(float(kStreamSampleRate) / lag) : 0.0f);
    track.voiced.push_back(isVoiced ? 1 : 0);
}

FeatureTrack extractFeatures(std::span<const float> samples)
{
    FeatureExtractor extractor;
    FeatureTrack track;
    // The count serves only to reserve memory; input shorter than one frame gives an empty track.
    const std::size_t frames = samples.size() >= kFrameLength ? (samples.size() - kFrameLength) / kFrameHop + 1 : 0;
    track.logMel.reserve(frames * kMelBands);
    track.cepstra.reserve(frames * kCepstra);
    track.levelDb.reserve(frames);
    extractor.push(samples, track);
    return track;
}

void LevelHistogram::add(float levelDb)
{
    // Bins are 1 dB wide, and levels outside the range count in the first or last bin. Rounding
    // down puts -30.2 in the bin of -31.
    const int bin = std::clamp(int(std::floor(levelDb)) - kMinDb, 0, kBins - 1);
    ++m_bins[std::size_t(bin)];
    ++m_count;
}

float LevelHistogram::percentile(double p) const
{
    const double target = p * double(m_count);
    double seen = 0.0;
    for (int b = 0; b < kBins; ++b) {
        seen += double(m_bins[std::size_t(b)]);
        // The test for seen > 0 keeps p = 0 from stopping at an empty first bin. The result is the
        // middle of the bin, so it is exact to half a decibel.
        if (seen >= target && seen > 0.0)
            return float(b + kMinDb) + 0.5f;
    }
    return float(kMinDb + kBins);
}

float LevelHistogram::speechThreshold() const
{
    constexpr float kAbsoluteFloorDb = -65.0f;
    // With no levels collected the threshold is 0 dB, about the level of a full-scale signal.
    if (m_count == 0)
        return 0.0f;
    const float floorDb = std::max(percentile(0.10), -80.0f);
    const float peakDb = percentile(0.95);
    // Digital silence or a quiet room: far below the peak. A stretch of continuous speech: its quiet frames are
    // still speech, so the threshold never rises above 25 dB under the peak.
    const float threshold = std::min(peakDb - 25.0f, std::max(floorDb + 10.0f, peakDb - 40.0f));
    // With a floor of -70 and a peak of -20 the threshold is -60. Continuous speech with a floor
    // of -35 and a peak of -15 would give -25, but the cap lowers it to -40.
    return std::max(threshold, kAbsoluteFloorDb);
}

std::vector<std::uint8_t> speechMask(const FeatureTrack& track, std::size_t first, std::size_t last, float threshold)
{
    constexpr std::size_t kMaxPause = 30;
    constexpr std::size_t kMinRun = 10;
    const std::size_t n = last > first ? last - first : 0;
    // The mask is indexed from first, not from the start of the track, and last is exclusive. An
    // empty or reversed range gives an empty mask.
    std::vector<std::uint8_t> mask(n, 0);
    for (std::size_t i = 0; i < n; ++i)
        mask[i] = track.levelDb[first + i] > threshold ? 1 : 0;
    // Fill short pauses inside speech.
    std::size_t lastSpeech = n;
    for (std::size_t i = 0; i < n; ++i) {
        if (!mask[i])
            continue;
        // lastSpeech equal to n means no speech yet, so leading silence is not filled. A pause of
        // 29 frames is closed, one of 30 stays open.
        if (lastSpeech != n && i - lastSpeech - 1 > 0 && i - lastSpeech - 1 < kMaxPause)
            std::fill(mask.begin() + std::ptrdiff_t(lastSpeech + 1), mask.begin() + std::ptrdiff_t(i), 1);
        lastSpeech = i;
    }
    // Drop clicks.
    for (std::size_t i = 0; i < n;) {
        if (!mask[i]) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < n && mask[j])
            ++j;
        // Runs are measured after the pauses are filled: two bursts of 5 frames with 4 between
        // them form a run of 14 and survive, while a lone burst of 9 is erased.
        if (j - i < kMinRun)
            std::fill(mask.begin() + std::ptrdiff_t(i), mask.begin() + std::ptrdiff_t(j), 0);
        i = j;
    }
    return mask;
}

} // namespace diarizer::detail
