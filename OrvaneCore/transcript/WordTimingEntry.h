#pragma once

#include <optional>

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include "Expected.h"
#include "base/JsonError.h"
#include "transcript/WordTiming.h"

struct TaggedSegment;

// The word timings of one segment, as kept in a meeting folder's "word_timings.json". A plain value.
struct WordTimingEntry
{
    double segmentStart = 0;
    double segmentEnd = 0;
    QString stream; // "Local" or "Remote", as in TranscriptEntry
    QString speaker;
    QList<WordTiming> words;

    /// The entry of a segment that has at least one word timing; nothing for a segment without.
    static std::optional<WordTimingEntry> fromSegment(const TaggedSegment& segment);

    /// The object with every key; times that are not finite numbers are written as 0.
    QJsonObject toJson() const;
    /// Every key is required with its JSON type, in the entry and in each word.
    static Expected<WordTimingEntry, JsonError> fromJson(const QJsonObject& object);

    /// The bytes of "word_timings.json": a pretty-printed array, keys sorted, entries in the given order.
    static QByteArray encodeFile(const QList<WordTimingEntry>& entries);
    /// Reads "word_timings.json" strictly: any incomplete entry or word makes the whole file fail.
    static Expected<QList<WordTimingEntry>, JsonError> decodeFile(const QByteArray& bytes);

    /// How many segment and word times of `entries` are not finite numbers.
    static int countNonFiniteTimes(const QList<WordTimingEntry>& entries);
};
