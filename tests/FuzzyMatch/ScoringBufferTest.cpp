/*
 * Checks how the reusable scratch memory for scoring is sized, grown, shrunk and rotated. One
 * buffer holds the arrays of the scoring algorithms. Callers make room with ensureCapacity before
 * scoring and report sizes with recordUsage, which now and then gives back memory that recent
 * calls did not need.
 */
#include "ScoringBuffer.h"

#include <gtest/gtest.h>

using namespace fuzzymatch;

TEST(ScoringBuffer, InitialSizesAndGrowth)
{
    ScoringBuffer b(64, 128);
    // Edit distance rows have one entry more than the query length, for the empty prefix. The
    // traceback holds 64 * 128 = 8192 entries, and Smith-Waterman three per query byte.
    EXPECT_EQ(b.candidateStorage.bytes.size(), 128u);
    EXPECT_EQ(b.candidateStorage.bonus.size(), 128u);
    EXPECT_EQ(b.editDistanceState.row.size(), 65u);
    EXPECT_EQ(b.matchPositions.size(), 64u);
    EXPECT_EQ(b.alignmentState.traceback.size(), 8192u);
    EXPECT_EQ(b.wordInitials.size(), 32u);
    EXPECT_EQ(b.smithWatermanState.buffer.size(), 192u);
    EXPECT_EQ(b.shrinkCheckInterval, 1000);

    b.ensureCapacity(10, 600);
    EXPECT_EQ(b.editDistanceState.row.size(), 65u);
    EXPECT_EQ(b.candidateStorage.bytes.size(), 600u);
    EXPECT_EQ(b.candidateStorage.bonus.size(), 600u);
    EXPECT_EQ(b.matchPositions.size(), 64u);
    // A candidate length of 600 leaves the traceback and its width alone, while 100 below lays it
    // out anew as 10 * 100 entries.
    EXPECT_EQ(b.alignmentState.traceback.size(), 8192u);
    EXPECT_EQ(b.alignmentState.tracebackWidth, 64);

    ScoringBuffer fresh(64, 128);
    fresh.ensureCapacity(10, 100);
    EXPECT_EQ(fresh.alignmentState.traceback.size(), 1000u);
    EXPECT_EQ(fresh.alignmentState.tracebackWidth, 10);
}

TEST(ScoringBuffer, ShrinkCheckRunsEveryThousandUses)
{
    ScoringBuffer b(64, 128);
    b.candidateStorage.ensureCapacity(5000);
    b.wordInitials.assign(129, 0);
    // Stops one call short of the interval, so the next call is the one that triggers the check.
    for (int i = 0; i < 999; ++i)
        b.recordUsage(5, 40);
    EXPECT_EQ(b.candidateStorage.bytes.size(), 5000u);
    EXPECT_EQ(b.callsSinceLastCheck, 999);
    b.recordUsage(5, 40);
    // Shrinking stops at the initial 128 and does not go down to the 40 bytes used.
    EXPECT_EQ(b.candidateStorage.bytes.size(), 128u);
    EXPECT_EQ(b.editDistanceState.row.size(), 65u);
    EXPECT_EQ(b.matchPositions.size(), 64u);
    EXPECT_EQ(b.alignmentState.traceback.size(), 8192u);
    EXPECT_EQ(b.smithWatermanState.queryCapacity, 64);
    EXPECT_EQ(b.wordInitials.size(), 32u);
    EXPECT_EQ(b.callsSinceLastCheck, 0);
    EXPECT_EQ(b.highWaterCandidateLength, 0);

    // 128 initials are kept, whereas 129 were cut to 32 above.
    b.wordInitials.assign(128, 0);
    b.shrinkIfNeeded();
    EXPECT_EQ(b.wordInitials.size(), 128u);
}

TEST(ScoringBuffer, RotateRows)
{
    EditDistanceState s(2);
    s.row[0] = 1;
    s.prevRow[0] = 2;
    s.prevPrevRow[0] = 3;
    // The oldest row becomes the current one and is not cleared: it still holds 3, so scoring must
    // overwrite it. Three rotations restore the start.
    s.rotateRows();
    EXPECT_EQ(s.row[0], 3);
    EXPECT_EQ(s.prevRow[0], 1);
    EXPECT_EQ(s.prevPrevRow[0], 2);
    s.rotateRows();
    s.rotateRows();
    EXPECT_EQ(s.row[0], 1);
    EXPECT_EQ(s.prevRow[0], 2);
}
