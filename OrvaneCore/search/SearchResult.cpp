/*
 * Makes what a result opens, setting only the fields its type uses.
 */
#include "search/SearchResult.h"

#include <utility>

SearchResult::Kind SearchResult::Kind::note(QUrl url)
{
    Kind kind;
    kind.type = Type::note;
    kind.url = std::move(url);
    return kind;
}

SearchResult::Kind SearchResult::Kind::transcript(SavedMeeting meeting, QUuid entryID)
{
    // The url stays empty, so two transcript kinds differ only by meeting or entryID.
    Kind kind;
    kind.type = Type::transcript;
    kind.meeting = std::move(meeting);
    kind.entryID = entryID;
    return kind;
}
