#include "voiceid/SpeakerColorPalette.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include "ManualClock.h"
#include "voiceid/VoiceID.h"

namespace
{

const QDateTime kNow(QDate(2026, 12, 15), QTime(12, 0), Qt::UTC);

// A store holding `voices` ({user, colour}, newest first).
std::unique_ptr<VoiceID> storeWith(const QList<std::pair<QString, std::optional<qint64>>>& voices, Clock& clock)
{
    QMap<QString, VoiceEmbedding> table;
    for (qsizetype i = 0; i < voices.size(); ++i) {
        table.insert(
            voices[i].first, VoiceEmbedding::create(voices[i].first, { 1, 0 }, 1, voices[i].second, kNow.addSecs(-i)));
    }
    QDir().mkpath(VoiceID::defaultFolder());
    QFile file(QDir(VoiceID::defaultFolder()).filePath(QStringLiteral("enrolledVoices.json")));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(VoiceEmbedding::encodeFile(table).value());
    file.close();
    return std::make_unique<VoiceID>(clock, nullptr);
}

struct PaletteRow
{
    int red, green, blue;
    const char* name;
};

} // namespace

TEST(SpeakerColorPalette, FourteenNamedColoursInIndexOrder)
{
    const PaletteRow rows[] = { { 203, 166, 247, "Mauve" }, { 250, 179, 135, "Peach" }, { 148, 226, 213, "Teal" },
        { 245, 194, 231, "Pink" }, { 116, 199, 236, "Sapphire" }, { 249, 226, 175, "Yellow" },
        { 166, 227, 161, "Green" }, { 242, 205, 205, "Flamingo" }, { 137, 180, 250, "Blue" },
        { 235, 160, 172, "Maroon" }, { 137, 220, 235, "Sky" }, { 180, 190, 254, "Lavender" },
        { 245, 224, 220, "Rosewater" }, { 243, 139, 168, "Red" } };
    ASSERT_EQ(SpeakerColorPalette::speakerColorPalette().size(), 14);
    ASSERT_EQ(SpeakerColorPalette::speakerColorNames().size(), 14);
    for (int i = 0; i < 14; ++i) {
        const SpeakerColor colour = SpeakerColorPalette::speakerColorPalette()[i];
        EXPECT_EQ(colour, (SpeakerColor { quint8(rows[i].red), quint8(rows[i].green), quint8(rows[i].blue) })) << i;
        EXPECT_EQ(SpeakerColorPalette::speakerColorNames()[i], QLatin1StringView(rows[i].name));
    }
}

struct LabelCase
{
    const char* name;
    QList<std::pair<QString, std::optional<qint64>>> voices; // newest first
    QString label;
    std::optional<qint64> enrolled; // enrolledColorIndex(label)
    int entry; // the palette entry of speakerColor(label); -1: a free colour by hash
    int unused; // how many colours are free
};

class SpeakerLabels : public testing::TestWithParam<LabelCase>
{ };

TEST_P(SpeakerLabels, ColourOfALabel)
{
    ManualClock clock(kNow);
    const auto store = storeWith(GetParam().voices, clock);
    const SpeakerColorPalette palette(*store);
    EXPECT_EQ(palette.enrolledColorIndex(GetParam().label), GetParam().enrolled);
    const QList<SpeakerColor> unused = palette.unusedPaletteColors();
    EXPECT_EQ(unused.size(), GetParam().unused);
    const SpeakerColor expected = GetParam().entry >= 0
        ? SpeakerColorPalette::speakerColorPalette()[GetParam().entry]
        : unused[qsizetype(SpeakerColorPalette::labelHash(GetParam().label) % quint64(unused.size()))];
    EXPECT_EQ(palette.speakerColor(GetParam().label), expected);
    // The same label drawn again gets the same colour.
    EXPECT_EQ(palette.speakerColor(GetParam().label), expected);
}

namespace
{

QList<std::pair<QString, std::optional<qint64>>> allTaken()
{
    QList<std::pair<QString, std::optional<qint64>>> voices;
    for (int i = 0; i < 14; ++i)
        voices.append({ QStringLiteral("user%1").arg(i), i });
    return voices;
}

constexpr qint64 kVeryNegative = -9200000000000000000LL;

int byHashOverAll(const char* label)
{
    return int(SpeakerColorPalette::labelHash(QString::fromLatin1(label)) % 14);
}

} // namespace

INSTANTIATE_TEST_SUITE_P(SpeakerColorPalette, SpeakerLabels,
    testing::Values(LabelCase { "OwnName", { { QStringLiteral("alice"), 3 } }, QStringLiteral("alice"), 3, 3, 13 },
        LabelCase { "StreamPrefix", { { QStringLiteral("alice"), 3 } }, QStringLiteral("Remote-alice"), 3, 3, 13 },
        LabelCase { "NotASuffixAfterADash", { { QStringLiteral("alice"), 3 } }, QStringLiteral("malice"), std::nullopt,
            -1, 13 },
        LabelCase { "IndexBeyondThePalette", { { QStringLiteral("alice"), 17 } }, QStringLiteral("alice"), 17, 3, 14 },
        LabelCase { "NegativeIndex", { { QStringLiteral("alice"), -1 } }, QStringLiteral("alice"), -1, 13, 14 },
        // The most negative whole number the file can hold.
        LabelCase { "VeryNegativeIndex", { { QStringLiteral("alice"), kVeryNegative } }, QStringLiteral("alice"),
            kVeryNegative, int(14 - (-kVeryNegative % 14)) % 14, 14 },
        LabelCase { "NoColourChosen", { { QStringLiteral("alice"), std::nullopt } }, QStringLiteral("alice"),
            std::nullopt, -1, 14 },
        LabelCase { "EveryColourTaken", allTaken(), QStringLiteral("Local-Speaker1"), std::nullopt,
            byHashOverAll("Local-Speaker1"), 0 },
        LabelCase { "NewestOfTwoQualifies", { { QStringLiteral("bob"), 5 }, { QStringLiteral("team-bob"), 9 } },
            QStringLiteral("team-bob"), 5, 5, 12 },
        LabelCase { "NoVoices", {}, QStringLiteral("Speaker-?"), std::nullopt, -1, 14 }),
    [](const testing::TestParamInfo<LabelCase>& info) { return std::string(info.param.name); });

TEST(SpeakerColorPalette, HashIsTheSameInEveryRun)
{
    EXPECT_EQ(SpeakerColorPalette::labelHash(QStringLiteral("a")), 0xaf63dc4c8601ec8cULL);
    EXPECT_EQ(SpeakerColorPalette::labelHash(QString()), 0xcbf29ce484222325ULL);
}
