/*
 * Converts transcript entries to and from JSON records and writes them as plain text. Times that
 * are not finite become 0 on the way out, in the JSON and the plain text alike, while the entry
 * itself keeps them and a separate count tells how many there are. Reading checks the fields in
 * turn and returns the first error, so a partly filled entry never reaches the caller.
 */
#include "transcript/TranscriptEntry.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <QRegularExpression>

#include "base/JsonRecords.h"
#include "transcript/StreamType.h"
#include "transcript/TaggedSegment.h"

namespace
{

// Needed before QUuid::fromString(), which also takes a braced form and answers text it cannot
// parse with a null UUID instead of an error. Unlike "$", "\z" does not let a trailing line break
// through.
bool isCanonicalUuid(const QString& text)
{
    static const QRegularExpression pattern(
        QStringLiteral("\\A[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}\\z"));
    return pattern.match(text).hasMatch();
}

// The whole seconds of a start time, truncated toward zero; times beyond int's range are clamped.
int wholeSeconds(double seconds)
{
    // NaN must be gone before the clamp, which would pass it on, and the clamp must precede the
    // cast, since converting a double outside int's range is undefined.
    const double truncated = std::trunc(TranscriptEntry::finiteTime(seconds));
    constexpr double kMax = std::numeric_limits<int>::max();
    return static_cast<int>(std::clamp(truncated, -kMax, kMax));
}

} // namespace

TranscriptEntry TranscriptEntry::fromSegment(const TaggedSegment& segment)
{
    // The segment's own identifier, its embedding and its word timings are not carried over.
    return { QUuid::createUuid(), segment.speaker, segment.start, segment.end, segment.text, rawValue(segment.stream),
        segment.isFinal };
}

QJsonObject TranscriptEntry::toJson() const
{
    return QJsonObject {
        { QStringLiteral("id"), id.toString(QUuid::WithoutBraces).toUpper() },
        { QStringLiteral("speaker"), speaker },
        { QStringLiteral("start"), finiteTime(start) },
        { QStringLiteral("end"), finiteTime(end) },
        { QStringLiteral("text"), text },
        { QStringLiteral("stream"), stream },
        { QStringLiteral("isFinal"), isFinal },
    };
}

Expected<TranscriptEntry, JsonError> TranscriptEntry::fromJson(const QJsonObject& object)
{
    const auto id = JsonRecords::string(object, QStringLiteral("id"));
    if (!id)
        return makeUnexpected(id.error());
    if (!isCanonicalUuid(*id)) {
        return makeUnexpected(JsonError { JsonError::Kind::InvalidValue,
            QStringLiteral("Attempted to decode UUID from invalid UUID string \"%1\".").arg(*id) });
    }
    TranscriptEntry entry;
    entry.id = QUuid::fromString(*id);
    // Each key is paired with the field it fills; the stream is taken as any string, without a
    // check against the known names.
    for (auto [key, target] : { std::pair { "speaker", &entry.speaker }, std::pair { "text", &entry.text },
             std::pair { "stream", &entry.stream } }) {
        auto value = JsonRecords::string(object, QString::fromLatin1(key));
        if (!value)
            return makeUnexpected(value.error());
        *target = std::move(value).value();
    }
    for (auto [key, target] : { std::pair { "start", &entry.start }, std::pair { "end", &entry.end } }) {
        const auto value = JsonRecords::number(object, QString::fromLatin1(key));
        if (!value)
            return makeUnexpected(value.error());
        *target = *value;
    }
    const auto isFinal = JsonRecords::boolean(object, QStringLiteral("isFinal"));
    if (!isFinal)
        return makeUnexpected(isFinal.error());
    entry.isFinal = *isFinal;
    return entry;
}

QByteArray TranscriptEntry::encodeFile(const QList<TranscriptEntry>& entries)
{
    return JsonRecords::indentedArray(entries);
}

Expected<QList<TranscriptEntry>, JsonError> TranscriptEntry::decodeFile(const QByteArray& bytes)
{
    return JsonRecords::arrayOfRecords<TranscriptEntry>(bytes, QStringLiteral("transcript entries"));
}

QString TranscriptEntry::plainText(const QList<TranscriptEntry>& entries)
{
    QList<TranscriptEntry> sorted = entries;
    // Compares the cleaned times because a NaN would break the ordering std::stable_sort relies
    // on; such an entry sorts as if it started at 0.
    std::stable_sort(sorted.begin(), sorted.end(),
        [](const TranscriptEntry& a, const TranscriptEntry& b) { return finiteTime(a.start) < finiteTime(b.start); });
    QStringList lines;
    lines.reserve(sorted.size());
    for (const TranscriptEntry& entry : sorted) {
        const int seconds = wholeSeconds(entry.start);
        // Minutes are not carried into hours: 65.9 prints as "1:05" and 3725 as "62:05".
        lines.append(QString::number(seconds / 60) + u':' + QString::number(seconds % 60).rightJustified(2, u'0') + u' '
            + entry.speaker + u": " + entry.text);
    }
    return lines.join(QStringLiteral("\n\n"));
}

double TranscriptEntry::finiteTime(double seconds)
{
    return std::isfinite(seconds) ? seconds : 0.0;
}

int TranscriptEntry::countNonFiniteTimes(const QList<TranscriptEntry>& entries)
{
    int count = 0;
    // An entry with both times bad counts twice.
    for (const TranscriptEntry& entry : entries)
        count += int(!std::isfinite(entry.start)) + int(!std::isfinite(entry.end));
    return count;
}
