/*
 * Turns an entry and the search or playback state into the time text, background and tint strength
 * of its row, keeping no state of its own.
 */
#include "meeting/TranscriptRowStyle.h"

#include "base/DurationText.h"
#include "transcript/TranscriptEntry.h"

QString TranscriptRowStyle::formatTime(double seconds)
{
    return DurationText::minutesSeconds(seconds);
}

QColor TranscriptRowStyle::rowBackground(
    const QUuid& entryID, const SearchState& search, const std::optional<QUuid>& highlightEntryID)
{
    const auto tinted = [](QColor color, float opacity) {
        color.setAlphaF(opacity);
        return color;
    };
    // The order of the tests is the priority: a current match that is also in matchingEntryIDs
    // gets orange. An empty optional equals no ID.
    if (search.isActive && search.currentMatchID == entryID)
        return tinted(kOrange, 0.25F);
    if (search.isActive && search.matchingEntryIDs.contains(entryID))
        return tinted(kYellow, 0.12F);
    if (highlightEntryID == entryID)
        return tinted(kYellow, 0.15F);
    return Qt::transparent;
}

double TranscriptRowStyle::tintOpacity(const TranscriptEntry& entry, bool isPlaying, double currentTime)
{
    return isPlaying && entry.start <= currentTime && currentTime <= entry.end ? kPlayingTintOpacity : kTintOpacity;
}
