/*
 * Checks the steps that turn recognised words and diarizer turns into the final transcript.
 * collectOfflineWords() flattens recognition results into words, buildRefinedSegments() gives each
 * word to a turn and groups the words of one stream, and collapseAdjacentSegments() joins
 * neighbours of one speaker. buildRefinedTranscript() combines the last two over both streams,
 * sorting by start in between. Most tests reduce the segments to Shown values, because segment ids
 * are generated and cannot be compared with fixed ones.
 */
#include "refinement/RefinedTranscriptAssembly.h"

#include <gtest/gtest.h>

namespace
{

QString s(const char* text)
{
    return QString::fromUtf8(text);
}

WordTiming word(const char* text, double start, double end)
{
    // The text is kept as given. A leading space belongs to the word and decides the spacing when
    // words are joined.
    return { s(text), start, end };
}

diarizer::SpeakerSegment turn(const char* speaker, float start, float end)
{
    return { speaker, start, end, {} };
}

// A segment as the table shows it: speaker, text, start and end.
struct Shown
{
    QString speaker;
    QString text;
    double start;
    double end;
    // Times are compared exactly. That works because the expected starts and ends are the very
    // values given to the input words, not results of arithmetic.
    bool operator==(const Shown&) const = default;
};

// GoogleTest finds this printer by argument-dependent lookup, so it must stay in the namespace of
// Shown. It makes a failed comparison readable.
void PrintTo(const Shown& shown, std::ostream* out)
{
    *out << shown.speaker.toStdString() << " '" << shown.text.toStdString() << "' " << shown.start << "-" << shown.end;
}

std::vector<Shown> shown(const QList<TaggedSegment>& segments)
{
    std::vector<Shown> out;
    for (const TaggedSegment& segment : segments)
        out.push_back({ segment.speaker, segment.text, segment.start, segment.end });
    return out;
}

struct AssemblyCase
{
    const char* name;
    QList<WordTiming> words;
    std::vector<diarizer::SpeakerSegment> turns;
    std::vector<Shown> expected;
};

class RefinedSegmentsTable : public testing::TestWithParam<AssemblyCase>
{ };

TEST_P(RefinedSegmentsTable, WordsBecomeSegments)
{
    const AssemblyCase& c = GetParam();
    // Only A has a name. A speaker missing from the map, such as B, keeps its prefixed label
    // Local-B.
    const QMap<QString, QString> mapping { { s("Local-A"), s("Ann") } };
    const QList<TaggedSegment> segments
        = RefinedTranscriptAssembly::buildRefinedSegments(c.words, c.turns, StreamType::Mic, mapping);
    EXPECT_EQ(shown(segments), c.expected);
    // These hold for every segment whatever the case. The ids are only checked for being set, as
    // their values differ from run to run.
    for (const TaggedSegment& segment : segments) {
        EXPECT_TRUE(segment.isFinal);
        EXPECT_TRUE(segment.embedding.isEmpty());
        EXPECT_FALSE(segment.id.isNull());
        EXPECT_EQ(segment.stream, StreamType::Mic);
    }
}

// A pause splits from 3 s on: a word ending at 1 and the next starting at 3.9 stay together, while
// a start at 4.0 separates them. "late" at 3.5 to 3.9 lies 0.5 s after A and 0.1 s before B, so B
// gets it. "mid" is 0.4 s from both turns and "both" overlaps each for 0.5 s; there the order of
// the turns in the list decides, not their time.
INSTANTIATE_TEST_SUITE_P(Cases, RefinedSegmentsTable,
    testing::Values(AssemblyCase { "NoWords", {}, { turn("A", 0, 1) }, {} },
        AssemblyCase { "NoTurnsGiveTheUnknownLabelSplitOnlyByPauses",
            { word("one", 0, 1), word(" two", 1.5, 2), word(" three", 5, 6) }, {},
            { { s("Local-Unknown"), s("one two"), 0, 2 }, { s("Local-Unknown"), s("three"), 5, 6 } } },
        AssemblyCase { "APauseOf2Point9StaysTogether", { word("one", 0, 1), word(" two", 3.9, 4.5) },
            { turn("A", 0, 10) }, { { s("Ann"), s("one two"), 0, 4.5 } } },
        AssemblyCase { "APauseOf3Point0Splits", { word("one", 0, 1), word(" two", 4.0, 4.5) }, { turn("A", 0, 10) },
            { { s("Ann"), s("one"), 0, 1 }, { s("Ann"), s("two"), 4.0, 4.5 } } },
        AssemblyCase { "RunsKeepTheirOwnSpacing",
            { word("Hello", 0, 0.4), word(" world", 0.5, 0.9), word(".", 0.9, 1) }, { turn("A", 0, 1) },
            { { s("Ann"), s("Hello world."), 0, 1 } } },
        AssemblyCase { "PunctuationOnlyGroupsAreDropped", { word("?", 0, 0.2), word(" hi", 4, 4.5), word(".", 8, 8.1) },
            { turn("A", 0, 10) }, { { s("Ann"), s("hi"), 4, 4.5 } } },
        AssemblyCase { "ASpeakerChangeSplits", { word("yes", 0, 1), word(" no", 1.1, 2) },
            { turn("A", 0, 1), turn("B", 1, 2) }, { { s("Ann"), s("yes"), 0, 1 }, { s("Local-B"), s("no"), 1.1, 2 } } },
        AssemblyCase { "InASilenceTheNearerTurnWins", { word("late", 3.5, 3.9) }, { turn("A", 0, 3), turn("B", 4, 5) },
            { { s("Local-B"), s("late"), 3.5, 3.9 } } },
        AssemblyCase { "HalfwayGoesToTheFirstListed", { word("mid", 3.4, 3.6) }, { turn("B", 4, 5), turn("A", 0, 3) },
            { { s("Local-B"), s("mid"), 3.4, 3.6 } } },
        AssemblyCase { "EqualOverlapGoesToTheFirstListed", { word("both", 1.5, 2.5) },
            { turn("A", 0, 2), turn("B", 2, 4) }, { { s("Ann"), s("both"), 1.5, 2.5 } } }),
    [](const testing::TestParamInfo<AssemblyCase>& info) { return std::string(info.param.name); });

TaggedSegment segment(StreamType stream, const char* speaker, double start, double end, const char* text)
{
    TaggedSegment made;
    made.id = QUuid::createUuid();
    made.stream = stream;
    made.speaker = s(speaker);
    made.start = start;
    made.end = end;
    made.text = s(text);
    made.isFinal = true;
    // One word spans the whole segment, so the number of timings after a join tells how many
    // segments went into it.
    made.wordTimings = { word(text, start, end) };
    return made;
}

TEST(RefinedTranscriptAssembly, NeighboursUnderThreeSecondsApartCollapse)
{
    const TaggedSegment first = segment(StreamType::Mic, "Ann", 0, 1, "one");
    const TaggedSegment second = segment(StreamType::Mic, "Ann", 3.5, 4, "two");
    const TaggedSegment third = segment(StreamType::Mic, "Ann", 7, 8, "three");
    // The gap from 1 to 3.5 is 2.5 s and joins the first two. From 4 to 7 it is exactly 3 s, which
    // keeps the third apart.
    const QList<TaggedSegment> collapsed
        = RefinedTranscriptAssembly::collapseAdjacentSegments({ first, second, third });
    ASSERT_EQ(collapsed.size(), 2);
    const TaggedSegment& joined = collapsed[0];
    // A joined segment gets an id of its own, while one that was not joined keeps its id, as the
    // last check shows.
    EXPECT_NE(joined.id, first.id);
    EXPECT_NE(joined.id, second.id);
    EXPECT_EQ(
        shown(collapsed), (std::vector<Shown> { { s("Ann"), s("one two"), 0, 4 }, { s("Ann"), s("three"), 7, 8 } }));
    EXPECT_EQ(joined.wordTimings.size(), 2);
    EXPECT_EQ(joined.wordTimings[0].word, s("one"));
    EXPECT_EQ(joined.wordTimings[1].word, s("two"));
    EXPECT_EQ(collapsed[1].id, third.id);
}

TEST(RefinedTranscriptAssembly, TheUnknownLiveSpeakerAndTheOtherStreamNeverCollapse)
{
    // All gaps are 0.5 s or less, so time never keeps these apart. The first two share stream and
    // label and stay separate only because the speaker is unknown; the last two share a name but
    // not a stream.
    const QList<TaggedSegment> collapsed = RefinedTranscriptAssembly::collapseAdjacentSegments({
        segment(StreamType::Mic, "Speaker-?", 0, 1, "a"),
        segment(StreamType::Mic, "Speaker-?", 1.5, 2, "b"),
        segment(StreamType::Meeting, "Speaker-?", 2.5, 3, "c"),
        segment(StreamType::Meeting, "Ann", 3, 4, "d"),
        segment(StreamType::Mic, "Ann", 4, 5, "e"),
    });
    EXPECT_EQ(collapsed.size(), 5);
    EXPECT_TRUE(RefinedTranscriptAssembly::collapseAdjacentSegments({}).isEmpty());
}

TEST(RefinedTranscriptAssembly, BothStreamsAreSortedByStartBeforeTheCollapse)
{
    // Ann's two microphone segments are split by another speaker's punctuation-only group, which is dropped.
    const TranscriptionResult mic { StreamType::Mic,
        { word("hello", 0, 1), word("?", 1.2, 1.4), word("again", 2, 2.5) } };
    const TranscriptionResult meeting { StreamType::Meeting, { word("hi", 1.5, 1.8) } };
    // The question mark at 1.2 to 1.4 falls into B's turn, which makes it a group of its own
    // between A's words. The meeting entry is present in the first call below too, where no
    // meeting words use it.
    const QList<DiarizationResult> diarizations {
        { StreamType::Mic, { turn("A", 0, 1.1f), turn("B", 1.1f, 1.5f), turn("A", 1.5f, 10) }, {} },
        { StreamType::Meeting, { turn("A", 0, 10) }, {} },
    };
    const QMap<QString, QString> mapping { { s("Local-A"), s("Ann") }, { s("Remote-A"), s("Ann") } };

    // Once the dropped group is gone, "hello" ends at 1 and "again" starts at 2, so the two
    // collapse. Neither word carries a space, so the one in the result comes from the join.
    EXPECT_EQ(shown(RefinedTranscriptAssembly::buildRefinedTranscript({ mic }, diarizations, mapping)),
        (std::vector<Shown> { { s("Ann"), s("hello again"), 0, 2.5 } }));
    // The other stream's segment between them keeps them apart, though its speaker has the same name.
    EXPECT_EQ(shown(RefinedTranscriptAssembly::buildRefinedTranscript({ mic, meeting }, diarizations, mapping)),
        (std::vector<Shown> {
            { s("Ann"), s("hello"), 0, 1 }, { s("Ann"), s("hi"), 1.5, 1.8 }, { s("Ann"), s("again"), 2, 2.5 } }));
    // Turns without any words produce no segments.
    EXPECT_TRUE(RefinedTranscriptAssembly::buildRefinedTranscript(
        { { StreamType::Mic, {} }, { StreamType::Meeting, {} } }, diarizations, mapping)
                    .isEmpty());
}

TEST(RefinedTranscriptAssembly, OnlyBlanksAreTrimmed)
{
    // Tab, no-break space and em space go from the ends, but line breaks stay. QString::trimmed()
    // would remove those too, so it cannot stand in for this function.
    EXPECT_EQ(RefinedTranscriptAssembly::trimBlanks(QStringLiteral(u"\t\u00a0 word \u2003")), s("word"));
    EXPECT_EQ(RefinedTranscriptAssembly::trimBlanks(QStringLiteral(u"\nword\n")), s("\nword\n"));
}

} // namespace

