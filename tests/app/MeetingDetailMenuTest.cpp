/*
 * Checks the menus of a transcript row and the way a text selection becomes a split of that row.
 * The builder tests turn whole menus into one line of text with flatten() and compare it, so
 * order, dividers, disabled items and nesting are all covered at once. The later tests follow a
 * selection from the editor's document positions to UTF-16 offsets in the entry's text, and on
 * into the command that splits the entry.
 */
#include <QLabel>
#include <QTest>

#include "MeetingDetailFixture.h"
#include "meeting/TranscriptMenuBuilder.h"
#include "meeting/TranscriptRowEditor.h"

namespace
{

using Builder = TranscriptMenuBuilder;

// Each call makes a new id, so two voices with the same name are still different voices; the menus
// show only userID.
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
    QStringList out;
    for (const Builder::Item& item : items) {
        // Separators are handled first because neither a title nor an enabled mark applies to
        // them.
        if (item.kind == Builder::Item::Kind::separator) {
            out.append(u"-"_s);
            continue;
        }
        QString text = (item.enabled ? QString() : u"~"_s) + item.title;
        // Recursion puts nested menus in nested brackets, as in "Reassign to[B[Just This
        // Segment|All A Segments]]". A disabled item that is no submenu gets no brackets, so the
        // two remain distinguishable.
        if (item.kind == Builder::Item::Kind::submenu)
            text += u'[' + flatten(item.children) + u']';
        out.append(text);
    }
    return out.join(u'|');
}

} // namespace

TEST(TranscriptMenuBuilder, RowMenus)
{
    struct Case
    {
        const char* name;
        // In order: the row's speaker, its length in seconds, whether there is a recording, the
        // enrolled voices and the speakers in the call.
        Builder::Row row;
        QString expected;
    };
    const QString head = u"Edit Text...|Rename Speaker...|-|"_s;
    const QString tail = u"|-|Delete Segment"_s;
    const QString pair = u"[Just This Segment|All A Segments]"_s;
    // Ten seconds is an inclusive limit: 9.99 disables enrolling and enhancing, 10.0 allows both,
    // and without a recording neither is listed. The row's own speaker is left out when it comes
    // from the call's speakers, but listed as disabled when it is an enrolled voice. A divider
    // inside the reassign menu appears only between voices and call speakers, so not when one of
    // the groups is empty.
    const std::vector<Case> cases {
        { "nobody to reassign to, no recording", { u"A"_s, 12, false, {}, { u"A"_s } },
            head + u"~Reassign to"_s + tail },
        { "one other call speaker, no divider", { u"A"_s, 12, false, {}, { u"A"_s, u"B"_s } },
            head + u"Reassign to[B"_s + pair + u"]"_s + tail },
        { "recording at 9.99 s", { u"A"_s, 9.99, true, { voice(u"Vic"_s) }, {} },
            head + u"~Enroll as New Speaker... (need 10s+)|-|Reassign to[Vic"_s + pair
                + u"]|Enhance Voice[~Vic (need 10s+)]"_s + tail },
        { "recording at 10.0 s with voices and speakers, own voice disabled",
            { u"A"_s, 10.0, true, { voice(u"A"_s), voice(u"Vic"_s) }, { u"B"_s } },
            head + u"Enroll as New Speaker...|-|Reassign to[~A"_s + pair + u"|Vic"_s + pair + u"|-|B"_s + pair
                + u"]|Enhance Voice[A|Vic]"_s + tail },
        { "Speaker-? gets the all-segments item", { u"Speaker-?"_s, 3, false, {}, { u"B"_s } },
            head + u"Reassign to[B[Just This Segment|All Speaker-? Segments]]"_s + tail },
    };
    for (const Case& c : cases)
        EXPECT_EQ(flatten(Builder::rowMenu(c.row)), c.expected) << c.name;
}

