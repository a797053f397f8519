#pragma once

// The keys the program stores in QSettings, each spelled once. The strings are what users' settings files hold:
// never change one. Defaults that more than one part reads live beside their key. (The updater keeps its own
// two keys, "appUpdater_lastCheckDate" and "appUpdater_dismissedVersion", in AppUpdater.h, its only reader.)
namespace SettingsKeys
{

/// The input device chosen on the Voice page (a device identifier; empty or absent: the system default), used by
/// recording and voice enrolment.
inline constexpr const char* kSelectedInputDevice = "selectedInputDeviceUID";
/// The voice match threshold, a cosine similarity; 0 or absent: kDefaultVoiceSimilarityThreshold
/// (voiceid/VoiceMatcher.h).
inline constexpr const char* kVoiceSimilarityThreshold = "voiceID_similarityThreshold";
/// The cosine similarity from which a segment without a speaker goes to the speaker whose voice it has; missing,
/// zero or negative: kDefaultEmbeddingMatchThreshold.
inline constexpr const char* kEmbeddingMatchThreshold = "embeddingMatchThreshold";
inline constexpr double kDefaultEmbeddingMatchThreshold = 0.4;
/// The diarization engine (DiarizationMode's raw value).
inline constexpr const char* kDiarizationMode = "diarizationMode";
/// The agent server's base URL.
inline constexpr const char* kAgentEndpoint = "aiEndpoint";
/// The agent the chat talks to.
inline constexpr const char* kChatAgent = "chatAgentId";
/// The data folder, when the user moved it.
inline constexpr const char* kDataFolder = "orvaneFolder";
/// A global shortcut's key sequence is stored under this prefix and the shortcut's name.
inline constexpr const char* kShortcutPrefix = "shortcut_";

} // namespace SettingsKeys
