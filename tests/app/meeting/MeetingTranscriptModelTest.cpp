/*
 * Exercises transcript corrections end to end: load() writes entries to a real transcript.json, a
 * correction runs on the model, and the tests compare the list in memory, the stored file, the
 * undo stack and the toasts or alerts. Three tables drive parameterised suites: when neighbouring
 * entries join, what each correction does or refuses, and how a split cuts text and time. The
 * split table calls TranscriptEdits::splitPieces directly and needs no model or folder. The
 * remaining tests cover undo and redo, loading, failed writes, reloads between corrections, and a
 * meeting marked busy. The spies are made together with the model, so toasts are counted from that
 * moment on.
 */
#include "meeting/MeetingTranscriptModel.h"

#include <functional>
#include <optional>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "MeetingTranscriptModelFixture.h"
#include "meeting/TranscriptEdits.h"

namespace
{

// --- The merge rule, through a correction that changes nothing (renaming a segment to its own speaker). -----------

struct Row
{
    const char* speaker;
    double start;
    double end;
    const char* text;
    // Defaults to the stream that entry() also uses, so a row names its stream only where the case
    // depends on a different one.
    const char* stream = "Local";
};

// Rows refer to each other by index because the ids are random and exist only once the test has
// built the entries. A joined entry keeps the id of its first row: for "ThreeInARow" idsFrom is {
// 0 }, although row 2 is the one renamed.
struct MergeCase
{
    const char* name;
    std::vector<Row> rows;
    int renamed; // the row whose speaker is set
    const char* renamedTo;
    std::vector<Row> expected;
    std::vector<int> idsFrom; // the row whose id each expected entry carries
};

class MergeTest : public MeetingTranscriptModelTest, public testing::WithParamInterface<MergeCase>
{ };

// The rename leaves the speaker as it was, so a difference between the rows and the result comes
// from the joining pass that follows a rename. The toast still appears, since renaming to the same
// name counts as a correction.
TEST_P(MergeTest, JoinsNeighboursAsTheRuleSays)
{
    const MergeCase& c = GetParam();
    QList<TranscriptEntry> rows;
    for (const Row& r : c.rows) {
        rows.append(entry(
            QString::fromUtf8(r.speaker), r.start, r.end, QString::fromUtf8(r.text), QString::fromUtf8(r.stream)));
    }
    load(rows);

    model->renameSpeaker(rows[c.renamed].id, QString::fromUtf8(c.renamedTo));

    QList<TranscriptEntry> expected;
    for (size_t i = 0; i < c.expected.size(); ++i) {
        const Row& r = c.expected[i];
        // Built with isFinal true, as entry() does, so the comparison covers the whole entry and
        // not just its text and times.
        expected.append({ rows[c.idsFrom[i]].id, QString::fromUtf8(r.speaker), r.start, r.end,
            QString::fromUtf8(r.text), QString::fromUtf8(r.stream), true });
    }
    EXPECT_EQ(model->entries(), expected);
    // Reads the file back as well: the joined list has to reach the disk, not only the model.
    EXPECT_EQ(stored(), expected);
    EXPECT_EQ(texts(*toasts), QStringList { u"Renamed to "_s + QString::fromUtf8(c.renamedTo) });
}

// The gap must be below 3: from 2 to 4.9 is 2.9 and joins, from 2 to 5 is exactly 3 and does not.
// A joined entry takes the later entry's end even if that is earlier, so 0-10 with 5-8 gives 0-8.
// Texts are put together with one space whatever they hold, so two empty texts give " ". The pass
// covers the whole list: in "ElsewhereInTheList" row 0 is renamed, yet rows 2 and 3 join.
INSTANTIATE_TEST_SUITE_P(MeetingTranscriptModel, MergeTest,
    testing::Values(MergeCase { "Gap2_9Joins", { { "A", 0, 2, "one" }, { "A", 4.9, 6, "two" } }, 0, "A",
                        { { "A", 0, 6, "one two" } }, { 0 } },
        MergeCase { "Gap3_0DoesNot", { { "A", 0, 2, "one" }, { "A", 5, 6, "two" } }, 0, "A",
            { { "A", 0, 2, "one" }, { "A", 5, 6, "two" } }, { 0, 1 } },
        MergeCase { "Gap3_5DoesNot", { { "A", 0, 2, "one" }, { "A", 5.5, 6, "two" } }, 1, "A",
            { { "A", 0, 2, "one" }, { "A", 5.5, 6, "two" } }, { 0, 1 } },
        MergeCase { "OtherStreamDoesNot", { { "A", 0, 2, "one" }, { "A", 2.5, 6, "two", "Remote" } }, 0, "A",
            { { "A", 0, 2, "one" }, { "A", 2.5, 6, "two", "Remote" } }, { 0, 1 } },
        MergeCase { "UnknownSpeakerNever", { { "Speaker-?", 0, 2, "one" }, { "Speaker-?", 2, 3, "two" } }, 0,
            "Speaker-?", { { "Speaker-?", 0, 2, "one" }, { "Speaker-?", 2, 3, "two" } }, { 0, 1 } },
        MergeCase { "OverlapEndsAtTheLaterEntrysEnd", { { "A", 0, 10, "long" }, { "A", 5, 8, "inside" } }, 0, "A",
            { { "A", 0, 8, "long inside" } }, { 0 } },
        MergeCase { "ThreeInARow", { { "A", 0, 1, "a" }, { "A", 2, 3, "b" }, { "A", 4, 5, "c" } }, 2, "A",
            { { "A", 0, 5, "a b c" } }, { 0 } },
        MergeCase { "RenamingTheMiddleOfABAJoinsAllThree",
            { { "A", 0, 1, "first" }, { "B", 1.5, 2, "middle" }, { "A", 2.5, 3, "last" } }, 1, "A",
            { { "A", 0, 3, "first middle last" } }, { 0 } },
        MergeCase { "EmptyTextStillAddsItsSpace", { { "A", 0, 1, "" }, { "A", 1, 2, "" } }, 0, "A",
            { { "A", 0, 2, " " } }, { 0 } },
        MergeCase { "ElsewhereInTheList",
            { { "B", 0, 1, "b" }, { "C", 5, 6, "c" }, { "A", 10, 11, "x" }, { "A", 11, 12, "y" } }, 0, "B",
            { { "B", 0, 1, "b" }, { "C", 5, 6, "c" }, { "A", 10, 12, "x y" } }, { 0, 1, 2 } }),
    [](const testing::TestParamInfo<MergeCase>& info) { return std::string(info.param.name); });

// Deleting does not run the joining pass. Once B is gone, the two A entries are 1.5 apart (1 to
// 2.5), which a rename would join, but they must stay separate with their own ids.
TEST_F(MeetingTranscriptModelTest, DeletingBetweenTwoEntriesOfOneSpeakerDoesNotJoinThem)
{
    const QList<TranscriptEntry> rows
        = { entry(u"A"_s, 0, 1, u"one"_s), entry(u"B"_s, 1.5, 2, u"two"_s), entry(u"A"_s, 2.5, 3, u"three"_s) };
    load(rows);
    model->deleteSegment(rows[1].id);
    EXPECT_EQ(stored(), (QList<TranscriptEntry> { rows[0], rows[2] }));
    EXPECT_EQ(texts(*toasts), QStringList { u"Segment deleted"_s });
}

// --- Each correction: its guard leaves everything as it was; its effect is an undo step, a write and a toast. ----

using Operation = std::function<void(MeetingTranscriptModel& model, const QList<TranscriptEntry>& rows)>;

// One table serves both outcomes: a case with an undoText must take effect, and a case without one
// must leave no trace. The guarded() helper builds the second kind.
struct OperationCase
{
    const char* name;
    // Receives the loaded rows as an argument because their ids are made in SetUp, after the table
    // itself has been built.
    Operation run;
    const char* undoText; // null: the guard stops it
    const char* toast;
    // The speakers in list order after the correction. Its length also shows whether entries were
    // joined, removed or split.
    QStringList speakersAfter;
};

// A fresh random id, so no loaded entry carries it. It lives at namespace scope, which lets the
// lambdas in the table use it without capturing anything.
const QUuid kUnknownID = QUuid::createUuid();

/// A case whose guard stops the operation.
OperationCase guarded(const char* name, Operation run)
{
    // The toast and speakers can stay empty because the test returns from its guarded branch
    // before reading them.
    return { name, std::move(run), nullptr, nullptr, {} };
}

// Runs each case against the same three loaded rows and keeps the file's bytes from before the
// correction for comparison.
class OperationTest : public MeetingTranscriptModelTest, public testing::WithParamInterface<OperationCase>
{
protected:
    void SetUp() override
    {
        // Has to come first: it creates the store and the meeting folder that load() writes to.
        MeetingTranscriptModelTest::SetUp();
        // The spacing decides what can join. Alice's first row and Bob's are 1 apart (4 to 5), so
        // giving both one speaker joins them; Bob's and the last row are 14 apart (6 to 20), so
        // they stay separate even under one name.
        rows = { entry(u"Alice"_s, 0, 4, u"Hello there world"_s), entry(u"Bob"_s, 5, 6, u"Hi"_s),
            entry(u"Alice"_s, 20, 22, u"Bye"_s) };
        load(rows);
        // Taken after load(), so it holds the bytes that the store itself wrote for these rows.
        before = transcriptBytes();
    }

