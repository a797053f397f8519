#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUuid>

#include "Expected.h"
#include "base/JsonError.h"

struct TaggedSegment;

// One stored transcript line, as kept in a meeting folder's "transcript.json". A plain value: safe to copy
// between threads.
struct TranscriptEntry
{
    QUuid id;
    QString speaker;
    double start = 0; // seconds from the beginning of the recording
    double end = 0;
    QString text;
    QString stream; // "Local" or "Remote"; any string is accepted when reading
    bool isFinal = false;

    friend bool operator==(const TranscriptEntry&, const TranscriptEntry&) = default;

    /// An entry for a segment with a new random identity.
    static TranscriptEntry fromSegment(const TaggedSegment& segment);

    /// The object with every key; a time that is not a finite number is written as 0.
    QJsonObject toJson() const;
    /// Every key is required with its JSON type, and "id" must be a UUID in its 36-character form.
    static Expected<TranscriptEntry, JsonError> fromJson(const QJsonObject& object);

    /// The bytes of "transcript.json": a pretty-printed array, keys sorted, entries in the given order.
    static QByteArray encodeFile(const QList<TranscriptEntry>& entries);
    /// Reads "transcript.json" strictly: any entry that is not a complete record makes the whole file fail.
    static Expected<QList<TranscriptEntry>, JsonError> decodeFile(const QByteArray& bytes);

    /// The text of "transcript.txt": one "m:ss speaker: text" line per entry by start (stable), joined by
    /// empty lines, with no line break after the last.
    static QString plainText(const QList<TranscriptEntry>& entries);

    /// `seconds` when it is a finite number, else 0: JSON cannot hold NaN or infinity.
    static double finiteTime(double seconds);
    /// How many start and end times of `entries` are not finite numbers.
    static int countNonFiniteTimes(const QList<TranscriptEntry>& entries);
};
