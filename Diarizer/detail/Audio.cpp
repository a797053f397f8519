#include "Audio.h"

#include <cmath>

#include <sndfile.h>

#include "Features.h"

namespace diarizer::detail
{

std::optional<DiarizerError> checkSamples(std::span<const float> samples, int sampleRate)
{
    if (sampleRate != kStreamSampleRate)
        return DiarizerError { DiarizerError::Kind::InvalidAudio, "Audio must be 16 kHz mono" };
    if (samples.empty())
        return DiarizerError { DiarizerError::Kind::InvalidAudio, "No audio samples" };
    for (float s : samples) {
        if (!std::isfinite(s))
            return DiarizerError { DiarizerError::Kind::InvalidAudio, "Audio holds samples that are not numbers" };
    }
    return std::nullopt;
}

Result<std::vector<float>> readWav(const std::filesystem::path& file)
{
    SF_INFO info {};
    SNDFILE* handle = sf_open(file.c_str(), SFM_READ, &info);
    if (!handle)
        return makeUnexpected(DiarizerError { DiarizerError::Kind::FileUnreadable,
            "Cannot read audio file " + file.string() + ": " + sf_strerror(nullptr) });
    if (info.samplerate != kStreamSampleRate || info.channels < 1) {
        sf_close(handle);
        return makeUnexpected(DiarizerError { DiarizerError::Kind::InvalidAudio, "Audio must be 16 kHz mono" });
    }
    std::vector<float> interleaved(static_cast<std::size_t>(info.frames) * std::size_t(info.channels));
    const sf_count_t read = sf_readf_float(handle, interleaved.data(), info.frames);
    sf_close(handle);
    std::vector<float> mono(std::size_t(read > 0 ? read : 0));
    for (std::size_t i = 0; i < mono.size(); ++i) {
        float sum = 0.0f;
        for (int c = 0; c < info.channels; ++c)
            sum += interleaved[i * std::size_t(info.channels) + std::size_t(c)];
        mono[i] = sum / float(info.channels);
    }
    return mono;
}

} // namespace diarizer::detail
