/*
 * Maps each diarization mode to its stored text, its log and display names and its window timing,
 * and finds the mode again from the stored text. The mapping functions test for Streaming and give
 * the Windowed value otherwise, so a third mode would silently pass as Windowed until each of them
 * is extended.
 */
#include "diarization/DiarizationMode.h"

#include <QSettings>

#include "base/SettingsKeys.h"

QString rawValue(DiarizationMode mode)
{
    return mode == DiarizationMode::Streaming ? QStringLiteral("sortformer") : QStringLiteral("pyannoteStreaming");
}

QString modeName(DiarizationMode mode)
{
    return mode == DiarizationMode::Streaming ? QStringLiteral("streaming") : QStringLiteral("windowed");
}

std::optional<DiarizationMode> diarizationModeFromRawValue(QStringView raw)
{
    // Compares with what rawValue() gives, so reading and storing cannot drift apart; a mode left
    // out of kAllDiarizationModes would not be recognised.
    for (DiarizationMode mode : kAllDiarizationModes) {
        if (raw == rawValue(mode))
            return mode;
    }
    return std::nullopt;
}

QString displayName(DiarizationMode mode)
{
    return mode == DiarizationMode::Streaming ? QStringLiteral("Fast, max 4 speakers")
                                              : QStringLiteral("Higher accuracy, 6+ speakers");
}

double chunkSeconds(DiarizationMode mode)
{
    return mode == DiarizationMode::Streaming ? 3.0 : 10.0;
}

double chunkSkipSeconds(DiarizationMode mode)
{
    return mode == DiarizationMode::Streaming ? 1.5 : 5.0;
}

DiarizationMode diarizationModeFromSettings(const QSettings& settings)
{
    return diarizationModeFromRawValue(SettingsKeys::kDiarizationMode.read(settings))
        .value_or(DiarizationMode::Windowed);
}
