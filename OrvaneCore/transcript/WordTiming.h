#pragma once

#include <QJsonObject>
#include <QString>

#include "Expected.h"
#include "base/JsonError.h"

// One recognised word with its times in seconds on the stream's timeline.
struct WordTiming
{
    QString word;
    double start = 0;
    double end = 0;

    /// The object {"word", "start", "end"}.
    QJsonObject toJson() const;
    /// Every key is required; a missing or mistyped one is an error naming it.
    static Expected<WordTiming, JsonError> fromJson(const QJsonObject& object);
};
