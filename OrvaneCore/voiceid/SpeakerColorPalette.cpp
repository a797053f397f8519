/*
 * Turns speaker labels into palette positions and colours. The instance queries read the voice
 * store through an EnrolledColors snapshot, which holds the label rule: a matching enrolled colour
 * first, then a hash pick among the unused positions. Single-label calls apply the rule directly,
 * while colorIndices() runs it over a group with one snapshot and resolves clashes. The static
 * tables share one index order, so a position means the same entry in the palette, the names and
 * both sets of label shades. The luminance helpers tell which set suits a background.
 */
#include "voiceid/SpeakerColorPalette.h"

#include <algorithm>
#include <array>
#include <cmath>

#include <QSet>

#include "voiceid/VoiceID.h"

namespace
{

// The enrolled voices as one call reads them.
class EnrolledColors
{
public:
    explicit EnrolledColors(const VoiceID& voices)
        : m_voices(voices.allStoredVoices())
    {
        // Indices go in as stored, not reduced: a stored 16 is drawn as position 2 but leaves
        // position 2 counted as unused.
        for (const VoiceEmbedding& voice : m_voices) {
            if (voice.colorIndex)
                m_taken.insert(*voice.colorIndex);
        }
    }

    std::optional<qint64> enrolledColorIndex(const QString& speaker) const
    {
        // Newest enrolment first, so of two voices that qualify the more recent one decides.
        for (const VoiceEmbedding& voice : m_voices) {
            // A voice without a colour is passed over rather than ending the search, so an older
            // match with a colour can still decide.
            if (!voice.colorIndex)
                continue;
            // The dash must be there: "Room-Ana" matches the userID "Ana", but "Diana" does not
            // match "ana".
            if (speaker == voice.userID || speaker.endsWith(u'-' + voice.userID))
                return voice.colorIndex;
        }
        return std::nullopt;
    }

    /// Whether a stored index, as stored, names the position.
    bool isTaken(qsizetype position) const { return m_taken.contains(position); }

    // Positions come out ascending. colorIndex() picks from this list by hash, so its order is
    // part of what keeps a label's colour stable.
    QList<qsizetype> unusedPositions() const
    {
        QList<qsizetype> unused;
        for (qsizetype i = 0; i < SpeakerColorPalette::kColorCount; ++i) {
            if (!isTaken(i))
                unused.append(i);
        }
        return unused;
    }

    qsizetype colorIndex(const QString& label) const
    {
        if (const auto index = enrolledColorIndex(label))
            return reduced(*index);
        const quint64 hash = SpeakerColorPalette::labelHash(label);
        const QList<qsizetype> unused = unusedPositions();
        // With positions 0 and 3 taken, 12 are left (1, 2, 4, 5, 6, 7 and so on); a hash of 29
        // gives 29 % 12 = 5, which is position 7. A change in the taken set can therefore move a
        // label to another colour.
        if (!unused.isEmpty())
            return unused[qsizetype(hash % quint64(unused.size()))];
        // With every position taken, the label has to share a colour with an enrolled voice. The
        // remainder is computed unsigned, before the cast, so it cannot be negative.
        return qsizetype(hash % quint64(SpeakerColorPalette::kColorCount));
    }

    // In C++ the remainder keeps the sign of the dividend, so -3 % 14 is -3; adding 14 gives 11,
    // and the second remainder leaves it there. For 16 the steps give 2, 16, 2.
    static qsizetype reduced(qint64 index)
    {
        // A hand-edited file may hold a negative index: the remainder is taken into 0 to 13 as well.
        return qsizetype(((index % SpeakerColorPalette::kColorCount) + SpeakerColorPalette::kColorCount)
            % SpeakerColorPalette::kColorCount);
    }

private:
    // Held as a list of its own, so all lookups on one snapshot work from the same voices.
    const QList<VoiceEmbedding> m_voices;
    QSet<qint64> m_taken;
};

} // namespace

