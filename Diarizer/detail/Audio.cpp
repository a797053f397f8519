/*
 * Checks and loads the engine's audio: both functions report a refusal as a DiarizerError value,
 * and readWav itself tests only the rate, so content checks are left to checkSamples.
 */
#include "Audio.h"

#include <cmath>

#include "Features.h"
#include "MonoAudioFile.h"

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
    auto audio = MonoAudioFile::read(file);
    // Only an unreadable file keeps its own kind and reason. Other read failures fall to the next
    // test, where !audio comes first so that the rate is read only from a successful result.
    if (!audio && audio.error().kind == MonoAudioFile::Error::Kind::Unreadable)
        return makeUnexpected(DiarizerError { DiarizerError::Kind::FileUnreadable,
            "Cannot read audio file " + file.string() + ": " + audio.error().reason });
    if (!audio || audio->sampleRate != kStreamSampleRate)
        return makeUnexpected(DiarizerError { DiarizerError::Kind::InvalidAudio, "Audio must be 16 kHz mono" });
    return std::move(audio->samples);
}

} // namespace diarizer::detail
