#pragma once

#include <QColor>
#include <QList>
#include <QString>
#include <QStringList>

class SpeakerColorPalette;

// The colour a speaker label is drawn in where several speakers are shown together (one meeting's transcript, the
// live banner): each speaker present gets a palette entry of their own (SpeakerColorPalette::colorIndices), in the
// shade of that entry that reads on the rows' backdrop.
//
// Thread rule: GUI thread (it reads the enrolled voices through the palette on every call).
class SpeakerLabelColors
{
public:
    /// The label colour of `speaker` among `shown` (in the order the speakers first appear) on `backdrop`. A
    /// speaker missing from `shown` is taken as the last to appear.
    static QColor color(
        const SpeakerColorPalette& palette, const QString& speaker, const QStringList& shown, const QColor& backdrop);

    /// The distinct speakers of the rows, in the order they first appear.
    template <typename Rows, typename Speaker> static QStringList inOrder(const Rows& rows, Speaker speakerOf)
    {
        QStringList speakers;
        for (const auto& row : rows) {
            const QString speaker = speakerOf(row);
            if (!speakers.contains(speaker))
                speakers.append(speaker);
        }
        return speakers;
    }
};
