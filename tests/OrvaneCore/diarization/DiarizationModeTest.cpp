/*
 * Pins the strings and numbers of the diarization modes and the stream types, and how a stored
 * string turns back into a mode. The parser gives no value for text it does not know, while
 * reading from the settings falls back to Windowed unless the stored text is exactly the streaming
 * one.
 */
#include "diarization/DiarizationMode.h"

#include <utility>

#include <QSettings>

#include <gtest/gtest.h>

#include "base/SettingsKeys.h"
#include "transcript/StreamType.h"

namespace
{

TEST(DiarizationMode, RawValuesAndProperties)
{
    // The checks below name each mode by hand; a mode added to the list makes this size check
    // fail.
    ASSERT_EQ(kAllDiarizationModes.size(), 2u);
    EXPECT_EQ(kAllDiarizationModes[0], DiarizationMode::Streaming);
    EXPECT_EQ(rawValue(DiarizationMode::Streaming), u"sortformer");
    EXPECT_EQ(rawValue(DiarizationMode::Windowed), u"pyannoteStreaming");
    EXPECT_EQ(modeName(DiarizationMode::Streaming), u"streaming");
    EXPECT_EQ(modeName(DiarizationMode::Windowed), u"windowed");
    EXPECT_EQ(displayName(DiarizationMode::Streaming), u"Fast, max 4 speakers");
    EXPECT_EQ(displayName(DiarizationMode::Windowed), u"Higher accuracy, 6+ speakers");
    EXPECT_EQ(chunkSeconds(DiarizationMode::Streaming), 3.0);
    EXPECT_EQ(chunkSkipSeconds(DiarizationMode::Streaming), 1.5);
    EXPECT_EQ(chunkSeconds(DiarizationMode::Windowed), 10.0);
    EXPECT_EQ(chunkSkipSeconds(DiarizationMode::Windowed), 5.0);
}

TEST(DiarizationMode, ParsesOnlyExactRawValues)
{
    EXPECT_EQ(diarizationModeFromRawValue(u"pyannoteStreaming"), DiarizationMode::Windowed);
    EXPECT_EQ(diarizationModeFromRawValue(u"sortformer"), DiarizationMode::Streaming);
    EXPECT_EQ(diarizationModeFromRawValue(u""), std::nullopt);
    EXPECT_EQ(diarizationModeFromRawValue(u"Sortformer"), std::nullopt);
}

TEST(DiarizationMode, SettingCountsAsWindowedUnlessExactlyStreaming)
{
    QSettings settings;
    // The settings outlive a single test, so a value left earlier would hide the case of no stored
    // mode.
    settings.remove(SettingsKeys::kDiarizationMode.name());
    EXPECT_EQ(diarizationModeFromSettings(settings), DiarizationMode::Windowed);
    // Wrong case, an empty string and a number all fall back to Windowed, although the parser
    // above gives no mode for "Sortformer".
    const std::pair<QVariant, DiarizationMode> rows[] = {
        { QStringLiteral("sortformer"), DiarizationMode::Streaming },
        { QStringLiteral("pyannoteStreaming"), DiarizationMode::Windowed },
        { QStringLiteral("Sortformer"), DiarizationMode::Windowed },
        { QString(), DiarizationMode::Windowed },
        { 3, DiarizationMode::Windowed },
    };
    for (const auto& [stored, mode] : rows) {
        settings.setValue(SettingsKeys::kDiarizationMode.name(), stored);
        EXPECT_EQ(diarizationModeFromSettings(settings), mode) << stored.toString().toStdString();
    }
}

TEST(StreamType, RawValuesRoundTrip)
{
    EXPECT_EQ(rawValue(StreamType::Mic), u"Local");
    EXPECT_EQ(rawValue(StreamType::Meeting), u"Remote");
    // Goes through the full list, so a stream type added there must parse back from its own raw
    // value.
    for (StreamType stream : kAllStreamTypes)
        EXPECT_EQ(streamTypeFromRawValue(rawValue(stream)), stream);
    EXPECT_EQ(streamTypeFromRawValue(u"local"), std::nullopt);
}

} // namespace
