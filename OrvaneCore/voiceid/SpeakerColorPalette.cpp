#include "voiceid/SpeakerColorPalette.h"

#include <QSet>

#include "voiceid/VoiceID.h"

SpeakerColorPalette::SpeakerColorPalette(const VoiceID& voices)
    : m_voices(voices)
{ }

const QList<SpeakerColor>& SpeakerColorPalette::speakerColorPalette()
{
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

const SpeakerColor& SpeakerColorPalette::entry(qint64 index)
{
    // A hand-edited file may hold a negative index: the remainder is taken into 0 to 13 as well.
    const qint64 reduced = ((index % kColorCount) + kColorCount) % kColorCount;
    return speakerColorPalette()[reduced];
}

SpeakerColor SpeakerColorPalette::speakerColor(const QString& label) const
{
    if (const auto index = enrolledColorIndex(label))
        return entry(*index);
    const quint64 hash = labelHash(label);
    const QList<SpeakerColor> unused = unusedPaletteColors();
    if (!unused.isEmpty())
        return unused[qsizetype(hash % quint64(unused.size()))];
    return speakerColorPalette()[qsizetype(hash % quint64(kColorCount))];
}

std::optional<qint64> SpeakerColorPalette::enrolledColorIndex(const QString& speaker) const
{
    for (const VoiceEmbedding& voice : m_voices.allEnrolledVoices()) {
        if (!voice.colorIndex)
            continue;
        if (speaker == voice.userID || speaker.endsWith(u'-' + voice.userID))
            return voice.colorIndex;
    }
    return std::nullopt;
}

QList<SpeakerColor> SpeakerColorPalette::unusedPaletteColors() const
{
    QSet<qint64> taken;
    for (const VoiceEmbedding& voice : m_voices.allEnrolledVoices()) {
        if (voice.colorIndex)
            taken.insert(*voice.colorIndex);
    }
    QList<SpeakerColor> unused;
    for (qsizetype i = 0; i < kColorCount; ++i) {
        if (!taken.contains(i))
            unused.append(speakerColorPalette()[i]);
    }
    return unused;
}

quint64 SpeakerColorPalette::labelHash(const QString& label)
{
    quint64 hash = 0xcbf29ce484222325ULL;
    for (const QChar unit : label) {
        hash ^= unit.unicode();
        hash *= 0x100000001b3ULL;
    }
    return hash;
}