// Only a reference is kept: the VoiceID must outlive the palette.
SpeakerColorPalette::SpeakerColorPalette(const VoiceID& voices)
    : m_voices(voices)
{ }

const QList<SpeakerColor>& SpeakerColorPalette::speakerColorPalette()
{
    // The order is part of the stored data: moving an entry would recolour enrolled voices and put
    // the names and label shades out of step.
    static const QList<SpeakerColor> palette {
        { 203, 166, 247 },
        { 250, 179, 135 },
        { 148, 226, 213 },
        { 245, 194, 231 },
        { 116, 199, 236 },
        { 249, 226, 175 },
        { 166, 227, 161 },
        { 242, 205, 205 },
        { 137, 180, 250 },
        { 235, 160, 172 },
        { 137, 220, 235 },
        { 180, 190, 254 },
        { 245, 224, 220 },
        { 243, 139, 168 },
    };
    return palette;
}

const QStringList& SpeakerColorPalette::speakerColorNames()
{
    static const QStringList names { QStringLiteral("Mauve"), QStringLiteral("Peach"), QStringLiteral("Teal"),
        QStringLiteral("Pink"), QStringLiteral("Sapphire"), QStringLiteral("Yellow"), QStringLiteral("Green"),
        QStringLiteral("Flamingo"), QStringLiteral("Blue"), QStringLiteral("Maroon"), QStringLiteral("Sky"),
        QStringLiteral("Lavender"), QStringLiteral("Rosewater"), QStringLiteral("Red") };
    return names;
}

// The reference points into a static list and stays valid; -1 selects position 13, the last entry.
const SpeakerColor& SpeakerColorPalette::entry(qint64 index)
{
    return speakerColorPalette()[EnrolledColors::reduced(index)];
}

const QList<SpeakerColor>& SpeakerColorPalette::labelColors(SpeakerBackdrop backdrop)
{
    // On a dark row the palette reads as it is, but for Mauve, Blue, Maroon and Red, lifted just enough to keep
    // 4.5:1 on a #353535 window.
    static const QList<SpeakerColor> onDark {
        { 209, 172, 253 },
        { 250, 179, 135 },
        { 148, 226, 213 },
        { 245, 194, 231 },
        { 116, 199, 236 },
        { 249, 226, 175 },
        { 166, 227, 161 },
        { 242, 205, 205 },
        { 149, 189, 255 },
        { 242, 167, 179 },
        { 137, 220, 235 },
        { 180, 190, 254 },
        { 245, 224, 220 },
        { 255, 159, 184 },
    };
    // On a light row the pastels cannot be read: each name has a deep shade of its own hue, the hues spread so
    // that the similar pastels (Pink, Flamingo, Maroon, Rosewater, Red; Sapphire, Sky, Blue) stay apart.
    static const QList<SpeakerColor> onLight {
        { 136, 56, 158 },
        { 149, 68, 0 },
        { 5, 104, 86 },
        { 161, 40, 110 },
        { 3, 71, 88 },
        { 109, 91, 3 },
        { 35, 105, 13 },
        { 131, 37, 67 },
        { 34, 86, 187 },
        { 101, 23, 37 },
        { 3, 98, 133 },
        { 67, 56, 137 },
        { 95, 64, 37 },
        { 178, 19, 13 },
    };
    return backdrop == SpeakerBackdrop::dark ? onDark : onLight;
}

