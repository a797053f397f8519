/*
 * Picks a speaker's label colour by finding their palette position among the speakers shown, then
 * taking that position's shade for the kind of backdrop.
 */
#include "voice/SpeakerLabelColors.h"

#include "voiceid/SpeakerColorPalette.h"

QColor SpeakerLabelColors::color(
    const SpeakerColorPalette& palette, const QString& speaker, const QStringList& shown, const QColor& backdrop)
{
    QStringList speakers = shown;
    if (!speakers.contains(speaker))
        speakers.append(speaker);
    const qsizetype position = palette.colorIndices(speakers).value(speaker);
    // Only red, green and blue are passed on, so the backdrop's alpha has no effect on the shade.
    const QColor opaque = backdrop.toRgb();
    const SpeakerBackdrop kind = SpeakerColorPalette::backdropOf(
        SpeakerColor { quint8(opaque.red()), quint8(opaque.green()), quint8(opaque.blue()) });
    const SpeakerColor shade = SpeakerColorPalette::labelColors(kind)[position];
    return QColor(shade.red, shade.green, shade.blue);
}
