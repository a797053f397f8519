/*
 * Writes one recognised word with its times as a JSON object and reads it back, returning the
 * first error it meets.
 */
#include "transcript/WordTiming.h"

#include "base/JsonRecords.h"

QJsonObject WordTiming::toJson() const
{
    // The times go in unchanged, so a caller whose times may not be finite has to clean them
    // first, as WordTimingEntry::toJson() does.
    return QJsonObject { { QStringLiteral("word"), word }, { QStringLiteral("start"), start },
        { QStringLiteral("end"), end } };
}

Expected<WordTiming, JsonError> WordTiming::fromJson(const QJsonObject& object)
{
    auto word = JsonRecords::string(object, QStringLiteral("word"));
    if (!word)
        return makeUnexpected(word.error());
    auto start = JsonRecords::number(object, QStringLiteral("start"));
    if (!start)
        return makeUnexpected(start.error());
    auto end = JsonRecords::number(object, QStringLiteral("end"));
    if (!end)
        return makeUnexpected(end.error());
    return WordTiming { *word, *start, *end };
}
