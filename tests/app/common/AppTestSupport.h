/*
 * Prints strings in quotes through PrintTo, which GoogleTest finds by argument type, and opens
 * Qt's string literals to each file that includes it.
 */
#pragma once

#include <ostream>

#include <QString>
#include <QStringList>

// Readable QString and QStringList in GoogleTest's messages.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

// Two items print as { "a", "b" } and an empty list as { }.
inline void PrintTo(const QStringList& list, std::ostream* out)
{
    *out << '{';
    for (qsizetype i = 0; i < list.size(); ++i)
        *out << (i ? ", \"" : " \"") << list[i].toStdString() << '"';
    *out << " }";
}

using namespace Qt::StringLiterals;
