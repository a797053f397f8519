#include <string_view>

#include <gtest/gtest.h>

#include "base/SettingsKeys.h"

namespace
{

// Users' settings files hold these strings: a key renamed in the code would silently drop what they chose.
TEST(SettingsKeys, AreTheStringsStoredSettingsHold)
{
    const std::pair<const char*, std::string_view> keys[] = {
        { SettingsKeys::kSelectedInputDevice.key, "selectedInputDeviceUID" },
        { SettingsKeys::kVoiceSimilarityThreshold.key, "voiceID_similarityThreshold" },
        { SettingsKeys::kEmbeddingMatchThreshold.key, "embeddingMatchThreshold" },
        { SettingsKeys::kDiarizationMode.key, "diarizationMode" },
        { SettingsKeys::kAgentEndpoint.key, "aiEndpoint" },
        { SettingsKeys::kChatAgent.key, "chatAgentId" },
        { SettingsKeys::kDataFolder.key, "orvaneFolder" },
        { SettingsKeys::kShortcutPrefix, "shortcut_" },
    };
    for (const auto& [key, stored] : keys)
        EXPECT_EQ(std::string_view(key), stored);
}

} // namespace
