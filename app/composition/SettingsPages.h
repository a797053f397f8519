#pragma once

#include <functional>

#include "settings/SettingsWindow.h"

class ApiKeyCache;
class AppUpdater;
class Clock;
class DataFolder;
class ModelPreloader;
class QWidget;
class VoiceID;

/// What the settings window's pages show and change; all outlive the window.
struct SettingsPageServices
{
    AppUpdater& updater;
    DataFolder& dataFolder;
    ApiKeyCache& apiKeys;
    VoiceID& voices;
    ModelPreloader& preloader;
    Clock& clock;
};

/// The settings window's pages: general (updates, the data folder, the push-to-talk shortcut), the agent server,
/// and the voices.
SettingsWindow::Pages makeSettingsPages(const SettingsPageServices& services);

/// The voice settings' enrolment: a sheet over `over` that records the user's voice from the sound server's
/// microphone into `voices`, calling `onComplete` when an enrolment is stored.
std::function<void(QWidget* over, std::function<void()> onComplete)> voiceEnrollmentOpener(
    VoiceID& voices, Clock& clock);
