/*
 * Checks the transcript menus at two levels. The builder tests need no screen: they fill a row
 * description by hand, turn the resulting item tree into one string with flatten and compare it
 * with the expected text. The fixture tests open a real meeting screen, select text in the hovered
 * row's editor and follow the selection through the menu command to the split entries, the saved
 * transcript and undo. Between the two lies the conversion from document positions to UTF-16
 * offsets, which has to be right or a split would cut the entry in the wrong place.
 */
#include <QLabel>
#include <QMenu>
#include <QTest>
#include <QUndoStack>

#include "common/MeetingDetailFixture.h"
#include "meeting/MeetingPlayerBar.h"
#include "meeting/TranscriptMenuBuilder.h"
#include "meeting/TranscriptRowEditor.h"

namespace
{

using Builder = TranscriptMenuBuilder;

// Gives each voice a fresh id, so two voices stay distinct even when a case gives them the same
// user name.
VoiceEmbedding voice(const QString& userID)
{
    VoiceEmbedding v;
    v.id = QUuid::createUuid();
    v.userID = userID;
    return v;
}

/// "-" for a separator, "~" before a disabled title, submenus as "title[child|child]".
QString flatten(const QList<Builder::Item>& items)
{
    // Works depth first: a submenu's children go through the same function, so a nested item such
    // as "Reassign to[B[Just This Segment|All A Segments]]" comes out in one pass, and a wrong
    // order, a missing divider or a wrong enabled state at any depth changes the string.
    QStringList out;
    for (const Builder::Item& item : items) {
        if (item.kind == Builder::Item::Kind::separator) {
            out.append(u"-"_s);
            continue;
        }
        QString text = (item.enabled ? QString() : u"~"_s) + item.title;
        if (item.kind == Builder::Item::Kind::submenu)
            text += u'[' + flatten(item.children) + u']';
        out.append(text);
    }
    return out.join(u'|');
}

} // namespace

// The menu varies with three things: whether there is a recording (enrolment), which voices exist
// (enhancement and the first group of targets) and which other speakers the call has (the second
// group). New Speaker is offered in every case here, even when nobody else is left.
TEST(TranscriptMenuBuilder, RowMenus)
{
    struct Case
    {
        const char* name;
        Builder::Row row;
        QString expected;
    };
    // The head ends with a divider and the tail begins with one, so a case spells out only what
    // stands between them. The pair names speaker A, which is why the Speaker-? case writes its
    // submenus in full.
    const QString head = u"Edit Text...|Rename Speaker...|-|"_s;
    const QString tail = u"|-|Delete Segment"_s;
    const QString pair = u"[Just This Segment|All A Segments]"_s;
    // The limit of 10 s is inclusive: 9.99 leaves the item disabled, 10.0 enables it. The optional
    // last number of a row is the speaker's total over all rows. Enrolment goes by that total,
    // enhancement by the row alone, so a row of 3 s with a total of 10.0 can enrol but still shows
    // "~Vic (need 10s+)". Without voices there is no Enhance Voice submenu at all.
    const std::vector<Case> cases {
        { "nobody to reassign to, no recording", { u"A"_s, 12, false, {}, { u"A"_s }, u"Local"_s },
            head + u"Reassign to[New Speaker"_s + pair + u"]"_s + tail },
        { "one other call speaker, no divider", { u"A"_s, 12, false, {}, { u"A"_s, u"B"_s }, u"Local"_s },
            head + u"Reassign to[B"_s + pair + u"|-|New Speaker"_s + pair + u"]"_s + tail },
        { "recording at 9.99 s", { u"A"_s, 9.99, true, { voice(u"Vic"_s) }, {}, u"Local"_s },
            head + u"~Enroll as New Speaker... (need 10s+)|-|Reassign to[Vic"_s + pair + u"|-|New Speaker"_s + pair
                + u"]|Enhance Voice[~Vic (need 10s+)]"_s + tail },
        { "recording at 10.0 s with voices and speakers, own voice disabled",
            { u"A"_s, 10.0, true, { voice(u"A"_s), voice(u"Vic"_s) }, { u"B"_s }, u"Local"_s },
            head + u"Enroll as New Speaker...|-|Reassign to[~A"_s + pair + u"|Vic"_s + pair + u"|-|B"_s + pair
                + u"|-|New Speaker"_s + pair + u"]|Enhance Voice[A|Vic]"_s + tail },
        { "a short row of a speaker with 10 s in all rows: enrolment, not enhancement",
            { u"A"_s, 3, true, { voice(u"Vic"_s) }, {}, u"Local"_s, 10.0 },
            head + u"Enroll as New Speaker...|-|Reassign to[Vic"_s + pair + u"|-|New Speaker"_s + pair
                + u"]|Enhance Voice[~Vic (need 10s+)]"_s + tail },
        { "a speaker with 9.9 s in all rows", { u"A"_s, 3, true, {}, {}, u"Local"_s, 9.9 },
            head + u"~Enroll as New Speaker... (need 10s+)|-|Reassign to[New Speaker"_s + pair + u"]"_s + tail },
        { "Speaker-? gets the all-segments item", { u"Speaker-?"_s, 3, false, {}, { u"B"_s }, u"Local"_s },
            head
                + u"Reassign to[B[Just This Segment|All Speaker-? Segments]|-|"
                  u"New Speaker[Just This Segment|All Speaker-? Segments]]"_s
                + tail },
    };
    for (const Case& c : cases)
        EXPECT_EQ(flatten(Builder::rowMenu(c.row)), c.expected) << c.name;
}

