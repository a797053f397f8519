/*
 * Checks how RefinedSpeakerMapping::mapOfflineSpeakers() names the speakers a diarizer found. It
 * takes the live segments, one diarization result per stream, the enrolled voices and a similarity
 * threshold, and returns a map from the stream-prefixed speaker, such as "Local-A", to a name.
 * Enrolled voices are tried first, then the live speaker overlapped most in time, and a speaker
 * left without either gets a new numbered label. The helpers build these inputs from a few values,
 * and the tests compare the map or the captured log lines, which report the similarity or overlap
 * behind each choice.
 */
#include "refinement/RefinedSpeakerMapping.h"

#include <algorithm>
#include <cmath>

#include <gtest/gtest.h>

#include <QDateTime>

#include "LogCapture.h"
#include "voiceid/VoiceID.h"

namespace
{

QString s(const char* text)
{
    return QString::fromUtf8(text);
}

// A unit vector along the first axis: the similarity of any other unit vector with it is simply
// that vector's first value.
const QList<float> kProbe { 1.0f, 0.0f };

// A two-value voice whose similarity with kProbe is exactly `similarity` in floats (the second value is nudged
// until the norm rounds to 1).
QList<float> vectorAt(float similarity)
{
    // The second value that completes a unit vector: for 0.9 it is the root of 0.19, about 0.436.
    // The similarity must lie between -1 and 1 for the root to exist.
    const float middle = std::sqrt(1.0f - similarity * similarity);
    float below = middle;
    float above = middle;
    // The search moves outwards one float at a time on both sides of the computed value. Exact
    // equality matters because the threshold test needs a score of precisely 0.9f, not one a
    // rounding step below it.
    for (int step = 0; step < 256; ++step) {
        for (const float other : { below, above }) {
            const QList<float> candidate { similarity, other };
            if (VoiceID::cosineSimilarity(kProbe, candidate) == similarity)
                return candidate;
        }
        below = std::nextafter(below, 0.0f);
        above = std::nextafter(above, 1.0f);
    }
    // This marks the test as failed without ending it, so an empty vector is still returned.
    ADD_FAILURE() << "no vector at similarity " << similarity;
    return {};
}

VoiceEmbedding voice(const char* user, QList<float> vector)
{
    // Only user and vector are set. Where the age of an enrolment matters, the tests express it by
    // the position in the list.
    VoiceEmbedding embedding;
    embedding.userID = s(user);
    embedding.vector = std::move(vector);
    return embedding;
}

diarizer::SpeakerSegment turn(const char* speaker, float start, float end)
{
    return { speaker, start, end, {} };
}

TaggedSegment live(
    StreamType stream, const char* speaker, double start, double end, const char* text = "words", bool isFinal = true)
{
    // The defaults give a final segment with text, which is what counts as a candidate for
    // matching by time. A test that wants a segment ignored overrides one of them.
    TaggedSegment segment;
    segment.stream = stream;
    segment.speaker = s(speaker);
    segment.start = start;
    segment.end = end;
    segment.text = s(text);
    segment.isFinal = isFinal;
    return segment;
}

DiarizationResult result(
    StreamType stream, std::vector<diarizer::SpeakerSegment> segments, QMap<QString, QList<float>> database = {})
{
    // The database is keyed by the diarizer's own speaker name, without the stream prefix that the
    // mapping adds. Left empty, it leaves the speakers to be matched by time alone.
    return { stream, std::move(segments), std::move(database) };
}

struct ThresholdCase
{
    // Becomes part of the test's name, so it must be unique and made of letters, digits or
    // underscores.
    const char* name;
    float similarity;
    const char* expected;
};

class RefinedSpeakerMappingThreshold : public testing::TestWithParam<ThresholdCase>
{ };

TEST_P(RefinedSpeakerMappingThreshold, ASimilarityAtTheThresholdMatches)
{
    const ThresholdCase& c = GetParam();
    // There are no live segments, so a speaker whose voice does not match can only fall through to
    // the first new label, Local-1.
    const auto mapping = RefinedSpeakerMapping::mapOfflineSpeakers({},
        { result(StreamType::Mic, { turn("S1", 0, 2) }, { { s("S1"), kProbe } }) },
        { voice("Ann", vectorAt(c.similarity)) }, VoiceID::kDefaultSimilarityThreshold);
    EXPECT_EQ(mapping, (QMap<QString, QString> { { s("Local-S1"), s(c.expected) } }));
}

// The first two cases enclose the default threshold from both sides: 0.9 is enough and 0.8999 is
// not. A change of the default moves these values too.
INSTANTIATE_TEST_SUITE_P(Similarities, RefinedSpeakerMappingThreshold,
    testing::Values(ThresholdCase { "AtThreshold", 0.9f, "Ann" }, ThresholdCase { "JustBelow", 0.8999f, "Local-1" },
        ThresholdCase { "Above", 0.95f, "Ann" }, ThresholdCase { "ADifferentVoiceScoresLikeThis", 0.7f, "Local-1" }),
    [](const testing::TestParamInfo<ThresholdCase>& info) { return std::string(info.param.name); });

// An enrolled voice names the stream's speaker most like it only by kEnrolledNameMargin over the stream's other
// speakers; a speaker whose best voice names another speaker takes no other voice.
TEST(RefinedSpeakerMapping, AVoiceNamesTheSpeakerThatStandsOutAmongTheStreamsSpeakers)
{
    struct Case
    {
        const char* name;
        QList<float> a, b; // the embeddings of A (2 s) and B (5 s)
        QList<VoiceEmbedding> voices;
        QMap<QString, QString> expected;
    };
    // At a right angle to kProbe, so the two have similarity 0.
    const QList<float> across { 0.0f, 1.0f };
    // The second and third cases enclose the margin. With A at 0.91 and B at 1.0 the lead is 0.09
    // and nobody is named; with A at 1.0 and B at 0.85 it is 0.15 and A becomes Ann. Unnamed
    // speakers are numbered by speaking time, so B with its 5 s gets Remote-1 before A with 2 s.
    const std::vector<Case> cases {
        { "equally like two speakers: neither is named", kProbe, kProbe,
            { voice("Ann", vectorAt(0.95f)), voice("Bob", vectorAt(0.8f)) },
            { { s("Remote-B"), s("Remote-1") }, { s("Remote-A"), s("Remote-2") } } },
        { "just under the margin: neither is named", vectorAt(0.91f), kProbe, { voice("Ann", kProbe) },
            { { s("Remote-B"), s("Remote-1") }, { s("Remote-A"), s("Remote-2") } } },
        { "by the margin: the one most like it, though it talks less", kProbe, vectorAt(0.85f),
            { voice("Ann", kProbe) }, { { s("Remote-A"), s("Ann") }, { s("Remote-B"), s("Remote-1") } } },
        { "two voices, each the best of its own speaker", across, kProbe,
            { voice("Ann", kProbe), voice("Bob", across) },
            { { s("Remote-B"), s("Ann") }, { s("Remote-A"), s("Bob") } } },
        // Bob is most like B (0.95, A 0.75), but B's best voice is Ann: Bob names nobody, though A's best is Bob.
        { "a speaker takes only its best voice", vectorAt(0.5f), kProbe,
            { voice("Ann", kProbe), voice("Bob", vectorAt(0.95f)) },
            { { s("Remote-B"), s("Ann") }, { s("Remote-A"), s("Remote-1") } } },
    };
    for (const Case& c : cases) {
        const auto mapping = RefinedSpeakerMapping::mapOfflineSpeakers({},
            { result(StreamType::Meeting, { turn("A", 0, 2), turn("B", 2, 7) }, { { s("A"), c.a }, { s("B"), c.b } }) },
            c.voices, 0.65f);
        EXPECT_EQ(mapping, c.expected) << c.name;
    }
}

TEST(RefinedSpeakerMapping, WhenTheVoicesRunOutTheSpeakerIsMatchedByTime)
{
    // B scores 0.95 with Ann and takes that name. A scores only about 0.31, below 0.65, so it
    // falls back to the live speaker it overlaps for 2 s. B overlaps that one too, for 1 s, but
    // already has its name.
    const auto mapping = RefinedSpeakerMapping::mapOfflineSpeakers({ live(StreamType::Mic, "Local-Speaker1", 0, 3) },
        { result(StreamType::Mic, { turn("A", 0, 2), turn("B", 2, 7) },
            { { s("A"), { 0.0f, 1.0f } }, { s("B"), kProbe } }) },
        { voice("Ann", vectorAt(0.95f)) }, 0.65f);
    EXPECT_EQ(mapping.value(s("Local-B")), s("Ann"));
    EXPECT_EQ(mapping.value(s("Local-A")), s("Local-Speaker1"));
}

TEST(RefinedSpeakerMapping, OneEnrolledUserMayBeMatchedInBothStreams)
{
    // A name is unique within one stream only: the same person may be heard in both.
    const auto mapping = RefinedSpeakerMapping::mapOfflineSpeakers({},
        { result(StreamType::Mic, { turn("A", 0, 2) }, { { s("A"), kProbe } }),
            result(StreamType::Meeting, { turn("A", 0, 2) }, { { s("A"), kProbe } }) },
        { voice("Ann", vectorAt(0.9f)) }, 0.65f);
    EXPECT_EQ(mapping, (QMap<QString, QString> { { s("Local-A"), s("Ann") }, { s("Remote-A"), s("Ann") } }));
}

TEST(RefinedSpeakerMapping, EqualSimilaritiesGoToTheNewestEnrolmentAndOtherLengthsNeverMatch)
{
    // Store order: newest enrolment first.
    const QList<VoiceEmbedding> voices { voice("Newer", vectorAt(0.8f)), voice("Older", vectorAt(0.8f)),
        voice("Longer", { 1.0f, 0.0f, 0.0f }) };
    // A scores 0.8 with Newer and Older alike, so the first in the list wins. B has four values
    // and no voice has as many, so it cannot be compared with any and gets a new label.
    const auto mapping = RefinedSpeakerMapping::mapOfflineSpeakers({},
        { result(StreamType::Mic, { turn("A", 0, 5), turn("B", 5, 6) },
            { { s("A"), kProbe }, { s("B"), { 1.0f, 0.0f, 0.0f, 0.0f } } }) },
        voices, 0.65f);
    EXPECT_EQ(mapping, (QMap<QString, QString> { { s("Local-A"), s("Newer") }, { s("Local-B"), s("Local-1") } }));
}

TEST(RefinedSpeakerMapping, TiesAreBrokenInAFixedOrder)
{
    // Equal speaking time: the identifier sorting first chooses first, whatever the diarizer's order (S1 and S2 are
    // equally like Ann, so neither is named after it, and S1 takes the first new label); equal overlap: the live
    // label sorting first.
    const QList<TaggedSegment> liveSegments { live(StreamType::Mic, "Zed", 10, 12),
        live(StreamType::Mic, "Amy", 12, 14) };
    // The same three turns in two orders. Each speaker talks for 2 s, so only the tie rules
    // decide.
    for (const auto& segments : { std::vector { turn("S2", 0, 2), turn("S1", 2, 4), turn("S3", 11, 13) },
             std::vector { turn("S3", 11, 13), turn("S1", 2, 4), turn("S2", 0, 2) } }) {
        const auto mapping = RefinedSpeakerMapping::mapOfflineSpeakers(liveSegments,
            { result(StreamType::Mic, segments, { { s("S1"), kProbe }, { s("S2"), kProbe } }) },
            { voice("Ann", vectorAt(0.9f)) }, 0.65f);
        // S3 has no embedding and overlaps Zed from 11 to 12 and Amy from 12 to 13, one second
        // each, so Amy wins by sorting first.
        EXPECT_EQ(mapping,
            (QMap<QString, QString> {
                { s("Local-S1"), s("Local-1") }, { s("Local-S2"), s("Local-2") }, { s("Local-S3"), s("Amy") } }));
    }
}

TEST(RefinedSpeakerMapping, TheLiveSpeakerOverlappedMostIsChosenAndTheLogGivesTheWholeOverlap)
{
    LogCapture log({ QStringLiteral("orvane.Refiner") });
    const QList<TaggedSegment> liveSegments {
        live(StreamType::Meeting, "Remote-Speaker1", 0, 3),
        live(StreamType::Meeting, "Remote-Speaker2", 4, 6.5),
        live(StreamType::Meeting, "Remote-Speaker1", 9, 10),
        // Not candidates: not final, empty text, the other stream.
        live(StreamType::Meeting, "Pending", 0, 10, "words", false),
        live(StreamType::Meeting, "Empty", 0, 10, ""),
        live(StreamType::Mic, "Local-Speaker1", 0, 10),
    };
    // A overlaps Remote-Speaker1 for 3 s and again for 1 s, 4 s in all, against 2.5 s for
    // Remote-Speaker2, so overlaps are summed over all turns before they are compared. The ignored
    // "Pending" and "Empty" segments would each win with 7.5 s if they counted. B overlaps nobody
    // and gets the number after the highest live one.
    const auto mapping = RefinedSpeakerMapping::mapOfflineSpeakers(liveSegments,
        { result(StreamType::Meeting, { turn("A", 0, 6.5f), turn("A", 9, 10), turn("B", 20, 21) }) }, {}, 0.65f);
    EXPECT_EQ(mapping,
        (QMap<QString, QString> { { s("Remote-A"), s("Remote-Speaker1") }, { s("Remote-B"), s("Remote-Speaker3") } }));
    // The logged 6.5 s is A's overlap with both live speakers together, 4 s and 2.5 s, not only
    // with the one whose name it takes.
    EXPECT_EQ(log.matching(QStringLiteral("[REFINE] Mapping offline")),
        QStringList({ s("[REFINE] Mapping offline A → 'Remote-Speaker1' (6.5s temporal overlap)"),
            s("[REFINE] Mapping offline B → 'Remote-Speaker3' (0.0s temporal overlap)") }));
}

// Text a recording killed before its flush journalled, or text the live pass never placed, is "Speaker-?": the voice
// the refinement finds there gets a name of its own, never that one. A named live speaker beside it still counts.
TEST(RefinedSpeakerMapping, TheUnresolvedLiveLabelIsNeverGiven)
{
    // B shares 2 s with the unresolved label but only 0.5 s with Local-Speaker2, and still takes
    // the latter. A overlaps nothing but the unresolved label, so it gets the next free number, 3.
    // The empty meeting result adds no entry.
    const auto mapping = RefinedSpeakerMapping::mapOfflineSpeakers(
        { live(StreamType::Mic, "Speaker-?", 0, 5), live(StreamType::Mic, "Local-Speaker2", 4.5, 5) },
        { result(StreamType::Mic, { turn("A", 1, 2), turn("B", 3, 5) }), result(StreamType::Meeting, {}) }, {}, 0.65f);
    EXPECT_EQ(mapping,
        (QMap<QString, QString> { { s("Local-A"), s("Local-Speaker3") }, { s("Local-B"), s("Local-Speaker2") } }));
}

TEST(RefinedSpeakerMapping, AVoiceMatchIsLogged)
{
    LogCapture log({ QStringLiteral("orvane.Refiner") });
    RefinedSpeakerMapping::mapOfflineSpeakers({},
        { result(StreamType::Mic, { turn("A", 0, 1) }, { { s("A"), kProbe } }) }, { voice("Ann", vectorAt(0.75f)) },
        0.65f);
    // Matching on the bare tag shows that a speaker named by voice gets this one line and no
    // second line about overlap.
    EXPECT_EQ(log.matching(QStringLiteral("[REFINE]")),
        QStringList({ s("[REFINE] Mapping offline A → 'Ann' (embedding similarity 0.750)") }));
}

TEST(RefinedSpeakerMapping, NoTwoOfflineSpeakersOfAStreamShareAName)
{
    struct Case
    {
        const char* name;
        QList<TaggedSegment> live;
        QList<DiarizationResult> results;
        QList<VoiceEmbedding> voices;
        QMap<QString, QString> expected;
    };
    const TaggedSegment remote1 = live(StreamType::Meeting, "Remote-1", 0, 10);
    const TaggedSegment remote2 = live(StreamType::Meeting, "Remote-2", 10, 20);
    // In the first case B overlaps Remote-1 for 5 s and A for 3 s, so B keeps the name although A
    // talks for 13 s in total. In the second both overlap for 2 s, and B wins with 3 s of speech
    // against 2 s. In the last, B is Ann by voice, so A may not take that name despite 9 s of
    // overlap with the live Ann. It becomes Remote-3, since the live Remote-2 counts as used even
    // though nobody here receives it.
    const std::vector<Case> cases {
        { "two overlap one live speaker: the larger overlap keeps the name, however long the other talks", { remote1 },
            { result(StreamType::Meeting, { turn("A", 0, 3), turn("B", 3, 8), turn("A", 30, 40) }) }, {},
            { { s("Remote-A"), s("Remote-2") }, { s("Remote-B"), s("Remote-1") } } },
        { "equal overlaps: the longer speaker keeps the name", { remote1 },
            { result(StreamType::Meeting, { turn("A", 0, 2), turn("B", 2, 4), turn("B", 30, 31) }) }, {},
            { { s("Remote-A"), s("Remote-2") }, { s("Remote-B"), s("Remote-1") } } },
        { "one overlapping no live speaker gets the next number", { remote1, remote2 },
            { result(StreamType::Meeting, { turn("A", 0, 10), turn("C", 25, 30), turn("B", 10, 20) }) }, {},
            { { s("Remote-A"), s("Remote-1") }, { s("Remote-B"), s("Remote-2") }, { s("Remote-C"), s("Remote-3") } } },
        { "three speakers, two live ones", { remote1, remote2 },
            { result(StreamType::Meeting, { turn("A", 0, 6), turn("B", 6, 10), turn("C", 10, 20) }) }, {},
            { { s("Remote-A"), s("Remote-1") }, { s("Remote-B"), s("Remote-3") }, { s("Remote-C"), s("Remote-2") } } },
        { "each stream counts its own labels on", { live(StreamType::Mic, "Local-1", 0, 10), remote1, remote2 },
            { result(StreamType::Mic, { turn("A", 0, 6), turn("B", 6, 10) }),
                result(StreamType::Meeting, { turn("A", 0, 6), turn("B", 6, 10), turn("C", 10, 20) }) },
            {},
            { { s("Local-A"), s("Local-1") }, { s("Local-B"), s("Local-2") }, { s("Remote-A"), s("Remote-1") },
                { s("Remote-B"), s("Remote-3") }, { s("Remote-C"), s("Remote-2") } } },
        { "a voice like two speakers names the more similar; the other may not take it from the live names",
            { live(StreamType::Meeting, "Ann", 0, 10), remote2 },
            { result(StreamType::Meeting, { turn("A", 0, 9), turn("B", 10, 12) },
                { { s("A"), vectorAt(0.7f) }, { s("B"), vectorAt(0.9f) } }) },
            { voice("Ann", kProbe) }, { { s("Remote-A"), s("Remote-3") }, { s("Remote-B"), s("Ann") } } },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RefinedSpeakerMapping::mapOfflineSpeakers(c.live, c.results, c.voices, 0.65f), c.expected) << c.name;
        // The diarizer's order of turns changes nothing.
        QList<DiarizationResult> reversed = c.results;
        for (DiarizationResult& r : reversed)
            std::reverse(r.segments.begin(), r.segments.end());
        EXPECT_EQ(RefinedSpeakerMapping::mapOfflineSpeakers(c.live, reversed, c.voices, 0.65f), c.expected)
            << c.name << " (turns reversed)";
    }
}

TEST(RefinedSpeakerMapping, ANewNameIsLoggedLikeAnyTemporalMatch)
{
    LogCapture log({ QStringLiteral("orvane.Refiner") });
    RefinedSpeakerMapping::mapOfflineSpeakers({ live(StreamType::Meeting, "Remote-1", 0, 4) },
        { result(StreamType::Meeting, { turn("1", 0, 3), turn("2", 3, 4) }) }, {}, 0.65f);
    // Speaker 2 loses Remote-1 to speaker 1, who overlaps it for 3 s against 1 s. Its line still
    // reports that 1.0 s, although the name it ends up with is a new one.
    EXPECT_EQ(log.matching(QStringLiteral("[REFINE] Mapping offline")),
        QStringList({ s("[REFINE] Mapping offline 1 → 'Remote-1' (3.0s temporal overlap)"),
            s("[REFINE] Mapping offline 2 → 'Remote-2' (1.0s temporal overlap)") }));
}

} // namespace
