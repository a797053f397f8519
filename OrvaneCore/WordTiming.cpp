/*
 * Converts one timed word to and from a JSON object with the keys "word", "start" and "end";
 * reading stops at the first key that is absent or of the wrong type.
 */
#include "WordTiming.h"

QJsonObject WordTiming::toJson() const
{
    return QJsonObject { { QStringLiteral("word"), word }, { QStringLiteral("start"), start },
        { QStringLiteral("end"), end } };
}

Expected<WordTiming, JsonError> WordTiming::fromJson(const QJsonObject& object)
{
    WordTiming timing;
    const auto word = object.constFind(QLatin1StringView("word"));
    if (word == object.constEnd())
        return makeUnexpected(JsonError::keyNotFound(QStringLiteral("word")));
    if (!word->isString())
        return makeUnexpected(JsonError::typeMismatch(QStringLiteral("word"), QStringLiteral("a string")));
    timing.word = word->toString();
    // Both numbers pass the same checks, start before end: {"word":"hi","start":0.5} fails with
    // keyNotFound for "end", while "end": null counts as present and fails as a type mismatch.
    for (auto [key, target] : { std::pair { "start", &timing.start }, std::pair { "end", &timing.end } }) {
        const auto value = object.constFind(QLatin1StringView(key));
        if (value == object.constEnd())
            return makeUnexpected(JsonError::keyNotFound(QString::fromLatin1(key)));
        if (!value->isDouble())
            return makeUnexpected(JsonError::typeMismatch(QString::fromLatin1(key), QStringLiteral("a number")));
        *target = value->toDouble();
    }
    return timing;
}
