/*
 * Builds single note and transcript results in memory. The title also supplies the file or folder
 * path, and nothing is created on disk at those places.
 */
#pragma once

#include <QUrl>
#include <QUuid>

#include "common/AppTestSupport.h"
#include "search/SearchResult.h"

// Results as the engine makes them, for the results view's tests.
namespace searchtest
{

inline SearchResult noteResult(const QString& title, const QString& snippet = {}, double score = 0.8)
{
    SearchResult result;
    // Random on each call, so two results with the same title still have different ids.
    result.id = QUuid::createUuid();
    result.kind = SearchResult::Kind::note(QUrl::fromLocalFile(u"/notes/"_s + title + u".orvnote"_s));
    result.title = title;
    result.snippet = snippet;
    result.score = score;
    result.date = QDateTime(QDate(2026, 1, 14), QTime(9, 0), Qt::UTC);
    return result;
}

inline SearchResult transcriptResult(const QString& title, const QString& snippet = {}, double score = 0.8)
{
    SavedMeeting meeting;
    meeting.id = title;
    meeting.folderURL = QUrl::fromLocalFile(u"/meetings/"_s + title);
    meeting.displayName = title;
    SearchResult result;
    result.id = QUuid::createUuid();
    // The random entry id is kept nowhere else, so a test that checks which transcript was opened
    // reads it back from the result's kind.
    result.kind = SearchResult::Kind::transcript(meeting, QUuid::createUuid());
    result.title = title;
    result.snippet = snippet;
    result.score = score;
    result.date = QDateTime(QDate(2026, 1, 10), QTime(9, 0), Qt::UTC);
    return result;
}

} // namespace searchtest
