/*
 * Assigns palette positions to a meeting's speakers and keeps them in a JSON file beside the
 * meeting. load() fills the stored positions, update() works out who holds which position for the
 * current rows and writes the file when the result differs, and position() and color() answer from
 * that result. load() belongs before the first update(), which otherwise starts without the stored
 * positions. A file that could not be read or written turns writing off until the next load(),
 * while placing goes on in memory.
 */
#include "meeting/MeetingSpeakerColors.h"

#include <array>
#include <utility>

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include "base/FileOps.h"
#include "base/Logging.h"
#include "transcript/TranscriptEntry.h"
#include "voiceid/SpeakerColorPalette.h"

namespace
{

constexpr qsizetype kCount = SpeakerColorPalette::kColorCount;
const QString kKey = QStringLiteral("speakerColors");

// The remainder keeps the sign of the index in C++, so the count is added and the remainder taken
// again. With 14 positions, -3 stays -3, becomes 11 and stays 11; 17 becomes 3.
qsizetype reduced(qint64 index)
{
    return qsizetype(((index % kCount) + kCount) % kCount);
}

// The positions enrolled voices have taken.
QSet<qsizetype> enrolledPositions(const SpeakerColorPalette* palette)
{
    QSet<qsizetype> taken;
    if (!palette)
        return taken;
    // The palette tells which colours are unused, so the set starts with every position and the
    // unused ones are taken out of it.
    for (qsizetype i = 0; i < kCount; ++i)
        taken.insert(i);
    for (const SpeakerColor& unused : palette->unusedPaletteColors())
        taken.remove(SpeakerColorPalette::speakerColorPalette().indexOf(unused));
    return taken;
}

} // namespace

MeetingSpeakerColors::MeetingSpeakerColors(QString meetingFolder, const SpeakerColorPalette* palette)
    : m_path(QDir(meetingFolder).filePath(fileName()))
    , m_palette(palette)
{ }

void MeetingSpeakerColors::load()
{
    // Both are reset first, so each early return below leaves an empty set of positions and not
    // those of an earlier load.
    m_stored.clear();
    m_writable = true;
    auto bytes = FileOps::readRegularFile(m_path, kMaxFileBytes);
    if (!bytes) {
        // No file (an older meeting, or none placed yet) starts afresh; anything else there is left alone.
        if (bytes.error().kind != FileError::Kind::NotFound || FileOps::entryExists(m_path)) {
            qCWarning(lcMeeting, "Speaker colours not read, kept for this screen only: %s",
                qUtf8Printable(bytes.error().message));
            // Something is there that could not be read; with writing off, a later update() cannot
            // replace it.
            m_writable = false;
        }
        return;
    }
    const QJsonDocument document = QJsonDocument::fromJson(*bytes);
    const QJsonValue colours = document.object().value(kKey);
    if (!document.isObject() || !colours.isObject()) {
        qCWarning(lcMeeting, "Speaker colours not read, kept for this screen only: %s is not a colour file",
            qUtf8Printable(fileName()));
        m_writable = false;
        return;
    }
    const QJsonObject positions = colours.toObject();
    for (auto it = positions.begin(); it != positions.end(); ++it) {
        // A position out of the palette is no stored position: that speaker is placed again.
        const double value = it.value().toDouble(-1);
        // The range is checked before the cast, so the conversion is defined. The last test
        // refuses fractions: 3.5 casts to 3, which differs from it. Text and other types fail
        // isDouble().
        if (it.value().isDouble() && value >= 0 && value < kCount && value == qsizetype(value))
            m_stored.insert(it.key(), qsizetype(value));
    }
}