// Compared with the row menu, this one ends in Copy and Select All, starts with "Reassign Selected
// to" when text is selected, shows a disabled "No other speakers" when there is no candidate, and
// puts no divider between voices and call speakers.
TEST(TranscriptMenuBuilder, TextMenus)
{
    struct Case
    {
        const char* name;
        Builder::Row row;
        std::optional<Builder::Selection> selection;
        QString expected;
    };
    const QString tail = u"|-|Delete Segment|-|Copy|Select All"_s;
    const QString pair = u"[Just This Segment|All A Segments]"_s;
    // In the last case the voices are A and B and the call speakers B and C. The reassign submenu
    // lists both groups as they are, with the row's own A disabled, which gives ~A, B, B, C. The
    // selection submenu leaves A out and names B once, which gives B, C.
    const std::vector<Case> cases {
        { "no selection, nobody", { u"A"_s, 3, false, {}, {}, u"Local"_s }, std::nullopt,
            u"Edit Text...|Rename Speaker...|-|Reassign to[~No other speakers|-|New Speaker"_s + pair + u"]"_s + tail },
        { "empty selection counts as none", { u"A"_s, 3, false, {}, { u"A"_s }, u"Local"_s },
            Builder::Selection { 2, 0 },
            u"Edit Text...|Rename Speaker...|-|Reassign to[~No other speakers|-|New Speaker"_s + pair + u"]"_s + tail },
        { "selection whose only candidate is the speaker", { u"A"_s, 3, false, {}, { u"A"_s }, u"Local"_s },
            Builder::Selection { 0, 2 },
            u"Reassign Selected to[~No other speakers|-|New Speaker]|-|Edit Text...|Rename Speaker...|-|"
            u"Reassign to[~No other speakers|-|New Speaker"_s
                + pair + u"]"_s + tail },
        { "duplicates once in the selection menu, twice in reassign, recording 10 s",
            { u"A"_s, 10, true, { voice(u"A"_s), voice(u"B"_s) }, { u"B"_s, u"C"_s }, u"Local"_s },
            Builder::Selection { 1, 3 },
            u"Reassign Selected to[B|C|-|New Speaker]|-|Edit Text...|Rename Speaker...|-|Enroll as New Speaker...|-|"
            u"Reassign to[~A"_s
                + pair + u"|B"_s + pair + u"|B"_s + pair + u"|C"_s + pair + u"|-|New Speaker"_s + pair
                + u"]|Enhance Voice[A|B]"_s + tail },
    };
    for (const Case& c : cases)
        EXPECT_EQ(flatten(Builder::textMenu(c.row, c.selection)), c.expected) << c.name;

    // The split carries the selection and the chosen speaker.
    const QList<Builder::Item> menu
        = Builder::textMenu({ u"A"_s, 3, false, {}, { u"B"_s }, u"Local"_s }, Builder::Selection { 4, 5 });
    // Equality covers the whole command, so an offset or length lost on the way into the submenu
    // fails here although the titles would still match.
    EXPECT_EQ(menu.constFirst().children.constFirst().command,
        (Builder::Command { Builder::Command::Kind::splitReassign, u"B"_s, 4, 5 }));
}

