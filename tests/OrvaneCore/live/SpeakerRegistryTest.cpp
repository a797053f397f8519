/*
 * Checks how a SpeakerRegistry builds speaker profiles turn by turn, finds a speaker by voice, and
 * merges and renames speakers. update() adds a turn's duration and count to a profile and, if the
 * turn has an embedding, also works it into the centroid and perhaps the best embedding. match()
 * scores a query against the profiles of one stream, on the scale that cosineSimilarity() defines.
 * Renames are links from old names to new ones and are tested apart from moving a profile. Each
 * test has a registry of its own, so nothing carries over.
 */
#include "live/SpeakerRegistry.h"

#include <cmath>

#include "live/MergeEngineFixture.h"

namespace
{

// Empty vectors, different lengths and a zero vector have no defined angle and count as 0, not as
// an error. The values 0.85 and 0.4 are compared exactly because the match table relies on a score
// that lies precisely on its threshold.
TEST(CosineSimilarity, EdgeCases)
{
    EXPECT_EQ(cosineSimilarity({}, {}), 0.0f);
    EXPECT_EQ(cosineSimilarity({ 1, 0 }, { 1, 0, 0 }), 0.0f);
    EXPECT_EQ(cosineSimilarity({ 0, 0 }, { 1, 0 }), 0.0f);
    EXPECT_EQ(cosineSimilarity(kAxis, kAt085), 0.85f);
    EXPECT_EQ(cosineSimilarity(kAxis, kAt040), 0.4f);
    EXPECT_FLOAT_EQ(cosineSimilarity({ 1, 1 }, { -1, -1 }), -1.0f);
}

// A turn without an embedding still creates the profile and counts towards its speech. The best
// segment's duration covers only turns with an embedding, so it becomes 1.0 here although the
// earlier turn lasted 1.5 s.
TEST(SpeakerRegistry, FirstTurnWithoutEmbeddingThenOneWithIt)
{
    SpeakerRegistry registry;
    registry.update(QStringLiteral("A"), kLocal, {}, 1.5);
    const RegistrySpeakerProfile* a = registry.profile(QStringLiteral("A"));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->name, QStringLiteral("A"));
    EXPECT_TRUE(a->centroid.isEmpty());
    EXPECT_TRUE(a->bestEmbedding.isEmpty());
    EXPECT_EQ(a->bestSegmentDuration, 0.0);
    EXPECT_EQ(a->totalSpeechDuration, 1.5);
    EXPECT_EQ(a->segmentCount, 1);

    // The first embedding becomes the centroid as it is; scaled to unit length it would be 0.6 and
    // 0.8.
    registry.update(QStringLiteral("A"), kLocal, { 3, 4 }, 1.0);
    a = registry.profile(QStringLiteral("A"));
    EXPECT_EQ(a->centroid, (QList<float> { 3, 4 })); // unscaled
    EXPECT_EQ(a->bestEmbedding, (QList<float> { 3, 4 }));
    EXPECT_EQ(a->bestSegmentDuration, 1.0);
    EXPECT_EQ(a->totalSpeechDuration, 2.5);
    EXPECT_EQ(a->segmentCount, 2);
}

// Two seconds of (1, 0) and one second of (0, 1) average to (2/3, 1/3). Divided by its length of
// about 0.745, this gives roughly (0.894, 0.447).
TEST(SpeakerRegistry, CentroidIsDurationWeightedAndUnitLength)
{
    SpeakerRegistry registry;
    registry.update(QStringLiteral("A"), kLocal, { 1, 0 }, 2.0);
    registry.update(QStringLiteral("A"), kLocal, { 0, 1 }, 1.0);
    const QList<float>& c = registry.profile(QStringLiteral("A"))->centroid;
    ASSERT_EQ(c.size(), 2);
    const float norm = std::sqrt(4.0f / 9 + 1.0f / 9);
    EXPECT_FLOAT_EQ(c[0], (2.0f / 3) / norm);
    EXPECT_FLOAT_EQ(c[1], (1.0f / 3) / norm);

    // Opposite vectors of equal weight cancel out; an all-zero centroid stays as computed.
    registry.update(QStringLiteral("B"), kLocal, { 1, 0 }, 1.0);
    registry.update(QStringLiteral("B"), kLocal, { -1, 0 }, 1.0);
    EXPECT_EQ(registry.profile(QStringLiteral("B"))->centroid, (QList<float> { 0, 0 }));
}

