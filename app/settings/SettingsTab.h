#pragma once

#include <array>
#include <optional>

#include <QString>
#include <QStringView>

// The settings window's pages, in the order of its tab column. The raw value is the tab's identity and its title.
enum class SettingsTab { general, ai, voice };

inline constexpr std::array<SettingsTab, 3> kAllSettingsTabs
    = { SettingsTab::general, SettingsTab::ai, SettingsTab::voice };

/// "General", "AI" or "Voice".
QString rawValue(SettingsTab tab);
/// Exactly one of the three raw values, case included; no tab for any other text.
std::optional<SettingsTab> settingsTabFromRawValue(QStringView raw);
/// The symbol drawn in the tab column: "gearshape", "brain" or "waveform".
QString symbolName(SettingsTab tab);
