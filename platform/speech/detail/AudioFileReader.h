#pragma once

#include <vector>

#include <QString>

#include "Expected.h"

namespace speech::detail
{

/// The samples of an audio file (WAV and the other formats libsndfile reads), mixed to mono and resampled to
/// 16 kHz; the error names the file and the reason.
Expected<std::vector<float>, QString> readMono16k(const QString& path);

} // namespace speech::detail