// An equally long segment does not replace the best one, so the earliest of several equals stays.
// Only the 2.5 s turn is longer than 2.0 s.
TEST(SpeakerRegistry, BestEmbeddingNeedsAStrictlyLongerSegment)
{
    SpeakerRegistry registry;
    registry.update(QStringLiteral("A"), kLocal, { 1, 0 }, 2.0);
    registry.update(QStringLiteral("A"), kLocal, { 0, 1 }, 2.0);
    registry.update(QStringLiteral("A"), kLocal, { 1, 1 }, 1.0);
    EXPECT_EQ(registry.profile(QStringLiteral("A"))->bestEmbedding, (QList<float> { 1, 0 }));
    registry.update(QStringLiteral("A"), kLocal, { 0, 1 }, 2.5);
    EXPECT_EQ(registry.profile(QStringLiteral("A"))->bestEmbedding, (QList<float> { 0, 1 }));
    EXPECT_EQ(registry.profile(QStringLiteral("A"))->bestSegmentDuration, 2.5);
}

TEST(SpeakerRegistry, OddLengthsAndZeroDurationsStayFinite)
{
    SpeakerRegistry registry;
    // Zero-length voice samples: no duration to weight by, so both count the same.
    registry.update(QStringLiteral("A"), kLocal, { 1, 0 }, 0.0);
    // Equal weights give (0.5, 0.5), which scaled to unit length is about 0.707 in each place.
    registry.update(QStringLiteral("A"), kLocal, { 0, 1 }, 0.0);
    const RegistrySpeakerProfile* a = registry.profile(QStringLiteral("A"));
    EXPECT_FLOAT_EQ(a->centroid[0], std::sqrt(0.5f));
    EXPECT_FLOAT_EQ(a->centroid[1], std::sqrt(0.5f));
    EXPECT_EQ(a->totalSpeechDuration, 0.0);
    EXPECT_EQ(a->bestEmbedding, (QList<float> { 1, 0 })); // no segment is longer than 0 s

    // An embedding of another length restarts the centroid instead of reading past either vector.
    registry.update(QStringLiteral("A"), kLocal, { 0, 0, 2 }, 1.0);
    EXPECT_EQ(registry.profile(QStringLiteral("A"))->centroid, (QList<float> { 0, 0, 2 }));
    // The restart happens for a shorter vector as well, and even though this turn is briefer than
    // the one before.
    registry.update(QStringLiteral("A"), kLocal, { 5 }, 0.5);
    EXPECT_EQ(registry.profile(QStringLiteral("A"))->centroid, (QList<float> { 5 }));

    // Durations that cancel out (a bad turn ending before it starts) must not divide by zero either.
    registry.update(QStringLiteral("B"), kLocal, { 1, 0 }, 1.0);
    // The weights 1.0 and -1.0 add up to zero. Only finite values are required here, not a
    // particular centroid.
    registry.update(QStringLiteral("B"), kLocal, { 0, 1 }, -1.0);
    for (float v : registry.profile(QStringLiteral("B"))->centroid)
        EXPECT_TRUE(std::isfinite(v));
}

// One query against the registry that the test below fills; no expected name means that nobody may
// match.
struct MatchCase
{
    const char* name;
    QList<float> query;
    StreamType stream;
    float threshold;
    std::optional<QString> expected;
};

class SpeakerRegistryMatch : public testing::TestWithParam<MatchCase>
{ };

TEST_P(SpeakerRegistryMatch, Table)
{
    SpeakerRegistry registry;
    // Entered first and with more speech than Local-0, so neither order of entry nor duration can
    // explain why Local-0 wins the tie.
    registry.update(QStringLiteral("Local-1"), kLocal, kAxis, 2.0);
    registry.update(QStringLiteral("Local-0"), kLocal, kAxis, 1.0); // same vector: wins the tie by sorting first
    registry.update(QStringLiteral("Local-2"), kLocal, {}, 1.0); // no vector: never considered
    // One query in the table equals this vector and would score 1, so getting no match for it on
    // the local stream shows that other streams are left out.
    registry.update(QStringLiteral("Remote-1"), kRemote, { 0, 1, 0, 0, 0 }, 2.0);
    const MatchCase& c = GetParam();
    const auto match = registry.match(c.query, c.stream, c.threshold);
    // Stops the test on a mismatch, so that the expected name is read below only when there is
    // one.
    ASSERT_EQ(match.has_value(), c.expected.has_value());
    if (match) {
        EXPECT_EQ(match->name, *c.expected);
    }
}

