/*
 * Checks the three pure style functions of a transcript row: its time label, its background colour
 * and its playback tint. Each test feeds fixed values straight to the static functions and
 * compares the results exactly, so no window or widget is needed.
 */
#include <limits>
#include <utility>
#include <vector>

#include <QColor>
#include <QUuid>

#include <gtest/gtest.h>

#include "common/AppTestSupport.h"
#include "meeting/TranscriptRowStyle.h"
#include "transcript/TranscriptEntry.h"

TEST(TranscriptRowStyle, FormatsStartTimes)
{
    // Fractions are cut, not rounded: 754.9 becomes 754 s, which is 12 * 60 + 34, so "12:34".
    // Minutes never roll over into hours, so 3725 s reads "62:05". NaN, infinity and negative
    // times fall back to "0:00".
    const std::vector<std::pair<double, QString>> cases {
        { 0, u"0:00"_s },
        { 59.9, u"0:59"_s },
        { 60, u"1:00"_s },
        { 754.9, u"12:34"_s },
        { 3600, u"60:00"_s },
        { 3725, u"62:05"_s },
        { std::numeric_limits<double>::quiet_NaN(), u"0:00"_s },
        { std::numeric_limits<double>::infinity(), u"0:00"_s },
        { -5, u"0:00"_s },
    };
    for (const auto& [seconds, text] : cases)
        EXPECT_EQ(TranscriptRowStyle::formatTime(seconds), text) << seconds;
}

TEST(TranscriptRowStyle, RowBackgroundsInOrderOfPrecedence)
{
    const QUuid current = QUuid::createUuid();
    const QUuid other = QUuid::createUuid();
    const QUuid plain = QUuid::createUuid();
    const TranscriptRowStyle::SearchState active { true, { current, other }, current };
    const TranscriptRowStyle::SearchState inactive { false, { current, other }, current };
    const auto colour = [](QColor c, float alpha) {
        c.setAlphaF(alpha);
        return c;
    };
    struct Case
    {
        QUuid id;
        TranscriptRowStyle::SearchState search;
        std::optional<QUuid> highlight;
        QColor expected;
    };
    // The first two rows are matches of an active search and highlighted too, so they show that
    // the search colours win over the highlight's 0.15 yellow. With the search inactive, its
    // leftover matches count for nothing.
    const std::vector<Case> cases {
        { current, active, current, colour(TranscriptRowStyle::kOrange, 0.25F) },
        { other, active, other, colour(TranscriptRowStyle::kYellow, 0.12F) },
        { current, inactive, current, colour(TranscriptRowStyle::kYellow, 0.15F) },
        { other, inactive, std::nullopt, QColor(Qt::transparent) },
        { plain, active, std::nullopt, QColor(Qt::transparent) },
    };
    for (const Case& c : cases)
        EXPECT_EQ(TranscriptRowStyle::rowBackground(c.id, c.search, c.highlight), c.expected);
}

TEST(TranscriptRowStyle, PlaybackTintAtTheBoundsAndWhilePaused)
{
    TranscriptEntry e;
    e.start = 10;
    e.end = 20;
    // Both ends of the entry's span count as inside; a thousandth of a second beyond either gives
    // the weaker tint, as does pausing at 15, well within it.
    EXPECT_EQ(TranscriptRowStyle::tintOpacity(e, true, 10), 0.15);
    EXPECT_EQ(TranscriptRowStyle::tintOpacity(e, true, 20), 0.15);
    EXPECT_EQ(TranscriptRowStyle::tintOpacity(e, true, 20.001), 0.12);
    EXPECT_EQ(TranscriptRowStyle::tintOpacity(e, true, 9.999), 0.12);
    EXPECT_EQ(TranscriptRowStyle::tintOpacity(e, false, 15), 0.12);
}
