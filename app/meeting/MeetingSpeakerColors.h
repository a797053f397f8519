#pragma once

#include <optional>

#include <QColor>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <QtGlobal>

struct TranscriptEntry;
class SpeakerColorPalette;

// The palette position of every speaker of one meeting, kept with the meeting so that a speaker keeps its colour
// while others are renamed, enrolled or added, on the screen and whenever the meeting is opened again. The
// positions are stored in "speaker_colors.json" in the meeting folder ({"speakerColors": {label: position}}),
// speakers no longer in the transcript included (an undo brings them back). A folder without the file (a meeting
// of an older version) starts from SpeakerColorPalette::colorIndices(), so it opens in the colours it had; a file
// that cannot be read is left as it is and the positions are kept for this screen only.
//
// update() places the transcript's speakers (at most one each of the 14 positions while 14 or fewer are shown):
// 1. A speaker with a stored position keeps it, unless a speaker heard earlier in the transcript holds it.
// 2. Then, in the order they are first heard, each speaker whose enrolled voice has a colour takes it when free.
// 3. Then each other speaker, in that order, takes the first free one of: the position of the label its rows had
//    before (when they all had one label that is no longer in the transcript: a rename, an enrolment, a reassignment
//    of all rows), the palette's position for the label, or the next position after that one, where positions that
//    no other speaker of the meeting has stored and no enrolled voice has taken come first.
//
// Thread rule: GUI thread (it reads the enrolled voices through the palette and writes the meeting folder).
class MeetingSpeakerColors
{
public:
    /// The largest file read: a few hundred speakers take a few kilobytes.
    static constexpr qint64 kMaxFileBytes = 256 * 1024;
    static QString fileName() { return QStringLiteral("speaker_colors.json"); }

    /// The positions of the meeting in `meetingFolder`; `palette` (may be null: positions then follow the label's
    /// hash alone) outlives this object. Nothing is read until load().
    MeetingSpeakerColors(QString meetingFolder, const SpeakerColorPalette* palette);

    /// Reads the stored positions, replacing those held.
    void load();
    /// Places the speakers of `entries` (see the class comment) and writes the file when a stored position was
    /// added or changed.
    void update(const QList<TranscriptEntry>& entries);

    /// The position of `speaker` among those update() placed; a speaker it did not place gets the palette's
    /// position for the label.
    qsizetype position(const QString& speaker) const;
    /// The label colour of `speaker` on `backdrop`: its position's shade that reads there.
    QColor color(const QString& speaker, const QColor& backdrop) const;
    /// Every stored position, by label.
    const QHash<QString, qsizetype>& stored() const { return m_stored; }

private:
    qsizetype wanted(const QString& speaker) const;
    std::optional<qsizetype> enrolled(const QString& speaker) const;
    void write();

    QString m_path;
    const SpeakerColorPalette* m_palette;
    QHash<QString, qsizetype> m_stored;
    QHash<QString, qsizetype> m_placed; // the speakers of the last update()
    QHash<QUuid, QString> m_labels; // each entry's speaker at the last update()
    bool m_writable = true; // false once the file could not be read or written: this screen keeps its own
};