// The threshold is inclusive: a score of 0.4 passes 0.4, and vectors of different length score 0
// and pass 0. The empty query has a threshold of -2, below any possible cosine, so only its
// emptiness can rule it out.
INSTANTIATE_TEST_SUITE_P(Cases, SpeakerRegistryMatch,
    testing::Values(MatchCase { "ExactlyAtThreshold", kAt040, kLocal, 0.4f, QStringLiteral("Local-0") },
        MatchCase { "BelowThreshold", kAt040, kLocal, 0.41f, std::nullopt },
        MatchCase { "OtherStreamNeverReturned", { 0, 1, 0, 0, 0 }, kLocal, 0.4f, std::nullopt },
        MatchCase { "OwnStream", { 0, 1, 0, 0, 0 }, kRemote, 0.4f, QStringLiteral("Remote-1") },
        MatchCase { "EmptyQuery", {}, kLocal, -2.0f, std::nullopt },
        MatchCase { "OtherLengthComparesAsZero", { 1, 0 }, kLocal, 0.0f, QStringLiteral("Local-0") }),
    [](const auto& info) { return std::string(info.param.name); });

// Merging adds up counts and durations: one turn of 3 s and two of 1 s make three turns and 5 s.
TEST(SpeakerRegistry, MoveProfileIntoAnotherOrUnderANewName)
{
    SpeakerRegistry registry;
    registry.update(QStringLiteral("A"), kLocal, { 1, 0 }, 3.0);
    registry.update(QStringLiteral("B"), kLocal, { 0, 1 }, 1.0);
    // Adds only to the count and the duration, since it has no embedding.
    registry.update(QStringLiteral("B"), kLocal, {}, 1.0);
    EXPECT_TRUE(registry.moveProfile(QStringLiteral("A"), QStringLiteral("B")));
    EXPECT_FALSE(registry.contains(QStringLiteral("A")));
    const RegistrySpeakerProfile* b = registry.profile(QStringLiteral("B"));
    EXPECT_EQ(b->segmentCount, 3);
    EXPECT_EQ(b->totalSpeechDuration, 5.0);
    EXPECT_EQ(b->centroid, (QList<float> { 0, 1 })); // the target's centroid stays
    EXPECT_EQ(b->bestEmbedding, (QList<float> { 1, 0 })); // the longer best segment wins
    EXPECT_EQ(b->bestSegmentDuration, 3.0);

    // No profile has the new name yet, so this one moves there whole, and the name stored inside
    // it must change along with its key.
    EXPECT_TRUE(registry.moveProfile(QStringLiteral("B"), QStringLiteral("alice")));
    EXPECT_EQ(registry.profile(QStringLiteral("alice"))->name, QStringLiteral("alice"));
    EXPECT_EQ(registry.profile(QStringLiteral("alice"))->segmentCount, 3);
    // An unknown source reports false.
    EXPECT_FALSE(registry.moveProfile(QStringLiteral("nobody"), QStringLiteral("alice")));
}

// Links are followed until a name has none, so A leads through B to C, and a name without a link
// resolves to itself.
TEST(SpeakerRegistry, RenameChainsAreFollowedToTheirEndAndNeverLoop)
{
    SpeakerRegistry registry;
    registry.setRename(QStringLiteral("A"), QStringLiteral("B"));
    registry.setRename(QStringLiteral("B"), QStringLiteral("C"));
    EXPECT_EQ(registry.resolveRename(QStringLiteral("A")), QStringLiteral("C"));
    EXPECT_EQ(registry.resolveRename(QStringLiteral("C")), QStringLiteral("C"));
    EXPECT_EQ(registry.resolveRename(QStringLiteral("X")), QStringLiteral("X"));

    // C is merged back into A: A is a live name again, so the rename that led away from it goes.
    registry.setRename(QStringLiteral("C"), QStringLiteral("A"));
    // With its old link still in place, A would lead to B, C and back to A without end.
    EXPECT_EQ(registry.resolveRename(QStringLiteral("A")), QStringLiteral("A"));
    EXPECT_EQ(registry.resolveRename(QStringLiteral("B")), QStringLiteral("A"));
    // The link itself must be gone from the map, not merely skipped while resolving.
    EXPECT_EQ(registry.renames().count(QStringLiteral("A")), 0u);
}

} // namespace
