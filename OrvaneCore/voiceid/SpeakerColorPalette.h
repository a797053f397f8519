#pragma once

#include <optional>

#include <QHash>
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

// What a speaker label is drawn on: a light or a dark row.
enum class SpeakerBackdrop { light, dark };

// The 14 speaker colours and the rule that gives any speaker label its colour: the colour chosen for the enrolled
// voice that the label names, else a colour no enrolled voice has taken, picked by a hash of the label. The hash
// is stable across runs, so a label keeps its colour while the taken colours stay the same. Speakers shown
// together (one meeting, the live banner) are given distinct entries by colorIndices(). Labels are drawn in the
// shade of their entry that reads on the row (labelColors()). Nothing is cached: every call reads the enrolled
// voices again.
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

    /// The shades labels are drawn in on a backdrop, index for index with the palette: each keeps a contrast of at
    /// least 4.5:1 on its row (the backdrop under the entry's own tint at up to 15 %). On a dark backdrop they
    /// are the palette's colours, four of them a little lighter; on a light one, deep shades of the same colours.
    static const QList<SpeakerColor>& labelColors(SpeakerBackdrop backdrop);
    /// Dark when the background's relative luminance is below the point where black and white text contrast
    /// with it equally.
    static SpeakerBackdrop backdropOf(SpeakerColor background);
    /// The relative luminance of an sRGB colour, 0 (black) to 1 (white).
    static double relativeLuminance(SpeakerColor colour);
    /// The contrast ratio of two colours, 1 to 21, in either order.
    static double contrastRatio(SpeakerColor a, SpeakerColor b);

    /// The colour of a speaker label.
    SpeakerColor speakerColor(const QString& label) const;
    /// The palette position speakerColor() gives the label.
    qsizetype colorIndex(const QString& label) const;
    /// Distinct palette positions for speakers shown together, given in the order they first appear (repeats are
    /// ignored). Speakers with an enrolled colour take it first, in that order; then each other speaker takes the
    /// position colorIndex() gives it. A speaker whose position is already held takes the next free one after it
    /// in index order, preferring positions no enrolled voice has taken. Only with more than 14 speakers do
    /// positions repeat: the 15th and later keep their own.
    QHash<QString, qsizetype> colorIndices(const QStringList& speakers) const;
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
