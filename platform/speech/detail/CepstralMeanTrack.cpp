/*
 * Runs a recording once through a decoder's front end and keeps, for each second, the sum of the
 * speech frames' cepstra and their number. meanAround() can then average any window by adding up
 * whole seconds, without touching the audio again. The sums lie in one flat table that grows
 * together with the frame counts, so a second's index is valid in both.
 */
#include "CepstralMeanTrack.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

#include <sphinxbase/fe.h>

#include "SampleRate.h"

namespace speech::detail
{

namespace
{

// A fixed-point build has integer cepstra in another scale, which the sums and the float means
// here do not convert.
static_assert(std::is_same_v<mfcc_t, float>, "the floating-point build of the front end");

constexpr std::int64_t kMinimumFrames = 100; // a second of speech

} // namespace

Expected<CepstralMeanTrack, QString> CepstralMeanTrack::measure(fe_s* frontEnd, std::span<const std::int16_t> samples)
{
    CepstralMeanTrack track;
    track.m_size = static_cast<std::size_t>(fe_get_output_size(frontEnd));
    constexpr std::size_t kRows = 128;
    std::vector<mfcc_t> cepstra(kRows * track.m_size);
    std::vector<mfcc_t*> rows(kRows);
    // The front end writes through an array of row pointers; these all lead into the one block.
    for (std::size_t row = 0; row < kRows; ++row)
        rows[row] = cepstra.data() + row * track.m_size;
    const auto add = [&track, &rows](std::size_t second, std::int32_t count) {
        // New entries are zero, so a second without speech adds nothing to a mean. With 13
        // coefficients, second 2 has its sums at 26 to 38.
        if (track.m_frames.size() <= second) {
            track.m_frames.resize(second + 1);
            track.m_sums.resize((second + 1) * track.m_size);
        }
        for (std::int32_t row = 0; row < count; ++row) {
            for (std::size_t i = 0; i < track.m_size; ++i)
                track.m_sums[second * track.m_size + i] += rows[static_cast<std::size_t>(row)][i];
        }
        track.m_frames[second] += count;
    };

    fe_start_stream(frontEnd);
    if (fe_start_utt(frontEnd) < 0)
        return makeUnexpected(QStringLiteral("The speech front end did not start."));
    // A second at a time, so each frame is counted in (about) the second it was heard: the voice detector holds
    // back a few tenths of a second at most.
    const std::size_t second = kStreamSampleRate;
    for (std::size_t offset = 0; offset < samples.size(); offset += second) {
        const std::int16_t* next = samples.data() + offset;
        std::size_t left = std::min(second, samples.size() - offset);
        while (left > 0) {
            // Goes in as the room in rows and comes back as the number of frames written, so it is
            // set anew for each call. The call also moves `next` and `left` past what it consumed.
            auto count = static_cast<std::int32_t>(kRows);
            const std::size_t before = left;
            if (fe_process_frames(frontEnd, &next, &left, rows.data(), &count, nullptr) < 0)
                return makeUnexpected(QStringLiteral("The speech front end failed on its input."));
            add(offset / second, count);
            // With nothing consumed and nothing produced, another call would change nothing and
            // the loop would not end.
            if (count == 0 && left == before)
                break; // less than a frame left, kept for the next second
        }
    }
    std::int32_t last = 0;
    if (fe_end_utt(frontEnd, rows[0], &last) < 0)
        return makeUnexpected(QStringLiteral("The speech front end did not end."));
    // Ending the utterance may release one more frame, which counts towards the last second. The
    // table is empty here only when there were no samples.
    add(track.m_frames.empty() ? 0 : track.m_frames.size() - 1, last);
    return track;
}

std::optional<std::vector<float>> CepstralMeanTrack::meanAround(double seconds) const
{
    const auto count = static_cast<double>(m_frames.size());
    // Clamped before the cast, since a negative double has no defined unsigned value. For 40.5 s
    // the range is 25 up to but not including 56; for 5 s it is 0 to 21.
    const auto from = static_cast<std::size_t>(std::clamp(std::floor(seconds - kHalfWindowSeconds), 0.0, count));
    const auto to = static_cast<std::size_t>(std::clamp(std::floor(seconds + kHalfWindowSeconds) + 1, 0.0, count));
    if (auto mean = meanOver(from, to))
        return mean;
    return meanOver(0, m_frames.size());
}

std::optional<std::vector<float>> CepstralMeanTrack::meanOver(std::size_t fromSecond, std::size_t toSecond) const
{
    std::vector<double> sum(m_size);
    std::int64_t frames = 0;
    for (std::size_t second = fromSecond; second < toSecond; ++second) {
        for (std::size_t i = 0; i < m_size; ++i)
            sum[i] += m_sums[second * m_size + i];
        frames += m_frames[second];
    }
    // Also keeps the division below away from zero frames.
    if (frames < kMinimumFrames)
        return std::nullopt;
    std::vector<float> mean(m_size);
    // Dividing the total by all frames weights each second by its speech: one with 90 frames
    // counts nine times as much as one with 10.
    for (std::size_t i = 0; i < m_size; ++i)
        mean[i] = static_cast<float>(sum[i] / static_cast<double>(frames));
    return mean;
}

} // namespace speech::detail