TEST(TranscriptMenuBuilder, TextMenus)
{
    struct Case
    {
        const char* name;
        Builder::Row row;
        // Location and length of the selected text; nullopt and a length of zero must give the
        // same menu.
        std::optional<Builder::Selection> selection;
        QString expected;
    };
    const QString tail = u"|-|Delete Segment|-|Copy|Select All"_s;
    const QString pair = u"[Just This Segment|All A Segments]"_s;
    // Unlike the row menu, the text menu keeps a reassign submenu holding a disabled "No other
    // speakers" when there is nobody to choose. In the last case B is both a voice and a call
    // speaker: the selection menu merges the two into one entry and omits A, while the reassign
    // menu lists B twice, with no divider.
    const std::vector<Case> cases {
        { "no selection, nobody", { u"A"_s, 3, false, {}, {} }, std::nullopt,
            u"Edit Text...|Rename Speaker...|-|Reassign to[~No other speakers]"_s + tail },
        { "empty selection counts as none", { u"A"_s, 3, false, {}, { u"A"_s } }, Builder::Selection { 2, 0 },
            u"Edit Text...|Rename Speaker...|-|Reassign to[~No other speakers]"_s + tail },
        { "selection whose only candidate is the speaker", { u"A"_s, 3, false, {}, { u"A"_s } },
            Builder::Selection { 0, 2 },
            u"Reassign Selected to[~No other speakers]|-|Edit Text...|Rename Speaker...|-|"
            u"Reassign to[~No other speakers]"_s
                + tail },
        { "duplicates once in the selection menu, twice in reassign, recording 10 s",
            { u"A"_s, 10, true, { voice(u"A"_s), voice(u"B"_s) }, { u"B"_s, u"C"_s } }, Builder::Selection { 1, 3 },
            u"Reassign Selected to[B|C]|-|Edit Text...|Rename Speaker...|-|Enroll as New Speaker...|-|"
            u"Reassign to[~A"_s
                + pair + u"|B"_s + pair + u"|B"_s + pair + u"|C"_s + pair + u"]|Enhance Voice[A|B]"_s + tail },
    };
    for (const Case& c : cases)
        EXPECT_EQ(flatten(Builder::textMenu(c.row, c.selection)), c.expected) << c.name;

    // The split carries the selection and the chosen speaker.
    const QList<Builder::Item> menu
        = Builder::textMenu({ u"A"_s, 3, false, {}, { u"B"_s } }, Builder::Selection { 4, 5 });
    // With a selection that is not empty, "Reassign Selected to" comes first, and its first child
    // is B. Location 4 and length 5 must arrive in the command unchanged.
    EXPECT_EQ(menu.constFirst().children.constFirst().command,
        (Builder::Command { Builder::Command::Kind::splitReassign, u"B"_s, 4, 5 }));
}

TEST_F(MeetingDetailTest, SelectionReachesTheSplitInUtf16UnitsOfTheEntryText)
{
    // "Hi 😀\r\nthere\nyou": the document holds the CRLF as one character.
    const QString text = u"Hi \U0001F600\r\nthere\nyou"_s;
    const TranscriptEntry a = entry(u"Alice"_s, 0, 4, text);
    open({ a, entry(u"Bob"_s, 4, 9, u"Fine"_s) });
    // The row editor belongs to the hovered row, so hovering has to come before asking for it.
    view->hoverRow(0);
    TranscriptRowEditor* editor = view->rowEditor();
    ASSERT_NE(editor, nullptr);

    // From the emoji to the end of "there": document positions 3 to 11.
    editor->textView()->setSelection(3, 8);
    const std::optional<TranscriptMenuBuilder::Selection> selection = editor->selection();
    ASSERT_TRUE(selection.has_value());
    EXPECT_EQ(selection->location, 3);
    // Eight document characters become nine units: two for the emoji, two for the CRLF that the
    // document counts as one, and five for "there". The start stays at 3 because no CRLF comes
    // before it.
    EXPECT_EQ(selection->length, 9);
    EXPECT_EQ(text.mid(selection->location, selection->length), u"\U0001F600\r\nthere"_s);

    view->runCommand(
        a, { TranscriptMenuBuilder::Command::Kind::splitReassign, u"Bob"_s, selection->location, selection->length });
    // The split leaves a space after "Hi" and a line feed before "you"; trimming keeps the
    // comparison independent of them, while the CRLF inside Bob's part is still compared. That
    // part also stays separate from his later "Fine".
    QStringList texts;
    for (const TranscriptEntry& e : view->model().entries())
        texts.append(e.speaker + u": "_s + e.text.trimmed());
    EXPECT_EQ(texts, (QStringList { u"Alice: Hi"_s, u"Bob: \U0001F600\r\nthere"_s, u"Alice: you"_s, u"Bob: Fine"_s }));
}

TEST(TranscriptRowEditor, TextOffsetsCountCrlfAsTwoUnits)
{
    // In the text, b is at 3 and c at 5; in the document they are at 2 and 4, because only the
    // CRLF shrinks and the lone line feed does not.
    const QString text = u"a\r\nb\nc"_s;
    EXPECT_EQ(TranscriptRowEditor::textOffset(text, 0), 0);
    EXPECT_EQ(TranscriptRowEditor::textOffset(text, 1), 1);
    EXPECT_EQ(TranscriptRowEditor::textOffset(text, 2), 3);
    EXPECT_EQ(TranscriptRowEditor::textOffset(text, 4), 5);
    // A position past the end is limited to the text's length, 6.
    EXPECT_EQ(TranscriptRowEditor::textOffset(text, 9), 6);
}
