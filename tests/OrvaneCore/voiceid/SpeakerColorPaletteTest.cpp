#include "voiceid/SpeakerColorPalette.h"

#include <cmath>

#include <QDir>
#include <QFile>
#include <QSet>

#include <gtest/gtest.h>

#include "ManualClock.h"
#include "voiceid/VoiceID.h"

using namespace Qt::StringLiterals;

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

struct PaletteLabelCase
{
    const char* name;
    QList<std::pair<QString, std::optional<qint64>>> voices; // newest first
    QString label;
    std::optional<qint64> enrolled; // enrolledColorIndex(label)
    int entry; // the palette entry of speakerColor(label); -1: a free colour by hash
    int unused; // how many colours are free
};

class SpeakerLabels : public testing::TestWithParam<PaletteLabelCase>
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
    testing::Values(
        PaletteLabelCase { "OwnName", { { QStringLiteral("alice"), 3 } }, QStringLiteral("alice"), 3, 3, 13 },
        PaletteLabelCase {
            "StreamPrefix", { { QStringLiteral("alice"), 3 } }, QStringLiteral("Remote-alice"), 3, 3, 13 },
        PaletteLabelCase { "NotASuffixAfterADash", { { QStringLiteral("alice"), 3 } }, QStringLiteral("malice"),
            std::nullopt, -1, 13 },
        PaletteLabelCase {
            "IndexBeyondThePalette", { { QStringLiteral("alice"), 17 } }, QStringLiteral("alice"), 17, 3, 14 },
        PaletteLabelCase { "NegativeIndex", { { QStringLiteral("alice"), -1 } }, QStringLiteral("alice"), -1, 13, 14 },
        // The most negative whole number the file can hold.
        PaletteLabelCase { "VeryNegativeIndex", { { QStringLiteral("alice"), kVeryNegative } }, QStringLiteral("alice"),
            kVeryNegative, int(14 - (-kVeryNegative % 14)) % 14, 14 },
        PaletteLabelCase { "NoColourChosen", { { QStringLiteral("alice"), std::nullopt } }, QStringLiteral("alice"),
            std::nullopt, -1, 14 },
        PaletteLabelCase { "EveryColourTaken", allTaken(), QStringLiteral("Local-Speaker1"), std::nullopt,
            byHashOverAll("Local-Speaker1"), 0 },
        PaletteLabelCase { "NewestOfTwoQualifies", { { QStringLiteral("bob"), 5 }, { QStringLiteral("team-bob"), 9 } },
            QStringLiteral("team-bob"), 5, 5, 12 },
        PaletteLabelCase { "NoVoices", {}, QStringLiteral("Speaker-?"), std::nullopt, -1, 14 }),
    [](const testing::TestParamInfo<PaletteLabelCase>& info) { return std::string(info.param.name); });

TEST(SpeakerColorPalette, HashIsTheSameInEveryRun)
{
    EXPECT_EQ(SpeakerColorPalette::labelHash(QStringLiteral("a")), 0xaf63dc4c8601ec8cULL);
    EXPECT_EQ(SpeakerColorPalette::labelHash(QString()), 0xcbf29ce484222325ULL);
}

namespace
{

SpeakerColor blend(SpeakerColor top, SpeakerColor bottom, double alpha)
{
    const auto mix = [alpha](quint8 a, quint8 b) { return quint8(std::lround(a * alpha + b * (1 - alpha))); };
    return { mix(top.red, bottom.red), mix(top.green, bottom.green), mix(top.blue, bottom.blue) };
}

struct BackdropCase
{
    const char* name;
    SpeakerColor background;
    SpeakerBackdrop kind;
};

class LabelContrast : public testing::TestWithParam<BackdropCase>
{ };

} // namespace

