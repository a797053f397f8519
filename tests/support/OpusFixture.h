#pragma once

#include <cmath>
#include <numbers>
#include <vector>

#include <opus/opusenc.h>

#include <QFile>
#include <QString>

// Ogg Opus files made at test time with libopusenc (48 kHz), and the tone bursts the audio tests look for.
// Link PkgConfig libopusenc to use it.
namespace testsupport
{

struct ToneBurst
{
    double startSeconds = 0;
    double seconds = 0.3;
    double hz = 1000;
    float amplitude = 0.5f;
};

/// Interleaved 48 kHz frames of `seconds` of silence with `bursts` on every channel; a burst on channel c > 0 is
/// `channelGain[c]` times as loud (1 when not given).
inline std::vector<float> burstSignal(
    double seconds, const std::vector<ToneBurst>& bursts, int channels = 1, std::vector<float> channelGain = {})
{
    constexpr int rate = 48000;
    std::vector<float> samples(size_t(seconds * rate) * size_t(channels), 0.0f);
    for (const ToneBurst& burst : bursts) {
        const size_t first = size_t(std::llround(burst.startSeconds * rate));
        const size_t frames = size_t(burst.seconds * rate);
        for (size_t i = 0; i < frames && (first + i) * channels < samples.size(); ++i) {
            const float v = burst.amplitude * float(std::sin(2 * std::numbers::pi * burst.hz * double(i) / rate));
            for (int c = 0; c < channels; ++c) {
                const float gain = size_t(c) < channelGain.size() ? channelGain[size_t(c)] : 1.0f;
                samples[(first + i) * size_t(channels) + size_t(c)] = v * gain;
            }
        }
    }
    return samples;
}

/// Writes interleaved 48 kHz float frames to `path` as Ogg Opus; false when libopusenc failed.
inline bool writeOpusFile(
    const QString& path, const std::vector<float>& interleaved, int channels, int complexity = 5, int bitrate = 64000)
{
    int error = 0;
    OggOpusComments* comments = ope_comments_create();
    OggOpusEnc* encoder
        = ope_encoder_create_file(QFile::encodeName(path).constData(), comments, 48000, channels, 0, &error);
    ope_comments_destroy(comments);
    if (!encoder)
        return false;
    bool ok = ope_encoder_ctl(encoder, OPUS_SET_COMPLEXITY(complexity)) == OPE_OK
        && ope_encoder_ctl(encoder, OPUS_SET_BITRATE(bitrate)) == OPE_OK;
    constexpr size_t kChunk = 48000;
    const size_t frames = interleaved.size() / size_t(channels);
    for (size_t at = 0; ok && at < frames; at += kChunk) {
        const size_t n = std::min(kChunk, frames - at);
        ok = ope_encoder_write_float(encoder, interleaved.data() + at * size_t(channels), int(n)) == OPE_OK;
    }
    ok = ope_encoder_drain(encoder) == OPE_OK && ok;
    ope_encoder_destroy(encoder);
    return ok;
}

/// The index of the first sample above `threshold` from `from` on, or -1.
inline long long firstAbove(const std::vector<float>& samples, float threshold, size_t from = 0)
{
    for (size_t i = from; i < samples.size(); ++i) {
        if (std::abs(samples[i]) > threshold)
            return (long long)i;
    }
    return -1;
}

} // namespace testsupport
