#pragma once

#include <QString>
#include <QUuid>

// PLACEHOLDER until the meeting store lands: one stored transcript line.
struct TranscriptEntry
{
    QUuid id;
    QString speaker;
    double start = 0;
    double end = 0;
    QString text;
    QString stream;
    bool isFinal = false;
};
