#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "DiarizerTypes.h"

namespace diarizer::detail
{

/// The refusal for samples the engine cannot take: none at all, a rate other than 16 kHz, a value that is not
/// a finite number.
std::optional<DiarizerError> checkSamples(std::span<const float> samples, int sampleRate);

/// Mono 16 kHz samples of a WAV file (channels are averaged).
Result<std::vector<float>> readWav(const std::filesystem::path& file);

} // namespace diarizer::detail
