#pragma once

#include <optional>

#include <QColor>
#include <QList>
#include <QString>
#include <QUuid>

struct TranscriptEntry;

// The values a transcript row is drawn from, apart from the drawing: the start-time text, the tint behind the row
// for search matches and the highlighted entry, and the strength of the speaker tint under playback.
//
// Thread rule: pure functions, any thread.
class TranscriptRowStyle
{
public:
    /// What of the in-document search the row backgrounds read.
    struct SearchState
    {
        bool isActive = false;
        QList<QUuid> matchingEntryIDs;
        std::optional<QUuid> currentMatchID;
    };

    static constexpr QColor kOrange { 255, 149, 0 };
    static constexpr QColor kYellow { 255, 204, 0 };
    static constexpr double kTintOpacity = 0.12;
    static constexpr double kPlayingTintOpacity = 0.15;

    /// "m:ss" of the time truncated to whole seconds, minutes unbounded (754.9 gives "12:34"); a start that is
    /// not a finite number, is negative or does not fit in 64 bits gives "0:00".
    static QString formatTime(double seconds);

    /// The tint over a row: orange 25 % for the current match, yellow 12 % for another match (both only while
    /// the search is active), yellow 15 % for the highlighted entry, otherwise transparent.
    static QColor rowBackground(
        const QUuid& entryID, const SearchState& search, const std::optional<QUuid>& highlightEntryID);

    /// The opacity of the speaker tint: 0.15 while playing with the position inside [start, end], else 0.12.
    static double tintOpacity(const TranscriptEntry& entry, bool isPlaying, double currentTime);
};
