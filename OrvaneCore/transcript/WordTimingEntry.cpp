/*
 * Keeps the word times of a transcript segment as a JSON record of their own, together with the
 * segment's times, stream and speaker but no identifier. Writing cleans every time that is not
 * finite to 0, and reading goes through the fields in turn, handing each word to WordTiming and
 * stopping at the first error.
 */
#include "transcript/WordTimingEntry.h"

#include <cmath>

#include "base/JsonRecords.h"
#include "transcript/StreamType.h"
#include "transcript/TaggedSegment.h"
#include "transcript/TranscriptEntry.h"

std::optional<WordTimingEntry> WordTimingEntry::fromSegment(const TaggedSegment& segment)
{
    // A segment without word times gives no record at all, though fromJson() does accept an empty
    // "words" array.
    if (segment.wordTimings.isEmpty())
        return std::nullopt;
    return WordTimingEntry { segment.start, segment.end, rawValue(segment.stream), segment.speaker,
        segment.wordTimings };
}

QJsonObject WordTimingEntry::toJson() const
{
    QJsonArray wordArray;
    // The loop variable is a copy on purpose: the cleaned times go into the JSON, and the entry
    // keeps its own.
    for (WordTiming word : words) {
        word.start = TranscriptEntry::finiteTime(word.start);
        word.end = TranscriptEntry::finiteTime(word.end);
        wordArray.append(word.toJson());
    }
    return QJsonObject {
        { QStringLiteral("segmentStart"), TranscriptEntry::finiteTime(segmentStart) },
        { QStringLiteral("segmentEnd"), TranscriptEntry::finiteTime(segmentEnd) },
        { QStringLiteral("stream"), stream },
        { QStringLiteral("speaker"), speaker },
        { QStringLiteral("words"), wordArray },
    };
}

Expected<WordTimingEntry, JsonError> WordTimingEntry::fromJson(const QJsonObject& object)
{
    WordTimingEntry entry;
    // The pairs point into `entry`, so each value that passes its check lands directly in its
    // field.
    for (auto [key, target] :
        { std::pair { "segmentStart", &entry.segmentStart }, std::pair { "segmentEnd", &entry.segmentEnd } }) {
        const auto value = JsonRecords::number(object, QString::fromLatin1(key));
        if (!value)
            return makeUnexpected(value.error());
        *target = *value;
    }
    for (auto [key, target] : { std::pair { "stream", &entry.stream }, std::pair { "speaker", &entry.speaker } }) {
        auto value = JsonRecords::string(object, QString::fromLatin1(key));
        if (!value)
            return makeUnexpected(value.error());
        *target = std::move(value).value();
    }
    const auto words = JsonRecords::array(object, QStringLiteral("words"));
    if (!words)
        return makeUnexpected(words.error());
    for (const QJsonValue& value : *words) {
        // toObject() turns a value of another type into an empty object, which would be reported
        // as a word with a missing key, so the type is checked first. One bad word fails the whole
        // entry.
        if (!value.isObject())
            return makeUnexpected(JsonError::typeMismatch(QStringLiteral("words"), QStringLiteral("word objects")));
        auto word = WordTiming::fromJson(value.toObject());
        if (!word)
            return makeUnexpected(word.error());
        entry.words.append(std::move(word).value());
    }
    return entry;
}

QByteArray WordTimingEntry::encodeFile(const QList<WordTimingEntry>& entries)
{
    return JsonRecords::indentedArray(entries);
}

Expected<QList<WordTimingEntry>, JsonError> WordTimingEntry::decodeFile(const QByteArray& bytes)
{
    return JsonRecords::arrayOfRecords<WordTimingEntry>(bytes, QStringLiteral("word timing entries"));
}

// Counts the times that toJson() writes as 0: an entry with a NaN end and one word with an
// infinite start gives 2.
int WordTimingEntry::countNonFiniteTimes(const QList<WordTimingEntry>& entries)
{
    int count = 0;
    for (const WordTimingEntry& entry : entries) {
        count += int(!std::isfinite(entry.segmentStart)) + int(!std::isfinite(entry.segmentEnd));
        for (const WordTiming& word : entry.words)
            count += int(!std::isfinite(word.start)) + int(!std::isfinite(word.end));
    }
    return count;
}