// The label is chosen when the menu is built and stored in the command. All three ways to a new
// speaker (this segment, all segments, the selection) therefore have to carry the same label that
// newSpeaker returns for the row.
TEST(TranscriptMenuBuilder, NewSpeakerItemsCarryALabelNoSpeakerOfTheMeetingHas)
{
    using Kind = Builder::Command::Kind;
    struct Case
    {
        const char* name;
        Builder::Row row;
        QString expected;
    };
    // The number is one above the highest already used with the row's stream prefix. In the first
    // case Remote-7 is only a voice, yet it counts, so the result is Remote-8 and not Remote-3,
    // while Local-4 plays no part. The second case keeps the "Speaker" form of the existing
    // labels, and with no numbered label at all counting starts at 1.
    const std::vector<Case> cases {
        { "after the stream's numbers, the other stream's and enrolled names aside",
            { u"Remote-2"_s, 3, false, { voice(u"Remote-7"_s) }, { u"Local-4"_s, u"Remote-1"_s, u"Remote-2"_s },
                u"Remote"_s },
            u"Remote-8"_s },
        { "the four-slot form", { u"Local-Speaker2"_s, 3, false, {}, { u"Local-Speaker1"_s }, u"Local"_s },
            u"Local-Speaker3"_s },
        { "a meeting of named speakers only", { u"Ann"_s, 3, false, { voice(u"Ann"_s) }, { u"Bob"_s }, u"Local"_s },
            u"Local-1"_s },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Builder::newSpeaker(c.row), c.expected) << c.name;

        const QList<Builder::Item> row = Builder::rowMenu(c.row);
        ASSERT_GE(row.size(), 4) << c.name;
        // Index 3 follows Edit, Rename and a divider. This holds because no case has a recording;
        // with one, the enrolment item and its divider would come first and move this submenu to
        // index 5.
        const Builder::Item& reassign = row[3];
        ASSERT_EQ(reassign.title, u"Reassign to"_s) << c.name;
        const Builder::Item& item = reassign.children.constLast();
        EXPECT_EQ(item.title, u"New Speaker"_s) << c.name;
        ASSERT_EQ(item.children.size(), 2) << c.name;
        EXPECT_EQ(item.children[0].command, (Builder::Command { Kind::reassign, c.expected })) << c.name;
        EXPECT_EQ(item.children[1].command, (Builder::Command { Kind::reassignAll, c.expected })) << c.name;

        // In the selection submenu New Speaker is a plain item without the pair below it, so its
        // command is read directly from the last child.
        const QList<Builder::Item> text = Builder::textMenu(c.row, Builder::Selection { 1, 2 });
        EXPECT_EQ(text.constFirst().children.constLast().command,
            (Builder::Command { Kind::splitReassign, c.expected, 1, 2 }))
            << c.name;
    }
}

TEST_F(MeetingDetailTest, SelectionReachesTheSplitInUtf16UnitsOfTheEntryText)
{
    // "Hi 😀\r\nthere\nyou": the document holds the CRLF as one character.
    const QString text = u"Hi \U0001F600\r\nthere\nyou"_s;
    const TranscriptEntry a = entry(u"Alice"_s, 0, 4, text);
    open({ a, entry(u"Bob"_s, 4, 9, u"Fine"_s) });
    view->hoverRow(0);
    TranscriptRowEditor* editor = view->rowEditor();
    ASSERT_NE(editor, nullptr);

    // From the emoji to the end of "there": document positions 3 to 11.
    editor->textView()->setSelection(3, 8);
    const std::optional<TranscriptMenuBuilder::Selection> selection = editor->selection();
    ASSERT_TRUE(selection.has_value());
    EXPECT_EQ(selection->location, 3);
    EXPECT_EQ(selection->length, 9);
    EXPECT_EQ(text.mid(selection->location, selection->length), u"\U0001F600\r\nthere"_s);

    view->runCommand(
        a, { TranscriptMenuBuilder::Command::Kind::splitReassign, u"Bob"_s, selection->location, selection->length });
    // The split leaves the line breaks and spaces around the cut in the pieces, so the texts are
    // trimmed before they are compared.
    QStringList texts;
    for (const TranscriptEntry& e : view->model().entries())
        texts.append(e.speaker + u": "_s + e.text.trimmed());
    EXPECT_EQ(texts, (QStringList { u"Alice: Hi"_s, u"Bob: \U0001F600\r\nthere"_s, u"Alice: you"_s, u"Bob: Fine"_s }));
}

