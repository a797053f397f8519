/*
 * Checks the editable text form of a transcript: entries are serialized into blocks headed by
 * «seg:…» markers, and an edited document is parsed back against the original entries. Parsing
 * ties each marker to an entry by its code, or else by time or position, and reports matches,
 * errors and the entries left without a marker. Tables and hand-built documents cover moved,
 * renamed, merged, duplicated and damaged markers, while a randomized test sends untouched
 * documents through both directions.
 */
#include "transcript/TranscriptDocumentEditor.h"

#include <random>

#include <gtest/gtest.h>

namespace
{

namespace TDE = TranscriptDocumentEditor;

// The first eight hex digits of the UUID are what the marker shows as its code, so tests choose
// them to be distinct or deliberately equal.
TranscriptEntry entry(
    const char* uuid, const char* speaker, double start, const char* text, const char* stream = "Local")
{
    return TranscriptEntry { QUuid(QString::fromLatin1(uuid)), QString::fromUtf8(speaker), start, start + 2,
        QString::fromUtf8(text), QString::fromLatin1(stream), true };
}

// Listed out of start order so that sorting shows, and with a speaker whose name has brackets of
// its own, which must not be taken for the stream tag that closes a marker.
const QList<TranscriptEntry> kEntries = {
    entry("3f2504e0-4f89-11d3-9a0c-0305e82c3301", "Alice", 65.4, "Hello there."),
    entry("b1000000-0000-0000-0000-000000000002", "Bob [PM]", 10.0, "First!", "Remote"),
    entry("c2000000-0000-0000-0000-000000000003", "Carol Ann", 130.0, "Two\nlines"),
};

TEST(TranscriptDocumentEditor, SerializesBlocksInStartOrder)
{
    EXPECT_EQ(TDE::serialize({}), QString());
    // Blocks are parted by one empty line, with no line break after the last. Times lose their
    // fraction: 65.4 s is shown as 1:05.
    EXPECT_EQ(TDE::serialize(kEntries),
        QString::fromUtf8("«seg:b1000000 | 0:10 Bob [PM] [Remote]»\nFirst!\n\n"
                          "«seg:3f2504e0 | 1:05 Alice [Local]»\nHello there.\n\n"
                          "«seg:c2000000 | 2:10 Carol Ann [Local]»\nTwo\nlines"));

    // Equal starts keep the caller's order; empty text leaves two empty lines before the next marker.
    const QList<TranscriptEntry> ties = { entry("a0000000-0000-0000-0000-000000000001", "X", 5, ""),
        entry("a0000000-0000-0000-0000-000000000002", "Y", 5, "y", "local") };
    EXPECT_EQ(TDE::serialize(ties),
        QString::fromUtf8("«seg:a0000000 | 0:05 X [Local]»\n\n\n«seg:a0000000 | 0:05 Y [Remote]»\ny"));
}

TEST(TranscriptDocumentEditor, TimestampsTruncate)
{
    // Minutes run on past 59 instead of turning into hours: 3725 s is 62 * 60 + 5, hence 62:05.
    // NaN is shown as 0:00.
    const std::pair<double, const char*> cases[] = { { 0, "0:00" }, { 59.99, "0:59" }, { 60, "1:00" }, { 65.9, "1:05" },
        { 3599.5, "59:59" }, { 3725, "62:05" }, { 6000, "100:00" }, { std::nan(""), "0:00" } };
    for (const auto& [seconds, text] : cases)
        EXPECT_EQ(TDE::formatTimestamp(seconds), QLatin1StringView(text)) << seconds;
}

TEST(TranscriptDocumentEditor, UneditedDocumentRoundTrips)
{
    // The fixed seed repeats the same speakers, starts, texts and flags on each run. The ids are
    // fresh each time, as createUuid() does not draw from this generator.
    std::mt19937 random(7);
    const QStringList speakers = { u"Alice"_qs, u"Bob [PM]"_qs, u"Local-Speaker1"_qs, u"Dr. [x] Who"_qs };
    const QStringList texts = { u"Hi."_qs, u"  padded\n\nparagraphs  "_qs, u"ünïcödé 日本"_qs, u"a\r\nb"_qs };
    for (int round = 0; round < 20; ++round) {
        QList<TranscriptEntry> entries;
        const int count = 1 + int(random() % 12);
        for (int i = 0; i < count; ++i) {
            // Dividing by 7 gives starts with fractions, which the marker cannot hold. A start
            // such as 100 / 7 = 14.29 s appears as 0:14, so getting it back exactly means that it
            // is taken from the original entry.
            entries.append(TranscriptEntry { QUuid::createUuid(), speakers[random() % speakers.size()],
                double(random() % 4000) / 7.0, 0, texts[random() % texts.size()],
                random() % 2 ? u"Local"_qs : u"Remote"_qs, bool(random() % 2) });
        }
        const auto result = TDE::parse(TDE::serialize(entries), entries);
        ASSERT_FALSE(result.hasErrors());
        EXPECT_TRUE(result.deletedEntryIDs.isEmpty());
        const auto rebuilt = result.buildEntries();
        ASSERT_EQ(rebuilt.size(), entries.size());
        for (const TranscriptEntry& e : rebuilt) {
            // Looked up by id because the rebuilt entries come in start order, not in the order in
            // which they were generated.
            const auto original = std::find_if(entries.begin(), entries.end(), [&](auto& o) { return o.id == e.id; });
            ASSERT_NE(original, entries.end());
            EXPECT_EQ(e.speaker, original->speaker);
            EXPECT_EQ(e.stream, original->stream);
            EXPECT_EQ(e.start, original->start);
            EXPECT_EQ(e.isFinal, original->isFinal);
            // The round trip changes the text in two ways: outer whitespace is trimmed and CRLF
            // becomes LF. Empty lines inside the text survive, so the padded sample comes back as
            // "padded\n\nparagraphs".
            QString expected = original->text.trimmed();
            expected.replace(u"\r\n"_qs, u"\n"_qs);
            EXPECT_EQ(e.text, expected);
        }
    }
}

// Edits of the serialized kEntries document. Blocks: 0 Bob (10 s), 1 Alice (65.4 s), 2 Carol (130 s).
struct EditCase
{
    const char* name;
    const char* document;
    QStringList speakersAfter; // buildEntries() speakers in start order, for results without errors
    // Counts the original entries that no marker claimed. With three entries in kEntries, a
    // document without markers gives 3.
    int deleted;
    int errors;
};

void PrintTo(const EditCase& c, std::ostream* os)
{
    *os << c.name;
}

class MarkerEdits : public testing::TestWithParam<EditCase>
{ };

TEST_P(MarkerEdits, ResolveAsIntended)
{
    const EditCase& c = GetParam();
    // Where a code is absent or not eight ASCII hex digits, time decides: "1:10" is 70 s, 4.6 s
    // from Alice at 65.4, and "2:15" is 135 s, exactly 5 s from Carol at 130. "0:12" in the rows
    // with odd codes lies 2 s from Bob.
    const auto result = TDE::parse(QString::fromUtf8(c.document), kEntries);
    EXPECT_EQ(result.errors().size(), c.errors);
    EXPECT_EQ(result.deletedEntryIDs.size(), c.deleted);
    // buildEntries() is looked at only for documents without errors; for the others, the counts
    // above are the whole check.
    if (c.errors == 0) {
        QStringList speakers;
        for (const auto& e : result.buildEntries())
            speakers << e.speaker;
        EXPECT_EQ(speakers, c.speakersAfter);
    }
}

// A valid code outweighs the rest of the marker: Alicia's "9:99" does no harm, and a marker
// without a name keeps Carol Ann. In the first duplicate row, the second marker stands at position
// 1 and gets Alice, although its 0:10 is Bob's time. In the next row, Alice is claimed by her own
// code further down, so codes take precedence over position; nothing is left for Zed, which is an
// error and not a deletion.
INSTANTIATE_TEST_SUITE_P(Table, MarkerEdits,
    testing::Values(EditCase { "Moved",
                        "«seg:c2000000 | 2:10 Carol Ann [Local]»\nTwo\n\n«seg:b1000000 | 0:10 Bob [PM] [Remote]»\nF\n\n"
                        "«seg:3f2504e0 | 1:05 Alice [Local]»\nH",
                        { u"Bob [PM]"_qs, u"Alice"_qs, u"Carol Ann"_qs }, 0, 0 },
        EditCase { "Renamed",
            "«seg:b1000000 | 0:10 Robert [Remote]»\nF\n«seg:3f2504e0 | 9:99 Alicia [Local]»\nH\n"
            "«seg:c2000000 | 2:10 [Local]»\nT",
            { u"Robert"_qs, u"Alicia"_qs, u"Carol Ann"_qs }, 0, 0 },
        EditCase { "MergedByDeletingAMarker",
            "«seg:b1000000 | 0:10 Bob [PM] [Remote]»\nFirst!\nHello there.\n"
            "«seg:c2000000 | 2:10 Carol Ann [Local]»\nT",
            { u"Bob [PM]"_qs, u"Carol Ann"_qs }, 1, 0 },
        EditCase { "DeletedBlock", "«seg:b1000000 | 0:10 Bob [PM] [Remote]»\nFirst!", { u"Bob [PM]"_qs }, 2, 0 },
        EditCase { "DuplicatedTakesAnotherByPosition",
            "«seg:b1000000 | 0:10 Bob [PM] [Remote]»\nA\n"
            "«seg:b1000000 | 0:10 Alice [Remote]»\nB",
            { u"Bob [PM]"_qs, u"Alice"_qs }, 1, 0 },
        EditCase { "DuplicatedWithNothingLeft",
            "«seg:b1000000 | 0:10 Bob [PM] [Remote]»\nA\n"
            "«seg:b1000000 | 0:10 Zed [Remote]»\nB\n"
            "«seg:3f2504e0 | 1:05 Alice [Local]»\nH\n"
            "«seg:c2000000 | 2:10 Carol Ann [Local]»\nT",
            {}, 0, 1 },
        EditCase { "CodeRemovedNearInTime", "«seg: | 1:10 Someone [Local]»\nH", { u"Someone"_qs }, 2, 0 },
        EditCase { "CodeRemovedFiveSecondsExactly",
            "x\n«seg: | 2:15 Someone [Local]»\nT\n"
            "«seg:b1000000 | 0:10 Bob [PM] [Remote]»\nF",
            { u"Bob [PM]"_qs, u"Someone"_qs }, 1, 0 },
        EditCase { "ThreeDigitCodeIsNoCode", "«seg:b10 | 0:12 Q [Remote]»\nF", { u"Q"_qs }, 2, 0 },
        EditCase { "SevenDigitCodeFallsBackToTime", "«seg:b100000 | 0:12 Q [Remote]»\nF", { u"Q"_qs }, 2, 0 },
        EditCase { "NineDigitCodeFallsBackToTime", "«seg:b10000000 | 0:12 Q [Remote]»\nF", { u"Q"_qs }, 2, 0 },
        EditCase { "FullWidthCodeFallsBackToTime", "«seg:ｂ１００００００ | 0:12 Q [Remote]»\nF", { u"Q"_qs }, 2, 0 },
        EditCase { "EmptyDocument", "", {}, 3, 0 }, EditCase { "NoMarkers", "just text\nmore", {}, 3, 0 }),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TranscriptDocumentEditor, NearInTimeBoundary)
{
    // A marker without its code at position 0, whose position entry (Zed, 0 s) is far off: only the time rule
    // can tie it to Ann, and only within 5.0 s.
    for (const auto& [annStart, tied] : { std::pair { 100.0, true }, std::pair { 99.9, false } }) {
        const QList<TranscriptEntry> entries = { entry("d0000000-0000-0000-0000-000000000001", "Zed", 0, "z"),
            entry("e0000000-0000-0000-0000-000000000002", "Ann", annStart, "a") };
        // 1:45 is 105 s, so Ann at 100.0 is 5.0 s away and is tied, while at 99.9 she is 5.1 s
        // away and the marker stays unmatched.
        const auto result = TDE::parse(QString::fromUtf8("«seg: | 1:45 New [Local]»\nx"), entries);
        if (tied) {
            ASSERT_EQ(result.matches().size(), 1);
            EXPECT_EQ(result.matches()[0].entryID, entries[1].id);
        } else {
            ASSERT_EQ(result.errors().size(), 1);
            EXPECT_EQ(result.errors()[0].reason.kind, TDE::ParseError::Kind::AmbiguousMatch);
        }
    }
}

TEST(TranscriptDocumentEditor, ErrorTextsAndLineRanges)
{
    const QList<TranscriptEntry> one = { entry("d0000000-0000-0000-0000-000000000001", "Ann", 1000.0, "t") };
    const QString document = QString::fromUtf8("preface\n"
                                               "«seg:d0000000 | 16:40 Ann [Local]»\n" // 1: claims the entry
                                               "body\n\n"
                                               "«garbled»\n" // 4: corrupted
                                               "«seg:abcdef12 | 0:01 Ann [Local]»\n" // 5: unrecognised code
                                               "text\r\n"
                                               "more\n"
                                               "«seg:d0000000 | 16:40 Ann [Local]»"); // 8: duplicate: ambiguous
    const auto result = TDE::parse(document, one);
    const auto errors = result.errors();
    ASSERT_EQ(errors.size(), 3);
    EXPECT_EQ(errors[0].reason.errorDescription(),
        QString::fromUtf8(
            "The segment marker is unreadable. It should look like: «seg:XXXXXXXX | M:SS Speaker [Local]»"));
    EXPECT_EQ(errors[0].lineRange, (TDE::LineRange { 4, 4 }));
    EXPECT_EQ(errors[1].reason.errorDescription(),
        u"The segment code 'abcdef12' doesn't match any original segment. Don't modify the seg: codes."_qs);
    EXPECT_EQ(errors[1].lineRange, (TDE::LineRange { 5, 7 }));
    EXPECT_EQ(errors[1].bodyText, u"text\nmore"_qs);
    EXPECT_EQ(errors[2].reason.errorDescription(),
        u"Could not confidently match this marker to any original segment. The UUID, timestamp, or speaker may have "
        u"been altered too much."_qs);
    EXPECT_EQ(errors[2].lineRange, (TDE::LineRange { 8, 8 }));
    // The failed markers do not undo the first match, so Ann is not deleted. The text before the
    // first marker raises no error, and the empty line after "body" is trimmed from the new text.
    EXPECT_TRUE(result.deletedEntryIDs.isEmpty());
    ASSERT_EQ(result.matches().size(), 1);
    EXPECT_EQ(result.matches()[0].newText, u"body"_qs);
}

// The fields are read independently, so one that cannot be read does not spoil the others. Codes
// are lowercased; "ab" is too short to be one, while "abcd" is accepted here even though matching
// an entry takes eight digits. An unknown tag such as [Both] gives no stream but is still cut from
// the speaker. Seconds above 59 simply add up, so 0:75 is 75 s. A full-width digit spoils the time
// but not the name after it.
TEST(TranscriptDocumentEditor, ReadsMarkers)
{
    const struct
    {
        const char* line;
        std::optional<QString> code;
        std::optional<double> timestamp;
        std::optional<QString> speaker;
        std::optional<QString> stream;
    } cases[] = {
        { "«seg:3F2504E0 | 1:05 Alice [Local]»", u"3f2504e0"_qs, 65, u"Alice"_qs, u"Local"_qs },
        { "«seg:ab | 0:75 Bob [PM] [Remote]»", std::nullopt, 75, u"Bob [PM]"_qs, u"Remote"_qs },
        { "«SEG:abcd | 123:00 X [local]»", u"abcd"_qs, 7380, u"X"_qs, std::nullopt },
        { "«seg:abcd | 1:00 Y[Both]»", u"abcd"_qs, 60, u"Y"_qs, std::nullopt },
        { "«seg:abcdef12 | no time [Local]»", u"abcdef12"_qs, std::nullopt, std::nullopt, u"Local"_qs },
        { "«»", std::nullopt, std::nullopt, std::nullopt, std::nullopt },
        { "«seg:abcdef12 | １:05 Z [Local]»", u"abcdef12"_qs, std::nullopt, u"Z"_qs, u"Local"_qs },
    };
    for (const auto& c : cases) {
        const auto marker = TDE::ParsedMarker::parse(QString::fromUtf8(c.line));
        EXPECT_EQ(marker.uuidPrefix, c.code) << c.line;
        EXPECT_EQ(marker.timestamp, c.timestamp) << c.line;
        EXPECT_EQ(marker.speaker, c.speaker) << c.line;
        EXPECT_EQ(marker.stream, c.stream) << c.line;
    }
}

// The marker's 9:00 is 540 s, far from both entries, so time cannot decide between them. The entry
// starting at 5 s wins although it is second in the list, so the choice follows start order, not
// list order.
TEST(TranscriptDocumentEditor, SharedCodePrefixTiesTheEarlierEntry)
{
    const QList<TranscriptEntry> twins = { entry("aaaaaaaa-0000-0000-0000-000000000002", "Late", 50, "l"),
        entry("aaaaaaaa-0000-0000-0000-000000000001", "Early", 5, "e") };
    const auto result = TDE::parse(QString::fromUtf8("«seg:aaaaaaaa | 9:00 Q [Local]»\nq"), twins);
    ASSERT_EQ(result.matches().size(), 1);
    EXPECT_EQ(result.matches()[0].entryID, twins[1].id);
}

} // namespace
