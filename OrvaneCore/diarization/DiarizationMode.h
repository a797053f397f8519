#pragma once

#include <array>
#include <optional>

#include <QString>

#include "base/SettingsKeys.h"

class QSettings;

// The live diarization mode chosen in the settings.
// Here Sortformer ("sortformer") is the engine's four-slot StreamingDiarizer and PyannoteStreaming
// ("pyannoteStreaming") its WindowedDiarizer on 10 s windows; no neural model of those names is involved.
enum class DiarizationMode { Sortformer, PyannoteStreaming };

inline constexpr std::array<DiarizationMode, 2> kAllDiarizationModes
    = { DiarizationMode::Sortformer, DiarizationMode::PyannoteStreaming };

inline constexpr const char* kDiarizationModeSettingsKey = SettingsKeys::kDiarizationMode;

QString rawValue(DiarizationMode mode);
/// No value for an unrecognised text (the comparison is exact, case included).
std::optional<DiarizationMode> diarizationModeFromRawValue(QStringView raw);
QString displayName(DiarizationMode mode);
/// Length of one diarization window, seconds.
double chunkSeconds(DiarizationMode mode);
/// Step between the starts of successive windows, seconds.
double chunkSkipSeconds(DiarizationMode mode);

/// The stored mode; a missing or unrecognised value counts as PyannoteStreaming.
DiarizationMode diarizationModeFromSettings(const QSettings& settings);
/// The stored mode, read from the application's settings.
DiarizationMode currentDiarizationMode();