TEST_F(MeetingDetailTest, SplittingToANewSpeakerFromTheMenuMakesANewLabelAndUndoTakesItBack)
{
    const QList<TranscriptEntry> original { entry(u"Local-1"_s, 10, 20, u"Hello there world"_s),
        entry(u"Local-2"_s, 20, 25, u"Fine"_s) };
    open(original);
    view->hoverRow(0);
    TranscriptRowEditor* editor = view->rowEditor();
    ASSERT_NE(editor, nullptr);
    // Position 6 with length 5 is "there" in "Hello there world". With text left on both sides the
    // row splits into three, which together with the untouched second row makes the four entries
    // awaited below.
    editor->textView()->setSelection(6, 5);

    // Emitting the signal stands in for a right click. The handler has to return with the menu
    // still open, since the test then looks it up as a child of the editor and triggers the action
    // itself.
    emit editor->textView()->customContextMenuRequested(QPoint(2, 2));
    const QMenu* menu = editor->findChild<QMenu*>();
    ASSERT_NE(menu, nullptr);
    const QList<QAction*> top = menu->actions();
    ASSERT_FALSE(top.isEmpty());
    ASSERT_EQ(top.constFirst()->text(), u"Reassign Selected to"_s);
    ASSERT_NE(top.constFirst()->menu(), nullptr);
    QAction* newSpeaker = top.constFirst()->menu()->actions().constLast();
    ASSERT_EQ(newSpeaker->text(), u"New Speaker"_s);
    newSpeaker->trigger();

    ASSERT_TRUE(testsupport::waitUntil([&] { return view->model().entries().size() == 4; }));
    EXPECT_EQ(speakers(), (QStringList { u"Local-1"_s, u"Local-3"_s, u"Local-1"_s, u"Local-2"_s }));
    EXPECT_EQ(view->model().entries()[1].text, u"there"_s);
    EXPECT_EQ(view->toast()->text(), u"Split and reassigned to Local-3"_s);
    EXPECT_EQ(store->loadTranscript(meeting)->size(), 4);

    // One undo has to take back the split and the new speaker together, both in the model and in
    // the saved transcript.
    view->model().undoStack()->undo();
    EXPECT_EQ(view->model().entries(), original);
    EXPECT_EQ(store->loadTranscript(meeting), std::optional(original));
}

// The screen counts every row of the speaker: three short rows that add up to 10 s offer the enrolment on each of
// them; a speaker with less does not get it.
TEST_F(MeetingDetailTest, EnrolmentIsOfferedForASpeakerWhoseShortRowsAddUpToTheClip)
{
    write(u"recording.opus"_s, "OggS");
    // Remote-1 has 4 + 3.5 + 2.5 = 10 s, exactly the limit, though no single row reaches it.
    // Local-1 has 4 + 3.5 = 7.5 s and stays below.
    open({ entry(u"Remote-1"_s, 0, 4, u"one"_s), entry(u"Local-1"_s, 4, 8, u"two"_s),
        entry(u"Remote-1"_s, 8, 11.5, u"three"_s), entry(u"Local-1"_s, 11.5, 15, u"four"_s),
        entry(u"Remote-1"_s, 15, 17.5, u"five"_s) });
    // Without a recording the menu has no enrolment item, so the check waits until the player bar
    // shows that the screen has found the file.
    ASSERT_TRUE(testsupport::waitUntil([&] { return view->playerBar()->isVisibleTo(view.get()); }));
    // Returns an empty string when the item is missing, so a missing item and a disabled one fail
    // differently.
    const auto enrolItem = [&](int row) -> QString {
        for (const Builder::Item& item : Builder::rowMenu(view->menuRow(view->model().entries()[row]))) {
            if (item.title.startsWith(u"Enroll as New Speaker"_s))
                return (item.enabled ? u""_s : u"~"_s) + item.title;
        }
        return QString();
    };
    for (int row : { 0, 2, 4 })
        EXPECT_EQ(enrolItem(row), u"Enroll as New Speaker..."_s) << row;
    for (int row : { 1, 3 })
        EXPECT_EQ(enrolItem(row), u"~Enroll as New Speaker... (need 10s+)"_s) << row;
}

TEST(TranscriptRowEditor, TextOffsetsCountCrlfAsTwoUnits)
{
    // The text has 6 units and the document 5 characters. Positions up to the CRLF map to
    // themselves, later ones gain one: 2 becomes 3, 4 becomes 5. A position past the end, such as
    // 9, is held at the length, 6.
    const QString text = u"a\r\nb\nc"_s;
    EXPECT_EQ(TranscriptRowEditor::textOffset(text, 0), 0);
    EXPECT_EQ(TranscriptRowEditor::textOffset(text, 1), 1);
    EXPECT_EQ(TranscriptRowEditor::textOffset(text, 2), 3);
    EXPECT_EQ(TranscriptRowEditor::textOffset(text, 4), 5);
    EXPECT_EQ(TranscriptRowEditor::textOffset(text, 9), 6);
}
