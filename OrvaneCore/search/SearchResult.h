#pragma once

#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QUrl>
#include <QUuid>

#include "meetings/SavedMeeting.h"

// One hit of the toolbar search: a note, or one line of a meeting's transcript. A plain value, made once and never
// changed: safe to copy between threads.
struct SearchResult
{
    /// What the result opens.
    struct Kind
    {
        enum class Type { note, transcript };

        Type type = Type::note;
        QUrl url; // note: the note file
        SavedMeeting meeting; // transcript line: the meeting
        QUuid entryID; // transcript line: the matched transcript entry

        static Kind note(QUrl url);
        static Kind transcript(SavedMeeting meeting, QUuid entryID);

        friend bool operator==(const Kind&, const Kind&) = default;
    };

    QUuid id; // fresh for every result of every search
    Kind kind;
    QString title; // note: file name without its extension; transcript line: the meeting's display name
    QString snippet;
    double score = 0; // higher is better
    QDateTime date; // note: the file's modification date; transcript line: the meeting's date
};

Q_DECLARE_METATYPE(SearchResult)