void MeetingSpeakerColors::update(const QList<TranscriptEntry>& entries)
{
    QStringList shown;
    QHash<QString, QSet<QString>> before; // the other labels each speaker's rows had at the last update
    QHash<QUuid, QString> labels;
    for (const TranscriptEntry& entry : entries) {
        if (!shown.contains(entry.speaker))
            shown.append(entry.speaker);
        // Rows are matched by their id, so a changed label shows as a rename. A row that was
        // "Speaker 1" and is now "Anna" puts "Speaker 1" into Anna's set.
        const auto previous = m_labels.constFind(entry.id);
        if (previous != m_labels.constEnd() && *previous != entry.speaker)
            before[entry.speaker].insert(*previous);
        labels.insert(entry.id, entry.speaker);
    }

    QHash<QString, qsizetype> placed;
    // Tracks which positions are in use in this run; place() sets it together with `placed`, so
    // the two must not be changed separately.
    std::array<bool, kCount> held {};
    const auto place = [&](const QString& speaker, qsizetype at) {
        placed.insert(speaker, at);
        held[size_t(at)] = true;
    };
    // Two stored speakers can share a position, for instance when one was placed while the other
    // was absent. The order of `shown` then lets the one heard first keep it; the other goes on to
    // the passes below.
    for (const QString& speaker : std::as_const(shown)) {
        const auto stored = m_stored.constFind(speaker);
        if (stored != m_stored.constEnd() && !held[size_t(*stored)])
            place(speaker, *stored);
    }
    for (const QString& speaker : std::as_const(shown)) {
        if (placed.contains(speaker))
            continue;
        // This needs a pass of its own before the fallback, or a speaker without an enrolled voice
        // but heard earlier could take an enrolled voice's colour.
        if (const std::optional<qsizetype> own = enrolled(speaker); own && !held[size_t(*own)])
            place(speaker, *own);
    }

    // Positions other speakers of the meeting keep for later, and those of enrolled voices, are taken last.
    QSet<qsizetype> spoken = enrolledPositions(m_palette);
    for (auto it = m_stored.cbegin(); it != m_stored.cend(); ++it) {
        if (!shown.contains(it.key()))
            spoken.insert(it.value());
    }
    for (const QString& speaker : std::as_const(shown)) {
        if (placed.contains(speaker))
            continue;
        // value() returns a copy, and binding it to a const reference keeps that copy alive to the
        // end of the loop body, so `from` below stays valid.
        const QSet<QString>& earlier = before.value(speaker);
        // With one earlier label the origin is clear: if all rows of "Speaker 1" at position 4 are
        // now "Anna", Anna gets 4. With two or more labels merged into one name there is no single
        // position to carry over.
        if (earlier.size() == 1) {
            const QString& from = *earlier.cbegin();
            const auto carried = m_stored.constFind(from);
            if (!shown.contains(from) && carried != m_stored.constEnd() && !held[size_t(*carried)]) {
                place(speaker, *carried);
                continue;
            }
        }
        const qsizetype wish = wanted(speaker);
        std::optional<qsizetype> free;
        // The label's own position needs only to be free among the shown speakers; `spoken` is not
        // asked here, just for the substitutes below.
        if (!held[size_t(wish)])
            free = wish;
        // The first round passes over positions in `spoken`, the second accepts whatever no shown
        // speaker holds. Both walk round the palette: with 14 positions, a wish of 12 that is held
        // and a 13 that is spoken for, step 2 tries (12 + 2) % 14 = 0. Once `free` is set, neither
        // round searches further.
        for (const bool anyFree : { false, true }) {
            for (qsizetype step = 1; step < kCount && !free; ++step) {
                const qsizetype at = (wish + step) % kCount;
                if (!held[size_t(at)] && (anyFree || !spoken.contains(at)))
                    free = at;
            }
        }
        // Past 14 speakers positions repeat: the speaker keeps its own.
        place(speaker, free.value_or(wish));
    }

    bool changed = false;
    for (auto it = placed.cbegin(); it != placed.cend(); ++it) {
        // A speaker not stored yet reads as -1, which equals no position, so it counts as a
        // change. Speakers absent from the rows are not touched and keep their stored position.
        if (m_stored.value(it.key(), -1) != it.value()) {
            m_stored.insert(it.key(), it.value());
            changed = true;
        }
    }
    m_placed = std::move(placed);
    // These labels are what the next update() compares with to recognise a rename.
    m_labels = std::move(labels);
    if (changed)
        write();
}

qsizetype MeetingSpeakerColors::position(const QString& speaker) const
{
    return m_placed.value(speaker, wanted(speaker));
}

QColor MeetingSpeakerColors::color(const QString& speaker, const QColor& backdrop) const
{
    // Converting to RGB gives the three components whatever colour model the backdrop was given
    // in; its alpha plays no part in choosing the shade.
    const QColor opaque = backdrop.toRgb();
    const SpeakerBackdrop kind = SpeakerColorPalette::backdropOf(
        SpeakerColor { quint8(opaque.red()), quint8(opaque.green()), quint8(opaque.blue()) });
    const SpeakerColor shade = SpeakerColorPalette::labelColors(kind)[position(speaker)];
    return QColor(shade.red, shade.green, shade.blue);
}

qsizetype MeetingSpeakerColors::wanted(const QString& speaker) const
{
    // The remainder is taken on the unsigned hash, so without a palette the position is never
    // negative and the same label leads to the same one.
    return m_palette ? m_palette->colorIndex(speaker)
                     : qsizetype(SpeakerColorPalette::labelHash(speaker) % quint64(kCount));
}

std::optional<qsizetype> MeetingSpeakerColors::enrolled(const QString& speaker) const
{
    if (!m_palette)
        return std::nullopt;
    // The palette's index is a 64-bit number that is not assumed to lie within the positions, so
    // it is wrapped before update() uses it as an array index.
    if (const std::optional<qint64> index = m_palette->enrolledColorIndex(speaker))
        return reduced(*index);
    return std::nullopt;
}

void MeetingSpeakerColors::write()
{
    if (!m_writable)
        return;
    QJsonObject positions;
    for (auto it = m_stored.cbegin(); it != m_stored.cend(); ++it)
        positions.insert(it.key(), qint64(it.value()));
    const QByteArray bytes = QJsonDocument(QJsonObject { { kKey, positions } }).toJson(QJsonDocument::Indented);
    // A link put at the file's place is replaced, never written through.
    if (auto written = FileOps::writeAtomically(m_path, bytes, FileOps::AtLink::Replace); !written) {
        qCWarning(lcMeeting, "Speaker colours not saved, kept for this screen only: %s",
            qUtf8Printable(written.error().message));
        // After one failure no further write is tried, so the warning does not come back with each
        // correction.
        m_writable = false;
    }
}
