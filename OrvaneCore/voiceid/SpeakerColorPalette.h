#pragma once

#include <optional>

#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

class VoiceID;

// One opaque sRGB colour of the speaker palette, each component n standing for n/255. The views turn it into
// their own colour type.
struct SpeakerColor
{
    quint8 red = 0;
    quint8 green = 0;
    quint8 blue = 0;

    bool operator==(const SpeakerColor&) const = default;
};

// The 14 speaker colours and the rule that gives any speaker label its colour: the colour chosen for the enrolled
// voice that the label names, else a colour no enrolled voice has taken, picked by a hash of the label. The hash
// is stable across runs, so a label keeps its colour while the taken colours stay the same. Nothing is cached:
// every call reads the enrolled voices again.
//
// Thread rule: any thread (the store may be read from any thread); the palette itself is immutable.
class SpeakerColorPalette
{
public:
    static constexpr qsizetype kColorCount = 14;

    explicit SpeakerColorPalette(const VoiceID& voices);

    /// The 14 colours, in index order; stored colour indices refer to these positions.
    static const QList<SpeakerColor>& speakerColorPalette();
    /// The display name of each colour, index for index.
    static const QStringList& speakerColorNames();
    /// The palette entry a stored index selects: the index reduced modulo 14 into 0 to 13, negative ones too.
    static const SpeakerColor& entry(qint64 index);

    /// The colour of a speaker label.
    SpeakerColor speakerColor(const QString& label) const;
    /// The stored colour index of the newest enrolled voice with a colour whose userID is the label, or with which
    /// the label ends after a "-".
    std::optional<qint64> enrolledColorIndex(const QString& speaker) const;
    /// The palette colours whose positions no enrolled voice's stored index names, in index order.
    QList<SpeakerColor> unusedPaletteColors() const;

    /// The label's hash: 64-bit FNV-1a over its UTF-16 code units, the same in every run.
    static quint64 labelHash(const QString& label);

private:
    const VoiceID& m_voices;
};