namespace
{

TEST(CollectOfflineWords, KeepsWordsAsRecognisedSkipsBlanksAndSpansAResultWithoutTimings)
{
    // The middle word is blank and is left out, while the others keep their leading spaces for the
    // later join.
    SpeechResult timed { s("good morning"), 0.0, 1.0, true,
        { word(" good", 0.0, 0.4), word(" ", 0.4, 0.5), word(" morning", 0.5, 1.0) } };
    // Without timings the whole text becomes a single word that takes the result's own start and
    // end, 2.0 and 2.5.
    SpeechResult untimed { s("hello"), 2.0, 2.5, true, {} };
    // Blank text without timings must not become a word in that way, which leaves three words in
    // all.
    SpeechResult empty { s(" "), 3.0, 3.1, true, {} };

    const QList<WordTiming> words = RefinedTranscriptAssembly::collectOfflineWords({ timed, untimed, empty });

    ASSERT_EQ(words.size(), 3);
    EXPECT_EQ(words.at(0).word, s(" good"));
    EXPECT_EQ(words.at(1).word, s(" morning"));
    EXPECT_EQ(words.at(2).word, s("hello"));
    EXPECT_EQ(words.at(2).start, 2.0);
    EXPECT_EQ(words.at(2).end, 2.5);
}

} // namespace
