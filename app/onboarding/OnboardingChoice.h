#pragma once

#include <QString>

#include "audio/PermissionManager.h"

// The user's "Continue without microphone" (or "without meeting audio"), kept across launches: the welcome screen
// comes back only when something is missing now that was there when the user went on.
//
// Thread rule: GUI thread (QSettings of the application).
namespace OnboardingChoice
{

/// The settings key: the required permissions that were missing when the user went on without them.
inline const QString kSettingsKey = QStringLiteral("permissionOnboardingContinuedWithout");

/// Keeps that the user went on while the microphone and screen and audio capture had these statuses.
void rememberContinued(PermissionManager::Status microphone, PermissionManager::Status screenRecording);

/// Whether the user has already gone on without everything these statuses lack (nothing lacking counts too).
bool continuedWithout(PermissionManager::Status microphone, PermissionManager::Status screenRecording);

} // namespace OnboardingChoice
