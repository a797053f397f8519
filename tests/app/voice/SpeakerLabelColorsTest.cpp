#include "voice/SpeakerLabelColors.h"

#include <gtest/gtest.h>

#include "base/Clock.h"
#include "common/AppTestSupport.h"
#include "voiceid/SpeakerColorPalette.h"
#include "voiceid/VoiceID.h"

namespace
{

QColor toColor(SpeakerColor colour)
{
    return QColor(colour.red, colour.green, colour.blue);
}

// Two labels that hash onto the same entry are drawn in two colours, each in the shade that reads on the backdrop.
TEST(SpeakerLabelColors, CollidingLabelsGetTheirOwnShadeOnEachBackdrop)
{
    VoiceID voices(Clock::system(), nullptr);
    ASSERT_TRUE(voices.allEnrolledVoices().isEmpty());
    const SpeakerColorPalette palette(voices);
    const QString first = u"Local-Speaker4"_s;
    const QString second = u"Remote-Speaker7"_s;
    ASSERT_EQ(palette.colorIndex(first), palette.colorIndex(second));
    const QStringList shown { first, second };
    const QHash<QString, qsizetype> given = palette.colorIndices(shown);

    for (const QColor& backdrop : { QColor(Qt::white), QColor(0x353535) }) {
        const SpeakerBackdrop kind = SpeakerColorPalette::backdropOf(
            { quint8(backdrop.red()), quint8(backdrop.green()), quint8(backdrop.blue()) });
        const QList<SpeakerColor>& shades = SpeakerColorPalette::labelColors(kind);
        const QColor a = SpeakerLabelColors::color(palette, first, shown, backdrop);
        const QColor b = SpeakerLabelColors::color(palette, second, shown, backdrop);
        EXPECT_EQ(a, toColor(shades[given[first]])) << backdrop.name().toStdString();
        EXPECT_EQ(b, toColor(shades[given[second]])) << backdrop.name().toStdString();
        EXPECT_NE(a, b);
    }
    EXPECT_NE(SpeakerLabelColors::color(palette, first, shown, Qt::white),
        SpeakerLabelColors::color(palette, first, shown, QColor(0x1e1e1e)));
    // A speaker not yet among those shown is taken as the last to appear.
    EXPECT_EQ(SpeakerLabelColors::color(palette, second, { first }, Qt::white),
        SpeakerLabelColors::color(palette, second, shown, Qt::white));
}

} // namespace
