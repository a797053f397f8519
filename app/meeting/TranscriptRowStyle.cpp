#include "meeting/TranscriptRowStyle.h"

#include <cmath>

#include "transcript/TranscriptEntry.h"

QString TranscriptRowStyle::formatTime(double seconds)
{
    // 2^62 keeps the cast defined whatever the rounding of the bound.
    if (!std::isfinite(seconds) || seconds < 0 || seconds >= 4.6e18)
        return QStringLiteral("0:00");
    const qint64 whole = static_cast<qint64>(seconds);
    return QStringLiteral("%1:%2").arg(whole / 60).arg(whole % 60, 2, 10, QLatin1Char('0'));
}

QColor TranscriptRowStyle::rowBackground(
    const QUuid& entryID, const SearchState& search, const std::optional<QUuid>& highlightEntryID)
{
    const auto tinted = [](QColor color, float opacity) {
        color.setAlphaF(opacity);
        return color;
    };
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
