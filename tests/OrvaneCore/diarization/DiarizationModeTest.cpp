#include "diarization/DiarizationMode.h"

#include <QSettings>

#include <gtest/gtest.h>

#include "transcript/StreamType.h"

namespace
{

TEST(DiarizationMode, RawValuesAndProperties)
{
    ASSERT_EQ(kAllDiarizationModes.size(), 2u);
    EXPECT_EQ(kAllDiarizationModes[0], DiarizationMode::Sortformer);
    EXPECT_EQ(rawValue(DiarizationMode::Sortformer), u"sortformer");
    EXPECT_EQ(rawValue(DiarizationMode::PyannoteStreaming), u"pyannoteStreaming");
    EXPECT_EQ(displayName(DiarizationMode::Sortformer), u"Fast, max 4 speakers");
    EXPECT_EQ(displayName(DiarizationMode::PyannoteStreaming), u"Higher accuracy, 6+ speakers");
    EXPECT_EQ(chunkSeconds(DiarizationMode::Sortformer), 3.0);
    EXPECT_EQ(chunkSkipSeconds(DiarizationMode::Sortformer), 1.5);
    EXPECT_EQ(chunkSeconds(DiarizationMode::PyannoteStreaming), 10.0);
    EXPECT_EQ(chunkSkipSeconds(DiarizationMode::PyannoteStreaming), 5.0);
}

TEST(DiarizationMode, ParsesOnlyExactRawValues)
{
    EXPECT_EQ(diarizationModeFromRawValue(u"pyannoteStreaming"), DiarizationMode::PyannoteStreaming);
    EXPECT_EQ(diarizationModeFromRawValue(u"sortformer"), DiarizationMode::Sortformer);
    EXPECT_EQ(diarizationModeFromRawValue(u""), std::nullopt);
    EXPECT_EQ(diarizationModeFromRawValue(u"Sortformer"), std::nullopt);
}

TEST(DiarizationMode, SettingCountsAsPyannoteUnlessRecognised)
{
    QSettings settings;
    EXPECT_EQ(currentDiarizationMode(), DiarizationMode::PyannoteStreaming);
    settings.setValue(QLatin1StringView(kDiarizationModeSettingsKey), QStringLiteral("sortformer"));
    EXPECT_EQ(currentDiarizationMode(), DiarizationMode::Sortformer);
    for (const QVariant& odd : { QVariant(QStringLiteral("Sortformer")), QVariant(QString()), QVariant(3) }) {
        settings.setValue(QLatin1StringView(kDiarizationModeSettingsKey), odd);
        EXPECT_EQ(diarizationModeFromSettings(settings), DiarizationMode::PyannoteStreaming);
    }
}

TEST(StreamType, RawValuesRoundTrip)
{
    EXPECT_EQ(rawValue(StreamType::Mic), u"Local");
    EXPECT_EQ(rawValue(StreamType::Meeting), u"Remote");
    for (StreamType stream : kAllStreamTypes)
        EXPECT_EQ(streamTypeFromRawValue(rawValue(stream)), stream);
    EXPECT_EQ(streamTypeFromRawValue(u"local"), std::nullopt);
}

} // namespace