double SpeakerColorPalette::relativeLuminance(SpeakerColor colour)
{
    // The luminance weights apply to linear light, so the sRGB curve is undone first. Component 10
    // (0.039) still falls on the straight part near black, 11 (0.043) on the power curve.
    const auto linear = [](quint8 component) {
        const double c = component / 255.0;
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(colour.red) + 0.7152 * linear(colour.green) + 0.0722 * linear(colour.blue);
}

double SpeakerColorPalette::contrastRatio(SpeakerColor a, SpeakerColor b)
{
    const double la = relativeLuminance(a);
    const double lb = relativeLuminance(b);
    // The lighter colour goes on top, which makes the argument order irrelevant. The 0.05 keeps
    // black from dividing by zero: white on black is 1.05 / 0.05 = 21.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

SpeakerBackdrop SpeakerColorPalette::backdropOf(SpeakerColor background)
{
    // (1 + 0.05) / (L + 0.05) = (L + 0.05) / 0.05 at L = sqrt(0.0525) - 0.05.
    static const double kEqualContrast = std::sqrt(0.0525) - 0.05;
    // The limit is about 0.179: a grey of 117 (0.178) is dark, one of 118 (0.181) is light.
    return relativeLuminance(background) < kEqualContrast ? SpeakerBackdrop::dark : SpeakerBackdrop::light;
}

SpeakerColor SpeakerColorPalette::speakerColor(const QString& label) const
{
    return speakerColorPalette()[colorIndex(label)];
}

qsizetype SpeakerColorPalette::colorIndex(const QString& label) const
{
    return EnrolledColors(m_voices).colorIndex(label);
}

QHash<QString, qsizetype> SpeakerColorPalette::colorIndices(const QStringList& speakers) const
{
    // One snapshot serves both passes, so they cannot disagree about the enrolled voices.
    const EnrolledColors enrolled(m_voices);
    QHash<QString, qsizetype> given;
    std::array<bool, kColorCount> held {};
    const auto give = [&](const QString& speaker, qsizetype position) {
        given.insert(speaker, position);
        held[size_t(position)] = true;
    };

    // An enrolled speaker's own choice comes first, whoever spoke before them.
    for (const QString& speaker : speakers) {
        if (given.contains(speaker))
            continue;
        if (const auto index = enrolled.enrolledColorIndex(speaker)) {
            const qsizetype position = EnrolledColors::reduced(*index);
            // Of two enrolled speakers with one position, say stored indices 2 and 16, the first
            // keeps it. The other stays out of `given`, and the second pass finds it a neighbour.
            if (!held[size_t(position)])
                give(speaker, position);
        }
    }
    for (const QString& speaker : speakers) {
        if (given.contains(speaker))
            continue;
        const qsizetype wanted = enrolled.colorIndex(speaker);
        if (!held[size_t(wanted)]) {
            give(speaker, wanted);
            continue;
        }
        // The walk after the wanted position: first a position no enrolled voice has taken, then any free one.
        std::optional<qsizetype> free;
        // Steps 1 to 13 visit every other position once, wrapping at the end. If 12 is wanted but
        // held, 13 is taken by an enrolled voice and 0 is free, the first round skips 13 and gives
        // 0. Once `free` is set, the second round does nothing.
        for (const bool allowTaken : { false, true }) {
            for (qsizetype step = 1; step < kColorCount && !free; ++step) {
                const qsizetype position = (wanted + step) % kColorCount;
                if (!held[size_t(position)] && (allowTaken || !enrolled.isTaken(position)))
                    free = position;
            }
        }
        if (free)
            give(speaker, *free);
        else
            given.insert(speaker, wanted);
    }
    return given;
}

std::optional<qint64> SpeakerColorPalette::enrolledColorIndex(const QString& speaker) const
{
    return EnrolledColors(m_voices).enrolledColorIndex(speaker);
}

QList<SpeakerColor> SpeakerColorPalette::unusedPaletteColors() const
{
    QList<SpeakerColor> unused;
    // unusedPositions() returns its list by value, so the loop does not depend on the temporary
    // snapshot.
    for (const qsizetype position : EnrolledColors(m_voices).unusedPositions())
        unused.append(speakerColorPalette()[position]);
    return unused;
}

quint64 SpeakerColorPalette::labelHash(const QString& label)
{
    quint64 hash = 0xcbf29ce484222325ULL;
    // Each 16-bit unit is mixed in whole, so the result differs from FNV-1a over the bytes of the
    // same text. Overflow wraps, as unsigned arithmetic defines. Any change here would recolour
    // labels that have no enrolled colour.
    for (const QChar unit : label) {
        hash ^= unit.unicode();
        hash *= 0x100000001b3ULL;
    }
    return hash;
}
