#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include <QString>

#include "Expected.h"

struct fe_s;

namespace speech::detail
{

// The cepstral mean of a whole recording's speech, second by second, so a decoder can start each utterance from
// the mean of the speech around it: the voice and the channel of that part of the recording, known before its first
// frame is decoded, where a live decoder starts from the model's mean and from what it heard before.
//
// Thread rule: immutable after measure(); any thread.
class CepstralMeanTrack
{
public:
    /// How far on either side of an utterance's start the speech counts towards its mean: some 30 s, enough
    /// speech for a steady mean, short enough to follow a change of speaker in a remote stream.
    static constexpr double kHalfWindowSeconds = 15;

    /// The cepstra of the frames that `frontEnd` (a decoder's own, so the same features it decodes) passes as
    /// speech in `samples` (16 kHz), summed by second. Leaves `frontEnd` at the end of a stream: start it again
    /// before decoding.
    static Expected<CepstralMeanTrack, QString> measure(fe_s* frontEnd, std::span<const std::int16_t> samples);

    /// The mean over the speech within kHalfWindowSeconds of `seconds` (from the samples' start), or over the
    /// whole recording when that window holds under a second of speech; none when the recording does.
    std::optional<std::vector<float>> meanAround(double seconds) const;

private:
    std::optional<std::vector<float>> meanOver(std::size_t fromSecond, std::size_t toSecond) const;

    std::size_t m_size = 0; // cepstral coefficients a frame
    std::vector<double> m_sums; // m_size a second
    std::vector<std::int64_t> m_frames; // speech frames a second
};

} // namespace speech::detail