    QList<TranscriptEntry> rows;
    QByteArray before;
};

// A refused correction is silent: no alert, no toast, no undo step, and a file that is identical
// byte for byte. An effective one leaves exactly one undo step, one toast and a file that matches
// the model.
TEST_P(OperationTest, GuardChangesNothingAndEffectIsStepWriteAndToast)
{
    const OperationCase& c = GetParam();
    c.run(*model, rows);

    EXPECT_TRUE(errors->isEmpty());
    // The missing undo text marks a guarded case. Comparing bytes rather than parsed entries shows
    // that the file's content did not change in the least.
    if (!c.undoText) {
        EXPECT_EQ(model->undoStack()->count(), 0);
        EXPECT_EQ(model->entries(), rows);
        EXPECT_EQ(transcriptBytes(), before);
        EXPECT_TRUE(toasts->isEmpty());
        return;
    }
    EXPECT_EQ(model->undoStack()->count(), 1);
    EXPECT_EQ(model->undoStack()->undoText(), QString::fromUtf8(c.undoText));
    EXPECT_EQ(texts(*toasts), QStringList { QString::fromUtf8(c.toast) });
    EXPECT_EQ(speakers(), c.speakersAfter);
    // Checks the file against the model, so a correction that changed only the memory would fail
    // here.
    EXPECT_EQ(stored(), model->entries());
}

// Renaming to the present name, or renaming all of a label that no entry has, still counts as a
// correction with a step and a toast. Reassigning row 0 to Bob joins it with row 1, which leaves
// Bob and Alice. Blank text, an unknown id, a negative location and a zero length are refused.
// "SplitPastTheEnd" asks for units 12 to 18 of a text that has 17.
INSTANTIATE_TEST_SUITE_P(MeetingTranscriptModel, OperationTest,
    testing::Values(OperationCase { "RenameSpeaker", [](auto& m, auto& r) { m.renameSpeaker(r[1].id, u"Carol"_s); },
                        "Rename Speaker", "Renamed to Carol", { u"Alice"_s, u"Carol"_s, u"Alice"_s } },
        guarded("RenameSpeakerOfAMissingId", [](auto& m, auto&) { m.renameSpeaker(kUnknownID, u"C"_s); }),
        OperationCase { "RenameToItsOwnSpeakerStillCounts",
            [](auto& m, auto& r) { m.renameSpeaker(r[1].id, u"Bob"_s); }, "Rename Speaker", "Renamed to Bob",
            { u"Alice"_s, u"Bob"_s, u"Alice"_s } },
        OperationCase { "RenameAll", [](auto& m, auto&) { m.renameAllSpeakers(u"Alice"_s, u"Dana"_s); },
            "Rename All Alice", "Renamed all Alice to Dana", { u"Dana"_s, u"Bob"_s, u"Dana"_s } },
        OperationCase { "RenameAllOfAnAbsentLabel", [](auto& m, auto&) { m.renameAllSpeakers(u"Zed"_s, u"Y"_s); },
            "Rename All Zed", "Renamed all Zed to Y", { u"Alice"_s, u"Bob"_s, u"Alice"_s } },
        OperationCase { "ReassignSegment", [](auto& m, auto& r) { m.reassignSegment(r[0].id, u"Bob"_s); },
            "Reassign Segment", "Reassigned to Bob", { u"Bob"_s, u"Alice"_s } },
        guarded("ReassignSegmentOfAMissingId", [](auto& m, auto&) { m.reassignSegment(kUnknownID, u"Bob"_s); }),
        OperationCase { "ReassignAllToAnExistingLabelMerges",
            [](auto& m, auto&) { m.reassignAllSegments(u"Bob"_s, u"Alice"_s); }, "Reassign All Bob",
            "Reassigned all Bob to Alice", { u"Alice"_s, u"Alice"_s } },
        OperationCase { "DeleteSegment", [](auto& m, auto& r) { m.deleteSegment(r[1].id); }, "Delete Segment",
            "Segment deleted", { u"Alice"_s, u"Alice"_s } },
        guarded("DeleteSegmentOfAMissingId", [](auto& m, auto&) { m.deleteSegment(kUnknownID); }),
        OperationCase { "EditText", [](auto& m, auto& r) { m.updateSegmentText(r[1].id, u" \n new words\t\n"_s); },
            "Edit Text", "Text updated", { u"Alice"_s, u"Bob"_s, u"Alice"_s } },
        guarded("EditTextToBlanks", [](auto& m, auto& r) { m.updateSegmentText(r[1].id, u" \n\t "_s); }),
        guarded("EditTextOfAMissingId", [](auto& m, auto&) { m.updateSegmentText(kUnknownID, u"x"_s); }),
        OperationCase { "DocumentEdit",
            [](auto& m, auto& r) {
                // The list passed in replaces the whole transcript in the given order. Row 0 is
                // missing and so removed, and row 2 stays ahead of row 1 although it starts later,
                // which gives Alice, Bob.
                m.applyDocumentEdit({ r[2], r[1] });
            },
            "Edit Transcript", "Transcript updated", { u"Alice"_s, u"Bob"_s } },
        OperationCase { "Split", [](auto& m, auto& r) { m.splitAndReassign(r[0].id, 6, 5, u"Bob"_s); },
            "Split & Reassign", "Split and reassigned to Bob",
            { u"Alice"_s, u"Bob"_s, u"Alice"_s, u"Bob"_s, u"Alice"_s } },
        guarded("SplitOfAMissingId", [](auto& m, auto&) { m.splitAndReassign(kUnknownID, 0, 1, u"B"_s); }),
        guarded("SplitWithoutSelection", [](auto& m, auto& r) { m.splitAndReassign(r[0].id, -1, 1, u"B"_s); }),
        guarded("SplitOfNothing", [](auto& m, auto& r) { m.splitAndReassign(r[0].id, 3, 0, u"B"_s); }),
        guarded("SplitPastTheEnd", [](auto& m, auto& r) { m.splitAndReassign(r[0].id, 12, 6, u"B"_s); })),
    [](const testing::TestParamInfo<OperationCase>& info) { return std::string(info.param.name); });

TEST_F(MeetingTranscriptModelTest, EditedTextIsTrimmedAndTheRestOfTheEntryStays)
{
    const QList<TranscriptEntry> rows = { entry(u"Alice"_s, 1, 2, u"old"_s) };
    load(rows);
    model->updateSegmentText(rows[0].id, u"  new words \n"_s);
    // Starts from a copy of the original row so that the id, speaker, times, stream and final flag
    // are all expected to stay.
    TranscriptEntry edited = rows[0];
    edited.text = u"new words"_s;
    EXPECT_EQ(stored(), QList<TranscriptEntry> { edited });
}

// --- Split: the pieces, their times and their texts. ------------------------------------------------------------

struct Piece
{
    // UTF-16 like the positions below, so a character outside the basic plane takes two units here
    // just as it does in a selection.
    const char16_t* text;
    const char* speaker;
    double startUnits; // position in UTF-16 units of the untrimmed text whose time the piece starts at
    // Where the piece's time ends, again in the untrimmed text. "Hello" in "Hello there world"
    // ends at 6, not 5, because the space trimmed from its text still belongs to its time.
    double endUnits;
};

// A selection of `length` UTF-16 units starting at `location`, and the pieces it should give when
// the selected part goes to speaker B.
struct SplitCase
{
    const char* name;
    const char16_t* text;
    qsizetype location;
    qsizetype length;
    // Two different kinds of nothing: no value means that the selection is refused, while an empty
    // list means that it is accepted but each piece was blank and dropped.
    std::optional<std::vector<Piece>> pieces;
};

// Needs no meeting folder or model, because the split is computed from the entry and the selection
// alone.
class SplitTest : public testing::TestWithParam<SplitCase>
{ };

TEST_P(SplitTest, CutsThePiecesAtTheUntrimmedPositions)
{
    const SplitCase& c = GetParam();
    // The entry lasts from 10 to 20, so a position maps to 10 plus ten times its share of the
    // text. The stream and the final flag differ from what entry() gives, which shows that pieces
    // take them over from the original.
    const TranscriptEntry original { QUuid::createUuid(), u"A"_s, 10, 20, QString::fromUtf16(c.text), u"Remote"_s,
        false };
    const auto pieces = TranscriptEdits::splitPieces(original, c.location, c.length, u"B"_s);
    // Compares refusal with refusal first; when both are refused there are no pieces to look at.
    ASSERT_EQ(pieces.has_value(), c.pieces.has_value());
    if (!pieces)
        return;
    ASSERT_EQ(size_t(pieces->size()), c.pieces->size());
    // The untrimmed length is the divisor for the times, and the lower bound of 1 keeps an empty
    // text from dividing by zero.
    const double units = double(std::max<qsizetype>(original.text.size(), 1));
    for (size_t i = 0; i < c.pieces->size(); ++i) {
        const Piece& want = (*c.pieces)[i];
        const TranscriptEntry& got = (*pieces)[qsizetype(i)];
        SCOPED_TRACE(i);
        EXPECT_EQ(got.text, QString::fromUtf16(want.text));
        EXPECT_EQ(got.speaker, QString::fromUtf8(want.speaker));
        // In the 17 units of "Hello there world", "there" covers 6 to 11, so it starts at 10 +
        // 60/17, about 13.53, and ends at 10 + 110/17, about 16.47.
        EXPECT_DOUBLE_EQ(got.start, 10 + 10 * want.startUnits / units);
        EXPECT_DOUBLE_EQ(got.end, 10 + 10 * want.endUnits / units);
        EXPECT_EQ(got.stream, u"Remote"_s);
        EXPECT_FALSE(got.isFinal);
        EXPECT_FALSE(got.id.isNull());
        // Each piece gets an id of its own, including those that stay with the original speaker,
        // so an id held for the original entry matches none of them.
        EXPECT_NE(got.id, original.id);
    }
}

// A blank piece is dropped. If it comes before another, the next piece starts at its position: in
// "  word  " with 0 to 2 selected, "word" starts at 0. At the end its time is lost: in the 13
// units of "Hello world  " the last piece stops at 11. Tabs and Unicode spaces are trimmed but
// line breaks are kept, unlike in an edited text. "EndPastTheText" selects up to unit 6 of 5 and
// is refused.
INSTANTIATE_TEST_SUITE_P(TranscriptEdits, SplitTest,
    testing::Values(
        SplitCase { "WorkedExample", u"Hello there world", 6, 5,
            std::vector<Piece> { { u"Hello", "A", 0, 6 }, { u"there", "B", 6, 11 }, { u"world", "A", 11, 17 } } },
        SplitCase { "AtTheStart", u"Hello world", 0, 5,
            std::vector<Piece> { { u"Hello", "B", 0, 5 }, { u"world", "A", 5, 11 } } },
        SplitCase { "AtTheEnd", u"Hello world", 6, 5,
            std::vector<Piece> { { u"Hello", "A", 0, 6 }, { u"world", "B", 6, 11 } } },
        SplitCase { "TrailingSpacesLeaveTheEndUncovered", u"Hello world  ", 6, 5,
            std::vector<Piece> { { u"Hello", "A", 0, 6 }, { u"world", "B", 6, 11 } } },
        SplitCase { "BlankSelectionGivesItsTimeToTheNextPiece", u"  word  ", 0, 2,
            std::vector<Piece> { { u"word", "A", 0, 8 } } },
        SplitCase { "WholeText", u"Hello", 0, 5, std::vector<Piece> { { u"Hello", "B", 0, 5 } } },
        SplitCase { "OnlyBlanksLeaveNoPiece", u" \t ", 0, 3, std::vector<Piece> {} },
        SplitCase { "EmojiCountsTwoUnits", u"Hi \U0001F600 there", 3, 2,
            std::vector<Piece> { { u"Hi", "A", 0, 3 }, { u"\U0001F600", "B", 3, 5 }, { u"there", "A", 5, 11 } } },
        SplitCase { "LineBreaksStay", u"one\ntwo\n three", 3, 5,
            std::vector<Piece> { { u"one", "A", 0, 3 }, { u"\ntwo\n", "B", 3, 8 }, { u"three", "A", 8, 14 } } },
        SplitCase { "TabsAndSpaceSeparatorsGo", u"one\t\u00A0two\u2003\u3000", 3, 7,
            std::vector<Piece> { { u"one", "A", 0, 3 }, { u"two", "B", 3, 10 } } },
        SplitCase { "EndPastTheText", u"Hello", 3, 3, std::nullopt },
        SplitCase { "NoSelection", u"Hello", -1, 2, std::nullopt },
        SplitCase { "EmptySelection", u"Hello", 2, 0, std::nullopt }),
    [](const testing::TestParamInfo<SplitCase>& info) { return std::string(info.param.name); });

// The split text ends with the selection, so two pieces take the place of the middle entry. The
// new C piece ends at 20 and the old C entry starts at 30, too far apart to join, which is why C
// appears twice.
TEST_F(MeetingTranscriptModelTest, SplitReplacesTheEntryInPlaceAndUndoBringsItBack)
{
    const QList<TranscriptEntry> rows = { entry(u"B"_s, 0, 1, u"before"_s), entry(u"A"_s, 10, 20, u"Hello there"_s),
        entry(u"C"_s, 30, 31, u"after"_s) };
    load(rows);
    model->splitAndReassign(rows[1].id, 6, 5, u"C"_s);
    EXPECT_EQ(speakers(), (QStringList { u"B"_s, u"A"_s, u"C"_s, u"C"_s }));
    EXPECT_EQ(stored(), model->entries());

    // One undo takes back the whole split, and the original entry returns with its old id.
    model->undoStack()->undo();
    EXPECT_EQ(stored(), rows);
}

// --- Undo and redo. ---------------------------------------------------------------------------------------------

TEST_F(MeetingTranscriptModelTest, UndoAndRedoOfOneEditWriteEachList)
{
    const QList<TranscriptEntry> e0 = { entry(u"Alice"_s, 0, 1, u"one"_s), entry(u"Bob"_s, 5, 6, u"two"_s) };
    load(e0);
    // Kept as bytes because undo must bring back the very same file, which also requires the store
    // to write equal lists identically.
    const QByteArray bytes0 = transcriptBytes();
    model->reassignSegment(e0[1].id, u"Carol"_s);
    const QList<TranscriptEntry> e1 = model->entries();
    const QByteArray bytes1 = transcriptBytes();
    // Without a difference between the two files, the byte comparisons after undo and redo would
    // prove nothing.
    ASSERT_NE(bytes1, bytes0);
    EXPECT_EQ(model->undoStack()->undoText(), u"Reassign Segment"_s);

    // Called on the stack itself and not through the model, so the list, the file and the "Undone"
    // toast must all follow from the stack's own step.
    model->undoStack()->undo();
    EXPECT_EQ(model->entries(), e0);
    EXPECT_EQ(transcriptBytes(), bytes0);
    EXPECT_EQ(model->undoStack()->redoText(), u"Reassign Segment"_s);

    model->undoStack()->redo();
    EXPECT_EQ(model->entries(), e1);
    EXPECT_EQ(transcriptBytes(), bytes1);
    EXPECT_EQ(texts(*toasts), (QStringList { u"Reassigned to Carol"_s, u"Undone"_s, u"Redone"_s }));
}

TEST_F(MeetingTranscriptModelTest, UndoAndRedoOfTwoEditsStepThroughTheLists)
{
    const QList<TranscriptEntry> e0 = { entry(u"Alice"_s, 0, 1, u"one"_s), entry(u"Bob"_s, 5, 6, u"two"_s) };
    load(e0);
    model->renameSpeaker(e0[0].id, u"Ann"_s);
    const QList<TranscriptEntry> e1 = stored();
    model->updateSegmentText(e0[1].id, u"second"_s);
    const QList<TranscriptEntry> e2 = stored();
    ASSERT_EQ(model->undoStack()->count(), 2);

    // Each step is paired with the list expected after it: back through both edits, forward again,
    // then back once more to show that a redone step can still be undone.
    const std::vector<std::pair<std::function<void()>, QList<TranscriptEntry>>> steps
        = { { [&] { model->undoStack()->undo(); }, e1 }, { [&] { model->undoStack()->undo(); }, e0 },
              { [&] { model->undoStack()->redo(); }, e1 }, { [&] { model->undoStack()->redo(); }, e2 },
              { [&] { model->undoStack()->undo(); }, e1 } };
    for (size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(i);
        steps[i].first();
        EXPECT_EQ(model->entries(), steps[i].second);
        EXPECT_EQ(stored(), steps[i].second);
    }
    // Skips the first two toasts, which belong to the two corrections themselves.
    EXPECT_EQ(texts(*toasts).mid(2), (QStringList { u"Undone"_s, u"Undone"_s, u"Redone"_s, u"Redone"_s, u"Undone"_s }));
}

TEST_F(MeetingTranscriptModelTest, UndoingADocumentEditRestoresTheEntriesItRemoved)
{
    const QList<TranscriptEntry> rows
        = { entry(u"Alice"_s, 0, 1, u"one"_s), entry(u"Bob"_s, 5, 6, u"two"_s), entry(u"Carol"_s, 10, 11, u"three"_s) };
    load(rows);
    // Keeps only Bob's entry, so undo has to restore removed entries on both sides of it.
    model->applyDocumentEdit({ rows[1] });
    ASSERT_EQ(stored(), QList<TranscriptEntry> { rows[1] });
    EXPECT_EQ(model->undoStack()->undoText(), u"Edit Transcript"_s);

    model->undoStack()->undo();
    EXPECT_EQ(stored(), rows);
    EXPECT_EQ(model->entries(), rows);
}

TEST_F(MeetingTranscriptModelTest, UndoAfterAReloadRestoresTheListFromBeforeIt)
{
    const QList<TranscriptEntry> rows = { entry(u"Alice"_s, 0, 1, u"one"_s) };
    load(rows);
    model->renameSpeaker(rows[0].id, u"Ann"_s);
    // Reloading does not clear the undo stack. The step made before it still holds the earlier
    // list and writes that list back.
    model->loadTranscript();
    model->undoStack()->undo();
    EXPECT_EQ(stored(), rows);
}

// --- Loading. ---------------------------------------------------------------------------------------------------

TEST_F(MeetingTranscriptModelTest, LoadLooksForTheFileNotAtTheListedFlag)
{
    const QList<TranscriptEntry> rows = { entry(u"Alice"_s, 0, 1, u"written by refinement"_s) };
    ASSERT_TRUE(store->saveTranscriptEntries(meeting, rows));
    meeting.hasTranscript = false; // as listed before the refinement wrote the file
    // The model is built by hand and not through load(), so that the flag can be cleared between
    // writing the file and building the model.
    makeModel();
    model->loadTranscript();
    EXPECT_EQ(model->entries(), rows);
    EXPECT_TRUE(model->loadError().isNull());
}

TEST_F(MeetingTranscriptModelTest, AnUnreadableFileSetsTheLoadErrorAndALaterReadClearsIt)
{
    const QList<TranscriptEntry> rows = { entry(u"Alice"_s, 0, 1, u"one"_s) };
    load(rows);
    QFile file(transcriptPath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("{ not a transcript");
    // Closing flushes the buffered text, so the model's next read sees the broken content.
    file.close();

    model->loadTranscript();
    EXPECT_EQ(model->loadError(), u"Could not read transcript.json"_s);
    // A failed read leaves the entries loaded earlier in place, so the error is shown beside the
    // old list and not instead of it.
    EXPECT_EQ(model->entries(), rows);

    // A missing file counts as no transcript and not as a failure: the error goes away and the
    // list becomes empty.
    ASSERT_TRUE(QFile::remove(transcriptPath()));
    model->loadTranscript();
    EXPECT_TRUE(model->loadError().isNull());
    EXPECT_TRUE(model->entries().isEmpty());
}

// A pipe in the transcript's place is refused at once (a read would wait for a writer for good), and the error
// says which file and what is wrong with it.
TEST_F(MeetingTranscriptModelTest, ATranscriptThatIsNoRegularFileSaysSo)
{
    const QList<TranscriptEntry> rows = { entry(u"Alice"_s, 0, 1, u"one"_s) };
    load(rows);
    ASSERT_TRUE(QFile::remove(transcriptPath()));
    ASSERT_EQ(::mkfifo(QFile::encodeName(transcriptPath()).constData(), 0600), 0);

    model->loadTranscript();
    EXPECT_EQ(model->loadError(), u"transcript.json is not a regular file"_s);
    // As with broken content, the entries from the last good read stay.
    EXPECT_EQ(model->entries(), rows);
}

// --- Faults. ----------------------------------------------------------------------------------------------------

TEST_F(MeetingTranscriptModelTest, AFailedWriteShowsTheErrorAndTheNextCorrectionWritesTheWholeList)
{
    const QList<TranscriptEntry> rows = { entry(u"Alice"_s, 0, 1, u"one"_s), entry(u"Bob"_s, 5, 6, u"two"_s) };
    load(rows);
    // A folder in the file's place: no write replaces it, for the superuser too.
    ASSERT_TRUE(QFile::remove(transcriptPath()));
    // The inner folder also keeps the obstacle from being empty, so it cannot be removed as an
    // empty directory would be.
    ASSERT_TRUE(QDir().mkpath(transcriptPath() + u"/in-the-way"_s));

    model->renameSpeaker(rows[0].id, u"Ann"_s);
    EXPECT_TRUE(toasts->isEmpty());
    ASSERT_EQ(errors->size(), 1);
    EXPECT_TRUE(texts(*errors)[0].contains(u"transcript.json"_s)) << texts(*errors)[0].toStdString();
    // The correction stays in the model and on the undo stack although it did not reach the disk;
    // only the toast is replaced by an alert.
    EXPECT_EQ(model->undoStack()->count(), 1);
    EXPECT_EQ(speakers(), (QStringList { u"Ann"_s, u"Bob"_s }));

    ASSERT_TRUE(testsupport::removeTree(transcriptPath()));
    // Each write carries the complete list, so this one also saves the "Ann" rename that failed
    // before.
    model->renameSpeaker(rows[1].id, u"Ben"_s);
    EXPECT_EQ(texts(*toasts), QStringList { u"Renamed to Ben"_s });
    EXPECT_EQ(stored(), model->entries());
    EXPECT_EQ(speakers(), (QStringList { u"Ann"_s, u"Ben"_s }));
}

TEST_F(MeetingTranscriptModelTest, DeletingTheOnlySegmentWritesAnEmptyTranscript)
{
    const QList<TranscriptEntry> rows = { entry(u"Alice"_s, 0, 1, u"one"_s) };
    load(rows);
    model->deleteSegment(rows[0].id);
    EXPECT_EQ(texts(*toasts), QStringList { u"Segment deleted"_s });
    // Checked on the store directly because stored() turns a failed read into an empty list, which
    // would hide the difference between an empty transcript and none.
    ASSERT_TRUE(store->loadTranscript(meeting));
    EXPECT_TRUE(store->loadTranscript(meeting)->isEmpty());

    // The next open shows the empty transcript, and undo writes the segment back.
    MeetingTranscriptModel reopened(meeting, *store, services);
    reopened.loadTranscript();
    EXPECT_TRUE(reopened.entries().isEmpty());
    EXPECT_TRUE(reopened.loadError().isNull());
    model->undoStack()->undo();
    EXPECT_EQ(stored(), rows);
}

TEST_F(MeetingTranscriptModelTest, ASplitOrDocumentEditThatLeavesNothingWritesAnEmptyTranscript)
{
    // Three blanks, all of them selected below: the selection is valid, but the one piece it gives
    // is blank and dropped, so no entry is left.
    const QList<TranscriptEntry> rows = { entry(u"Alice"_s, 0, 1, u"   "_s) };
    load(rows);
    model->splitAndReassign(rows[0].id, 0, 3, u"Bob"_s);
    ASSERT_TRUE(store->loadTranscript(meeting));
    EXPECT_TRUE(store->loadTranscript(meeting)->isEmpty());

    // Puts the blank entry back so that the document edit also starts from a list with something
    // in it.
    model->undoStack()->undo();
    ASSERT_EQ(stored(), rows);
    model->applyDocumentEdit({});
    ASSERT_TRUE(store->loadTranscript(meeting));
    EXPECT_TRUE(store->loadTranscript(meeting)->isEmpty());
}

TEST_F(MeetingTranscriptModelTest, CorrectionsFindTheirEntryByIdWhenTheyRun)
{
    const QList<TranscriptEntry> rows = { entry(u"Alice"_s, 0, 1, u"one"_s), entry(u"Bob"_s, 5, 6, u"two"_s) };
    load(rows);
    const QUuid bob = rows[1].id;
    const QUuid alice = rows[0].id;
    // A reload (refinement finishing) puts a new entry first and drops Alice's: positions taken before now
    // name other entries.
    const TranscriptEntry newcomer = entry(u"Carol"_s, 0, 0.5, u"new"_s);
    // Goes past the model and straight to the store, as another writer of the same file would, so
    // the model learns of it only through the reload.
    ASSERT_TRUE(store->saveTranscriptEntries(meeting, { newcomer, rows[1] }));
    model->loadTranscript();

    model->renameSpeaker(bob, u"Ben"_s);
    EXPECT_EQ(speakers(), (QStringList { u"Carol"_s, u"Ben"_s }));
    const QByteArray afterRename = transcriptBytes();

    // Alice's id is no longer in the list, so these three calls must do nothing; the one step and
    // the one toast counted below come from Bob's rename.
    model->renameSpeaker(alice, u"Ann"_s);
    model->reassignSegment(alice, u"Ann"_s);
    model->deleteSegment(alice);
    EXPECT_EQ(transcriptBytes(), afterRename);
    EXPECT_EQ(model->undoStack()->count(), 1);
    EXPECT_EQ(toasts->size(), 1);
}

TEST_F(MeetingTranscriptModelTest, ABusyMeetingRefusesCorrections)
{
    const QList<TranscriptEntry> rows = { entry(u"Alice"_s, 0, 4, u"Hello there"_s), entry(u"Bob"_s, 5, 6, u"two"_s) };
    load(rows);
    const QByteArray before = transcriptBytes();
    // The mark is kept in the store under the folder's URL, not in the model, so it can be set
    // after the model has loaded.
    store->markBusy(meeting.folderURL);

    // Enrolling a voice is listed with the plain corrections because it ends by relabelling
    // entries, and so must be refused up front as well.
    const std::vector<std::function<void()>> corrections = {
        [&] { model->renameSpeaker(rows[0].id, u"Ann"_s); },
        [&] { model->renameAllSpeakers(u"Alice"_s, u"Ann"_s); },
        [&] { model->reassignSegment(rows[0].id, u"Bob"_s); },
        [&] { model->reassignAllSegments(u"Alice"_s, u"Bob"_s); },
        [&] { model->deleteSegment(rows[0].id); },
        [&] { model->updateSegmentText(rows[0].id, u"changed"_s); },
        [&] { model->applyDocumentEdit({}); },
        [&] { model->splitAndReassign(rows[0].id, 0, 5, u"Bob"_s); },
        [&] { model->enrollSpeaker(rows[0], u"Team Lead"_s, std::nullopt); },
    };
    for (const auto& correction : corrections)
        correction();

    // One alert for each refused call, nine in all, with the same text.
    EXPECT_EQ(texts(*errors), QStringList(qsizetype(corrections.size()), MeetingTranscriptModel::busyMessage()));
    EXPECT_EQ(MeetingTranscriptModel::busyMessage(),
        u"This meeting is still being refined. Try again when it has finished."_s);
    EXPECT_TRUE(toasts->isEmpty());
    EXPECT_EQ(model->undoStack()->count(), 0);
    EXPECT_EQ(model->entries(), rows);
    EXPECT_EQ(transcriptBytes(), before);
    EXPECT_FALSE(model->isProcessing());

    // The refusal is not remembered: the same model accepts a correction as soon as the mark is
    // gone.
    store->clearBusy(meeting.folderURL);
    model->renameSpeaker(rows[0].id, u"Ann"_s);
    EXPECT_EQ(texts(*toasts), QStringList { u"Renamed to Ann"_s });
}

} // namespace
