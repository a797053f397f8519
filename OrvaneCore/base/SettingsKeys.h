#pragma once

#include <QString>

#include "base/Setting.h"

// The settings the program stores in QSettings, each with its key, its type and its value while absent, spelled
// once. The keys are what users' settings files hold: never change one. (The updater keeps its own two keys,
// "appUpdater_lastCheckDate" and "appUpdater_dismissedVersion", in AppUpdater.h, its only reader.)
//
// A class doing a piece of work on a setting is given its value, or a function that reads it afresh
// (app/composition/StoredSettings.h), by the part of the program that starts the work.
namespace SettingsKeys
{

/// The input device chosen on the Voice page (a device identifier; empty or absent: the system default), used by
/// recording and voice enrolment.
inline const Setting<QString> kSelectedInputDevice { "selectedInputDeviceUID", QString() };
/// The voice match threshold, a cosine similarity. A stored 0 also stands for the fallback, which was measured
/// on recorded voices (kDefaultVoiceSimilarityThreshold, voiceid/VoiceMatcher.h, says how).
inline constexpr Setting<double> kVoiceSimilarityThreshold { "voiceID_similarityThreshold", 0.90 };
/// The cosine similarity from which a segment without a speaker goes to the speaker whose voice it has; a stored
/// zero or negative value also stands for the fallback.
inline constexpr Setting<double> kEmbeddingMatchThreshold { "embeddingMatchThreshold", 0.4 };
/// The diarization engine (DiarizationMode's raw value); absent or unrecognised: the windowed mode.
inline const Setting<QString> kDiarizationMode { "diarizationMode", QString() };
/// The agent server's base URL.
inline const Setting<QString> kAgentEndpoint { "aiEndpoint", QStringLiteral("https://localhost:8443/v1") };
/// The agent the chat talks to (an empty text stays empty).
inline const Setting<QString> kChatAgent { "chatAgentId", QStringLiteral("velmar") };
/// The data folder, when the user moved it; empty or absent: the default folder.
inline const Setting<QString> kDataFolder { "orvaneFolder", QString() };
/// A global shortcut's key sequence is stored under this prefix and the shortcut's name.
inline constexpr const char* kShortcutPrefix = "shortcut_";

} // namespace SettingsKeys
