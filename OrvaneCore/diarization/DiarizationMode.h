#pragma once

#include <array>
#include <optional>

#include <QString>

class QSettings;

// The live diarization mode chosen in the settings: Streaming runs the engine's StreamingDiarizer (four speaker
// slots), Windowed its WindowedDiarizer on 10 s windows. The values stored in the settings, "sortformer" and
// "pyannoteStreaming", are older names of the same two modes, kept so that stored settings still read; nothing
// else uses them.
enum class DiarizationMode { Streaming, Windowed };

inline constexpr std::array<DiarizationMode, 2> kAllDiarizationModes
    = { DiarizationMode::Streaming, DiarizationMode::Windowed };

/// The value stored in the settings: "sortformer" (Streaming) or "pyannoteStreaming" (Windowed).
QString rawValue(DiarizationMode mode);
/// The mode's name in logs: "streaming" or "windowed".
QString modeName(DiarizationMode mode);
/// No value for an unrecognised text (the comparison is exact, case included).
std::optional<DiarizationMode> diarizationModeFromRawValue(QStringView raw);
QString displayName(DiarizationMode mode);
/// Length of one diarization window, seconds.
double chunkSeconds(DiarizationMode mode);
/// Step between the starts of successive windows, seconds.
double chunkSkipSeconds(DiarizationMode mode);

/// The stored mode; a missing or unrecognised value counts as Windowed.
DiarizationMode diarizationModeFromSettings(const QSettings& settings);
