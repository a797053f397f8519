/*
 * Maps each tab to its title and symbol, and a title back to its tab by comparing it with what
 * rawValue returns, so both directions share one set of strings.
 */
#include "settings/SettingsTab.h"

QString rawValue(SettingsTab tab)
{
    switch (tab) {
    case SettingsTab::general:
        return QStringLiteral("General");
    case SettingsTab::ai:
        return QStringLiteral("AI");
    case SettingsTab::voice:
        return QStringLiteral("Voice");
    }
    // Serves only a value outside the three enumerators, for which the text is empty.
    return {};
}

std::optional<SettingsTab> settingsTabFromRawValue(QStringView raw)
{
    for (const SettingsTab tab : kAllSettingsTabs) {
        if (raw == rawValue(tab))
            return tab;
    }
    return std::nullopt;
}

QString symbolName(SettingsTab tab)
{
    switch (tab) {
    case SettingsTab::general:
        return QStringLiteral("gearshape");
    case SettingsTab::ai:
        return QStringLiteral("brain");
    case SettingsTab::voice:
        return QStringLiteral("waveform");
    }
    return {};
}
