#include <string_view>

#include <gtest/gtest.h>

#include <QSettings>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariant>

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

namespace
{

const Setting<double> kNumber { "number", 0.5 };
const Setting<QString> kText { "text", QStringLiteral("fallback") };

struct StoredCase
{
    const char* name;
    QVariant number; // what the file holds under each key; invalid: absent
    QVariant text;
    double readNumber;
    QString readText;
};

class SettingRead : public testing::TestWithParam<StoredCase>
{ };

// Values go through a settings file and come back as the file spells them, as a user's settings do.
TEST_P(SettingRead, GivesTheStoredValueOrTheFallback)
{
    const QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("Orvane.conf"));
    {
        QSettings file(path, QSettings::IniFormat);
        if (GetParam().number.isValid())
            file.setValue(kNumber.name(), GetParam().number);
        if (GetParam().text.isValid())
            file.setValue(kText.name(), GetParam().text);
    }
    const QSettings file(path, QSettings::IniFormat);
    EXPECT_EQ(kNumber.read(file), GetParam().readNumber);
    EXPECT_EQ(kText.read(file), GetParam().readText);
}

INSTANTIATE_TEST_SUITE_P(Setting, SettingRead,
    testing::Values(StoredCase { "Absent", {}, {}, 0.5, QStringLiteral("fallback") },
        StoredCase { "Stored", 0.8, QStringLiteral("chosen"), 0.8, QStringLiteral("chosen") },
        StoredCase { "StoredZeroAndEmpty", 0.0, QString(), 0.0, QString() },
        // A number stored as text, as a hand-edited file holds it; text that is no number reads as 0.
        StoredCase { "NumberAsText", QStringLiteral("0.25"), QStringLiteral("x"), 0.25, QStringLiteral("x") },
        StoredCase { "NoNumber", QStringLiteral("high"), QStringLiteral("x"), 0.0, QStringLiteral("x") },
        // A list (what an unquoted comma makes of a hand-edited value) is no text.
        StoredCase { "TextAsList", 1.0, QStringList { QStringLiteral("a"), QStringLiteral("b") }, 1.0,
            QStringLiteral("fallback") }),
    [](const testing::TestParamInfo<StoredCase>& info) { return std::string(info.param.name); });

TEST(Setting, WriteStoresUnderTheKey)
{
    const QTemporaryDir folder;
    QSettings file(folder.filePath(QStringLiteral("Orvane.conf")), QSettings::IniFormat);
    kText.write(file, QStringLiteral("written"));
    kNumber.write(file, 0.75);
    EXPECT_EQ(file.value(QStringLiteral("text")), QVariant(QStringLiteral("written")));
    EXPECT_EQ(kNumber.read(file), 0.75);
}

} // namespace