// Every label shade keeps 4.5:1 on its row: the backdrop under the shade's own tint, as the banner (12 %) and the
// meeting rows (12 %, 15 % while playing) draw it.
TEST_P(LabelContrast, EveryShadeReadsOnItsTintedRow)
{
    const SpeakerColor background = GetParam().background;
    ASSERT_EQ(SpeakerColorPalette::backdropOf(background), GetParam().kind);
    const QList<SpeakerColor>& shades = SpeakerColorPalette::labelColors(GetParam().kind);
    ASSERT_EQ(shades.size(), SpeakerColorPalette::kColorCount);
    for (qsizetype i = 0; i < shades.size(); ++i) {
        for (const double tint : { 0.0, 0.12, 0.15 }) {
            const double ratio = SpeakerColorPalette::contrastRatio(shades[i], blend(shades[i], background, tint));
            EXPECT_GE(ratio, 4.5) << SpeakerColorPalette::speakerColorNames()[i].toStdString() << " under a tint of "
                                  << tint;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(SpeakerColorPalette, LabelContrast,
    testing::Values(BackdropCase { "White", { 255, 255, 255 }, SpeakerBackdrop::light },
        BackdropCase { "LightWindow", { 239, 239, 239 }, SpeakerBackdrop::light },
        BackdropCase { "WarmLightWindow", { 246, 245, 244 }, SpeakerBackdrop::light },
        BackdropCase { "Black", { 0, 0, 0 }, SpeakerBackdrop::dark },
        BackdropCase { "DarkBase", { 30, 30, 30 }, SpeakerBackdrop::dark },
        BackdropCase { "DarkWindow", { 53, 53, 53 }, SpeakerBackdrop::dark }),
    [](const testing::TestParamInfo<BackdropCase>& info) { return std::string(info.param.name); });

TEST(SpeakerColorPalette, ContrastRatioAndBackdrop)
{
    EXPECT_NEAR(SpeakerColorPalette::contrastRatio({ 0, 0, 0 }, { 255, 255, 255 }), 21.0, 1e-9);
    EXPECT_NEAR(SpeakerColorPalette::contrastRatio({ 255, 255, 255 }, { 118, 118, 118 }), 4.54, 0.01);
    EXPECT_DOUBLE_EQ(SpeakerColorPalette::contrastRatio({ 12, 200, 40 }, { 12, 200, 40 }), 1.0);
    // Mid grey reads better with black text, so it is a light backdrop; one step darker than #767676 is dark.
    EXPECT_EQ(SpeakerColorPalette::backdropOf({ 128, 128, 128 }), SpeakerBackdrop::light);
    EXPECT_EQ(SpeakerColorPalette::backdropOf({ 110, 110, 110 }), SpeakerBackdrop::dark);
}

namespace
{

// Labels whose hashes all pick the first colour when no voice is enrolled.
const QStringList kColliding { QStringLiteral("Local-Speaker4"), QStringLiteral("Remote-Speaker7"),
    QStringLiteral("Ann") };

QSet<qsizetype> positionsOf(const QHash<QString, qsizetype>& given)
{
    return QSet<qsizetype>(given.cbegin(), given.cend());
}

} // namespace

// Speakers shown together never share a colour: on a clash the later speaker takes the next free entry, while a
// speaker without a clash keeps the colour of its hash.
TEST(SpeakerColorPalette, SpeakersShownTogetherGetDistinctColours)
{
    ManualClock clock(kNow);
    const auto store = storeWith({}, clock);
    const SpeakerColorPalette palette(*store);
    for (const QString& label : kColliding)
        ASSERT_EQ(palette.colorIndex(label), palette.colorIndex(kColliding.first())) << label.toStdString();

    const QStringList shown { kColliding[0], QStringLiteral("Local-Speaker1"), kColliding[1], kColliding[0],
        kColliding[2] };
    const QHash<QString, qsizetype> given = palette.colorIndices(shown);
    EXPECT_EQ(given.size(), 4);
    EXPECT_EQ(positionsOf(given).size(), 4) << "no two speakers share an entry";
    EXPECT_EQ(given[kColliding[0]], palette.colorIndex(kColliding[0])) << "the first to appear keeps its own";
    EXPECT_EQ(given[u"Local-Speaker1"_s], palette.colorIndex(u"Local-Speaker1"_s)) << "no clash, its own colour";

    // The same names in the same order get the same colours, from another palette over the store as well.
    EXPECT_EQ(palette.colorIndices(shown), given);
    EXPECT_EQ(SpeakerColorPalette(*store).colorIndices(shown), given);
    // Another order decides who keeps the hashed colour.
    const QHash<QString, qsizetype> reversed = palette.colorIndices({ kColliding[2], kColliding[1], kColliding[0] });
    EXPECT_EQ(reversed[kColliding[2]], palette.colorIndex(kColliding[2]));
    EXPECT_EQ(positionsOf(reversed).size(), 3);
}

// An enrolled speaker keeps the colour chosen for them even when someone who spoke earlier hashed onto it; two
// voices enrolled with the same colour are told apart; a speaker moved by a clash passes over the colour of an
// enrolled voice that is not shown.
TEST(SpeakerColorPalette, EnrolledColoursComeFirst)
{
    ManualClock clock(kNow);
    // Index 17 selects entry 3 but leaves entry 3 among the free colours, so a hash can pick it; dan holds 4.
    const auto store = storeWith(
        { { QStringLiteral("alice"), 17 }, { QStringLiteral("bob"), 17 }, { QStringLiteral("dan"), 4 } }, clock);
    const SpeakerColorPalette palette(*store);
    QString hashedOntoThree;
    for (int n = 1; n < 200 && hashedOntoThree.isEmpty(); ++n) {
        const QString label = QStringLiteral("Local-Speaker%1").arg(n);
        if (palette.colorIndex(label) == 3)
            hashedOntoThree = label;
    }
    ASSERT_FALSE(hashedOntoThree.isEmpty());

    const QHash<QString, qsizetype> given
        = palette.colorIndices({ hashedOntoThree, QStringLiteral("Remote-alice"), QStringLiteral("bob") });
    EXPECT_EQ(given[u"Remote-alice"_s], 3) << "the first enrolled speaker keeps the chosen entry";
    EXPECT_EQ(given[hashedOntoThree], 5) << "moved on past entry 4, which dan holds";
    EXPECT_EQ(given[u"bob"_s], 6);
}

// With more speakers than colours, the first 14 take every entry once and the rest keep their own.
TEST(SpeakerColorPalette, FifteenSpeakersUseEveryEntry)
{
    ManualClock clock(kNow);
    const auto store = storeWith({}, clock);
    const SpeakerColorPalette palette(*store);
    QStringList shown;
    for (int n = 1; n <= 15; ++n)
        shown.append(QStringLiteral("Local-Speaker%1").arg(n));
    const QHash<QString, qsizetype> given = palette.colorIndices(shown);
    QSet<qsizetype> first14;
    for (int n = 0; n < 14; ++n)
        first14.insert(given[shown[n]]);
    EXPECT_EQ(first14.size(), 14);
    EXPECT_EQ(given[shown[14]], palette.colorIndex(shown[14]));
}
