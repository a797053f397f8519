#include <string_view>

#include <gtest/gtest.h>

#include "base/SettingsKeys.h"

namespace
{

// Users' settings files hold these strings: a key renamed in the code would silently drop what they chose.
TEST(SettingsKeys, AreTheStringsStoredSettingsHold)
{
    const std::pair<const char*, std::string_view> keys[] = {
        { SettingsKeys::kSelectedInputDevice, "selectedInputDeviceUID" },
        { SettingsKeys::kVoiceSimilarityThreshold, "voiceID_similarityThreshold" },
        { SettingsKeys::kEmbeddingMatchThreshold, "embeddingMatchThreshold" },
        { SettingsKeys::kDiarizationMode, "diarizationMode" },
        { SettingsKeys::kAgentEndpoint, "aiEndpoint" },
        { SettingsKeys::kChatAgent, "chatAgentId" },
        { SettingsKeys::kDataFolder, "orvaneFolder" },
        { SettingsKeys::kShortcutPrefix, "shortcut_" },
    };
    for (const auto& [key, stored] : keys)
        EXPECT_EQ(std::string_view(key), stored);
}

} // namespace
