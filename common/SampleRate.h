#pragma once

// The one sample rate of every stream inside Orvane: captured audio is converted to 16 kHz mono float samples
// before anything else sees it, and recognition, diarization, the sample clock and the recordings all count in it.
// Header-only and free of Qt, so the diarization engine shares it too.
inline constexpr int kStreamSampleRate = 16000;
