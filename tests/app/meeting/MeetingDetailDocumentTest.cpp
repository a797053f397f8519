/*
 * Tests transcript editing from the plain edit session up to the stored transcript. In the
 * session, text goes in through userEdited, and save parses it and then hands back entries, shows
 * errors or asks to confirm a deletion. The dialog and the single-segment sheets are then driven
 * by clicks and keys, with callbacks in place of a store. The fixture tests use a store and a
 * meeting view: a busy mark holds a save back, and clearing it lets the save go on. A refined
 * transcript must therefore be stored before the mark is cleared.
 */
#include <ostream>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>
#include <QUndoStack>

#include "common/MeetingDetailFixture.h"
#include "meeting/DocumentHighlighter.h"
#include "meeting/DocumentTextView.h"
#include "meeting/EditSegmentSheet.h"
#include "meeting/EnrollSpeakerSheet.h"
#include "meeting/SheetSaveWait.h"
#include "meeting/SpeakerSwatch.h"
#include "meeting/TranscriptDocumentEditDialog.h"
#include "meeting/TranscriptDocumentEditSession.h"

// A failed comparison of transcripts names each entry.
static void PrintTo(const TranscriptEntry& e, std::ostream* out)
{
    *out << e.id.toString(QUuid::WithoutBraces).left(8).toStdString() << ' ' << e.speaker.toStdString() << " ["
         << e.stream.toStdString() << "] " << e.start << '-' << e.end << " \"" << e.text.toStdString() << '"';
}

namespace
{

using Outcome = TranscriptDocumentEditSession::Outcome;
using TranscriptDocumentEditor::serialize;

// Even indexes speak as Alice and odd ones as Bob, 15 seconds long and starting every 20: index 3
// is Bob from 60 to 75 with "Segment number 3". The id is random on each call, so two entries made
// for the same index are not the same segment.
TranscriptEntry entryAt(int index, const QString& text = {})
{
    return { QUuid::createUuid(), index % 2 ? u"Bob"_s : u"Alice"_s, index * 20.0, index * 20.0 + 15,
        text.isEmpty() ? u"Segment number %1"_s.arg(index) : text, u"Local"_s, true };
}

// The entries come in start order. A test must keep the list it gets, as a second call makes other
// ids.
QList<TranscriptEntry> entries(int count)
{
    QList<TranscriptEntry> out;
    for (int i = 0; i < count; ++i)
        out.append(entryAt(i));
    return out;
}

/// The document with the block of `entry` (marker and body) taken out.
QString without(QString document, const TranscriptEntry& entry)
{
    // The block must match the document to the letter, or nothing is removed. The blank line that
    // parted it from its neighbour stays behind.
    const QString block = TranscriptDocumentEditor::markerLine(entry) + u'\n' + entry.text;
    document.remove(block);
    return document;
}

} // namespace

TEST(TranscriptDocumentEditSession, SavingUneditedHandsBackTheEntriesInStartOrder)
{
    QList<TranscriptEntry> original = entries(3);
    // The starts now run 40, 20, 0, so the session has to sort them; a second swap of the same two
    // gives the expected 0, 20, 40.
    std::swap(original[0], original[2]);
    TranscriptDocumentEditSession session(original);
    EXPECT_EQ(session.save(), Outcome::saved);
    QList<TranscriptEntry> sorted = original;
    std::swap(sorted[0], sorted[2]);
    EXPECT_EQ(session.savedEntries(), std::optional(sorted));
    EXPECT_EQ(TranscriptDocumentEditSession(original).cancel(), Outcome::dismissed);
}

// A change is remembered from the edit itself and not found by comparing texts: the document is
// back to its first wording, and Cancel still asks. Reset is what clears the mark here.
TEST(TranscriptDocumentEditSession, TypingAndDeletingStillCountsAsAChange)
{
    TranscriptDocumentEditSession session(entries(2));
    const QString document = session.documentText();
    session.userEdited(document + u"x"_s);
    session.userEdited(document);
    EXPECT_EQ(session.cancel(), Outcome::confirmDiscard);
    session.reset();
    EXPECT_EQ(session.cancel(), Outcome::dismissed);
}

// Starting over on another transcript makes the document from it and keeps what was typed: Cancel asks while kept
// text would be lost, Reset does not drop it, and a second start over adds the newly typed document below.
TEST(TranscriptDocumentEditSession, StartingOverKeepsEveryTypedDocument)
{
    TranscriptDocumentEditSession session(entries(2));
    const QString first = session.documentText() + u" first try"_s;
    session.userEdited(first);
    // These entries have new ids, so nothing of the first document's markers belongs to them.
    const QList<TranscriptEntry> current = entries(3);
    session.startOver(current);
    EXPECT_EQ(session.documentText(), serialize(current));
    EXPECT_EQ(session.originalEntries(), current);
    EXPECT_EQ(session.keptText(), first);
    // The new document counts as unedited, yet Cancel asks on the next line: kept text is a reason
    // of its own to ask, apart from hasChanges.
    EXPECT_FALSE(session.hasChanges());
    EXPECT_EQ(session.cancel(), Outcome::confirmDiscard);
    session.reset();
    EXPECT_EQ(session.keptText(), first);
    EXPECT_EQ(session.cancel(), Outcome::confirmDiscard);
    // Saving takes the entries from the new document alone; the kept text is only there to be read
    // and adds no segment.
    EXPECT_EQ(session.save(), Outcome::saved);
    EXPECT_EQ(session.savedEntries(), std::optional(current));

    session.startOver(current); // nothing typed since: nothing more to keep
    EXPECT_EQ(session.keptText(), first);
    // Starting over also drops the result of the earlier save, so old entries cannot be taken for
    // those of the new document.
    EXPECT_FALSE(session.savedEntries());
    const QString second = session.documentText() + u" second try"_s;
    session.userEdited(second);
    session.startOver(entries(1));
    // Kept documents are joined oldest first with a blank line between them.
    EXPECT_EQ(session.keptText(), first + u"\n\n"_s + second);
}

// A block whose marker cannot be read is an error and not a deletion. Its entry therefore survives
// applyValidChanges as it was, while the good blocks are applied.
TEST(TranscriptDocumentEditSession, OneBrokenMarkerShowsItsLineAndApplyValidKeepsItsEntry)
{
    const QList<TranscriptEntry> original = entries(3);
    TranscriptDocumentEditSession session(original);
    QString document = session.documentText();
    document.replace(TranscriptDocumentEditor::markerLine(original[0]), u"\u00ABnonsense\u00BB"_s);
    document.replace(original[2].text, u"Edited third"_s);
    session.userEdited(document);
    EXPECT_EQ(session.save(), Outcome::errorsShown);
    EXPECT_TRUE(session.isErrorPanelVisible());
    EXPECT_EQ(session.statusText(), u"1 error"_s);
    ASSERT_EQ(session.parseResult()->errors().size(), 1);
    // Line ranges count from 0, and the first marker is the first line of the document, so lower
    // is 0 and the line shown to the user is 1.
    EXPECT_EQ(session.parseResult()->errors().constFirst().lineRange.lower + 1, 1);
    EXPECT_EQ(session.save(), Outcome::errorsShown); // Re-parse finds the same

    EXPECT_EQ(session.applyValidChanges(), Outcome::saved);
    // Entry 0 keeps its old text because its block was in error, entry 1 was not touched, and
    // entry 2 takes the edit.
    QList<TranscriptEntry> expected = original;
    expected[2].text = u"Edited third"_s;
    EXPECT_EQ(session.savedEntries(), std::optional(expected));

    // An edit after the check removes the result and the panel.
    session.userEdited(document + u" "_s);
    EXPECT_FALSE(session.parseResult().has_value());
    EXPECT_FALSE(session.isErrorPanelVisible());
}

// With both markers broken the parse yields two errors and no match, so there would be nothing
// valid to apply. The status text takes its plural from the count.
TEST(TranscriptDocumentEditSession, AllBlocksInErrorOfferNoApplyValid)
{
    const QList<TranscriptEntry> original = entries(2);
    TranscriptDocumentEditSession session(original);
    QString document = session.documentText();
    for (const TranscriptEntry& e : original)
        document.replace(TranscriptDocumentEditor::markerLine(e), u"\u00ABnonsense\u00BB"_s);
    session.userEdited(document);
    EXPECT_EQ(session.save(), Outcome::errorsShown);
    EXPECT_EQ(session.statusText(), u"2 errors"_s);
    EXPECT_TRUE(session.parseResult()->matches().isEmpty());
}

// Blocks missing from an otherwise good document hold the save back until confirmDeletion. The
// message names at most five of them and counts the rest.
TEST(TranscriptDocumentEditSession, RemovedBlocksAreListedBeforeDeletion)
{
    QList<TranscriptEntry> original = entries(8);
    // These two lengths sit on either side of the cut: 40 characters are shown whole, 41 are shown
    // as the first 40 and "...".
    original[0].text = QString(40, u'a');
    original[1].text = QString(41, u'b');
    TranscriptDocumentEditSession session(original);
    QString document = session.documentText();
    for (int i = 0; i < 6; ++i)
        document = without(document, original[i]);
    session.userEdited(document);
    EXPECT_EQ(session.save(), Outcome::confirmDelete);
    EXPECT_EQ(session.deleteButtonTitle(), u"Delete 6 Segments"_s);
    // Six blocks are gone, so five are listed and "...and 1 more" stands for the sixth. Times are
    // minutes and seconds of the start: index 4 starts at 80 seconds, which gives 1:20.
    EXPECT_EQ(session.deleteMessage(),
        u"The following segments were removed:\n\n0:00 Alice: "_s + QString(40, u'a') + u"\n0:20 Bob: "_s
            + QString(40, u'b')
            + u"...\n0:40 Alice: Segment number 2\n1:00 Bob: Segment number 3\n"
              u"1:20 Alice: Segment number 4\n...and 1 more"_s);
    EXPECT_EQ(session.confirmDeletion(), Outcome::saved);
    // Only entries 6 and 7 still had their blocks in the document.
    EXPECT_EQ(session.savedEntries(), std::optional(original.mid(6)));

    TranscriptDocumentEditSession one(original);
    one.userEdited(without(one.documentText(), original[3]));
    EXPECT_EQ(one.save(), Outcome::confirmDelete);
    EXPECT_EQ(one.deleteButtonTitle(), u"Delete 1 Segment"_s);
}

// Reset has to replace the text even while the user's cursor is in the view, and a save after it
// must hand over the original entries and not the typed text.
TEST(TranscriptDocumentEditDialog, ResetReachesTheFocusedViewAndSaveStoresWhatItShows)
{
    const QList<TranscriptEntry> original = entries(2);
    RecordingPrompter prompter;
    std::optional<QList<TranscriptEntry>> saved;
    TranscriptDocumentEditDialog sheet(
        original,
        [&saved](const QList<TranscriptEntry>& e, const QList<TranscriptEntry>&) {
            saved = e;
            return SheetSave::saved;
        },
        prompter);
    sheet.show();
    // The view can hold the focus only in an active window, so the test stops here if the window
    // does not become active; without focus the reset below would not cover the case.
    QApplication::setActiveWindow(&sheet);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&sheet));
    DocumentTextView* view = sheet.textView();
    view->setFocus();
    view->moveCursor(QTextCursor::End);
    QTest::keyClicks(view, u" typed"_s);
    ASSERT_TRUE(sheet.session().hasChanges());
    ASSERT_TRUE(view->hasFocus());

    sheet.resetButton()->click();
    EXPECT_EQ(view->documentText(), serialize(original));
    EXPECT_FALSE(sheet.session().hasChanges());
    sheet.saveButton()->click();
    EXPECT_EQ(saved, std::optional(original));

    // The document set by the sheet was no edit: Cancel would have closed without asking.
    EXPECT_TRUE(prompter.confirmations.empty());
}

// A broken marker keeps the sheet open with the error panel, and the save callback is not called.
// Cancel then goes through the prompter, and the sheet closes once the discard is confirmed.
TEST(TranscriptDocumentEditDialog, CancelAfterAnEditAsksToDiscardAndTheErrorPanelShowsTheLine)
{
    const QList<TranscriptEntry> original = entries(2);
    RecordingPrompter prompter;
    bool called = false;
    TranscriptDocumentEditDialog sheet(
        original,
        [&called](const QList<TranscriptEntry>&, const QList<TranscriptEntry>&) {
            called = true;
            return SheetSave::saved;
        },
        prompter);
    sheet.show();
    QString document = sheet.textView()->documentText();
    document.replace(TranscriptDocumentEditor::markerLine(original[1]), u"\u00ABnonsense\u00BB"_s);
    sheet.textView()->setPlainText(document); // as the user's paste would
    sheet.saveButton()->click();
    EXPECT_TRUE(sheet.errorPanel()->isVisible());
    EXPECT_EQ(sheet.saveButton()->text(), u"Re-parse"_s);
    EXPECT_EQ(sheet.statusLabel()->text(), u"1 error"_s);
    ASSERT_EQ(sheet.errorList()->count(), 1);
    EXPECT_TRUE(sheet.errorList()->item(0)->text().endsWith(u"Line 4"_s));
    EXPECT_TRUE(sheet.applyValidButton()->isVisible());

    sheet.cancelButton()->click();
    ASSERT_EQ(prompter.confirmations.size(), 1U);
    EXPECT_EQ(prompter.confirmations[0].title, u"Discard Changes?"_s);
    EXPECT_EQ(prompter.confirmations[0].cancelTitle, u"Keep Editing"_s);
    // The prompter records the question, so the test gives the user's answer by running the
    // handler itself.
    prompter.confirmations[0].onConfirm();
    EXPECT_FALSE(sheet.isVisible());
    EXPECT_FALSE(called);
}

TEST(DocumentHighlighter, MarkerLinesAreSmallerAndSecondaryAndErrorLinesRed)
{
    QTextDocument document;
    document.setPlainText(u"\u00ABseg:1a2b3c4d | 0:12 Alice [Local]\u00BB\nHello\n\n  \u00ABbroken\u00BB  \nText"_s);
    DocumentHighlighter highlighter(QColor(10, 20, 30), &document);
    // Error lines count from 0 as the blocks do: 3 is the broken marker and 4 the text below it.
    highlighter.setErrorLines({ 3, 4 });
    // A syntax highlighter puts its formats on the block's layout and not into the document, so
    // they must be read from there. A line without formats gives a default one.
    const auto format = [&document](int line) {
        const QList<QTextLayout::FormatRange> formats = document.findBlockByNumber(line).layout()->formats();
        return formats.isEmpty() ? QTextCharFormat() : formats.constFirst().format;
    };
    EXPECT_EQ(format(0).fontPointSize(), DocumentHighlighter::kMarkerPointSize);
    EXPECT_EQ(format(0).foreground().color(), QColor(10, 20, 30));
    EXPECT_EQ(format(1).fontPointSize(), DocumentHighlighter::kTextPointSize);
    EXPECT_FALSE(format(1).hasProperty(QTextFormat::BackgroundBrush));
    EXPECT_EQ(format(3).fontPointSize(), DocumentHighlighter::kMarkerPointSize);
    QColor red(255, 59, 48);
    red.setAlphaF(0.15F);
    EXPECT_EQ(format(3).background().color(), red);
    EXPECT_EQ(format(4).background().color(), red);
    EXPECT_EQ(format(4).fontPointSize(), DocumentHighlighter::kTextPointSize);
}

// Return saves, Shift+Return adds a line, and blank text is refused by the button and the key
// alike. Text that is not blank reaches the callback with its outer spaces.
TEST(EditSegmentSheet, SavesTheTextAsTypedAndNotWhenBlank)
{
    TranscriptEntry e = entryAt(0, u"Old"_s);
    // The caption drops the fraction and does not round: 75.9 seconds is 1 minute and 15.9
    // seconds, shown as 1:15 and not 1:16.
    e.start = 75.9;
    std::optional<QString> saved;
    EditSegmentSheet sheet(e, [&saved](const QString& text) {
        saved = text;
        return SheetSave::saved;
    });
    EXPECT_EQ(sheet.captionLabel()->text(), u"Alice at 1:15"_s);
    EXPECT_EQ(sheet.editor()->toPlainText(), u"Old"_s);

    sheet.editor()->setPlainText(u"  \n "_s);
    EXPECT_FALSE(sheet.saveButton()->isEnabled());
    QTest::keyClick(sheet.editor(), Qt::Key_Return);
    EXPECT_FALSE(saved.has_value());

    sheet.editor()->setPlainText(u"  new"_s);
    sheet.editor()->moveCursor(QTextCursor::End);
    QTest::keyClick(sheet.editor(), Qt::Key_Return, Qt::ShiftModifier);
    QTest::keyClicks(sheet.editor(), u"line "_s);
    EXPECT_FALSE(saved.has_value());
    QTest::keyClick(sheet.editor(), Qt::Key_Return);
    // The two leading spaces, the line break and the trailing space all arrive. Testing for blank
    // text must not trim what is saved.
    EXPECT_EQ(saved, std::optional(u"  new\nline "_s));

    std::optional<QString> cancelled;
    EditSegmentSheet other(e, [&cancelled](const QString& text) {
        cancelled = text;
        return SheetSave::saved;
    });
    other.show();
    other.cancelButton()->click();
    EXPECT_FALSE(cancelled.has_value());
}

// The segment text is cut to 60 visible characters for the caption, a colour in use cannot be
// picked, and enrolling needs a name that is not blank.
TEST(EnrollSpeakerSheet, ShowsTheSegmentStartAndOffersTheFreeColours)
{
    // The dots are added even when the text is short enough to be shown whole.
    EXPECT_EQ(EnrollSpeakerSheet::fromSegmentText(u"0123456789"_s), u"From segment: \"0123456789...\""_s);
    // A family emoji is one grapheme cluster of several code points.
    const QString family = u"\U0001F468\u200D\U0001F469\u200D\U0001F467"_s;
    QString long70;
    for (int i = 0; i < 70; ++i)
        long70 += family;
    QString first60;
    for (int i = 0; i < 60; ++i)
        first60 += family;
    EXPECT_EQ(EnrollSpeakerSheet::fromSegmentText(long70), u"From segment: \""_s + first60 + u"...\""_s);

    VoiceEmbedding taken;
    taken.userID = u"vic"_s;
    taken.colorIndex = 3;
    std::optional<std::pair<QString, std::optional<qint64>>> enrolled;
    EnrollSpeakerSheet sheet(entryAt(0), { taken },
        [&enrolled](const QString& name, std::optional<qint64> index) { enrolled.emplace(name, index); });
    ASSERT_EQ(sheet.swatches().size(), 14);
    EXPECT_FALSE(sheet.swatches()[3]->isEnabled());
    EXPECT_TRUE(sheet.swatches()[4]->isEnabled());
    EXPECT_FALSE(sheet.enrollButton()->isEnabled());
    sheet.nameField()->setText(u"   "_s);
    EXPECT_FALSE(sheet.enrollButton()->isEnabled());
    // A click on a disabled swatch does nothing, so no colour is chosen yet. Of the two clicks
    // after it the later one wins, and the index goes from 5 to 6.
    sheet.swatches()[3]->click();
    EXPECT_EQ(sheet.colorIndex(), std::nullopt);
    sheet.swatches()[5]->click();
    sheet.swatches()[6]->click();
    EXPECT_EQ(sheet.colorIndex(), std::optional<qint64>(6));
    sheet.nameField()->setText(u" Team Lead "_s);
    QTest::keyClick(sheet.nameField(), Qt::Key_Return);
    ASSERT_TRUE(enrolled.has_value());
    // The name is handed over as typed, spaces included, so trimming it would be up to the
    // receiver.
    EXPECT_EQ(enrolled->first, u" Team Lead "_s);
    EXPECT_EQ(enrolled->second, std::optional<qint64>(6));
}

// The words searched for occur once in each of the three entries, so the fourth search must land
// on the first match again. Finding only moves the selection and does not count as an edit.
TEST(TranscriptDocumentEditDialog, FindSelectsTheNextOccurrenceAndWraps)
{
    const QList<TranscriptEntry> original = entries(3);
    RecordingPrompter prompter;
    TranscriptDocumentEditDialog sheet(
        original, [](const QList<TranscriptEntry>&, const QList<TranscriptEntry>&) { return SheetSave::saved; },
        prompter);
    sheet.show();
    sheet.findField()->setText(u"Segment number"_s);
    ASSERT_TRUE(sheet.findNext());
    const int first = sheet.textView()->textCursor().selectionStart();
    EXPECT_EQ(sheet.textView()->textCursor().selectedText(), u"Segment number"_s);
    ASSERT_TRUE(sheet.findNext());
    EXPECT_GT(sheet.textView()->textCursor().selectionStart(), first);
    ASSERT_TRUE(sheet.findNext());
    ASSERT_TRUE(sheet.findNext()); // past the last: from the top again
    EXPECT_EQ(sheet.textView()->textCursor().selectionStart(), first);
    EXPECT_FALSE(sheet.session().hasChanges());
    sheet.findField()->setText(u"absent"_s);
    EXPECT_FALSE(sheet.findNext());
}

// While the meeting is being refined, Save in a sheet keeps the sheet and its text, locked, with the waiting line;
// once the busy mark goes the text is saved onto the transcript as the refinement left it, and the sheet closes.
TEST_F(MeetingDetailTest, EditSheetSaveWaitsForTheBusyMeetingThenSaves)
{
    const QList<TranscriptEntry> original { entry(u"Alice"_s, 0, 4, u"Hello there"_s),
        entry(u"Bob"_s, 5, 9, u"Second line"_s) };
    open(original);
    store->markBusy(meeting.folderURL);
    // The sheet is deleted when it closes, which sets the QPointer to null; that is how these
    // tests see that a sheet is gone.
    const QPointer<EditSegmentSheet> sheet = view->openEditSheet(original[0]);
    sheet->editor()->setPlainText(u"Hello everyone"_s);
    sheet->saveButton()->click();

    ASSERT_TRUE(sheet);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_TRUE(sheet->saveWait()->isVisible());
    EXPECT_EQ(sheet->saveWait()->label()->text(), u"Waiting for the refinement to finish\u2026"_s);
    EXPECT_EQ(sheet->editor()->toPlainText(), u"Hello everyone"_s);
    EXPECT_TRUE(sheet->editor()->isReadOnly());
    EXPECT_FALSE(sheet->saveButton()->isEnabled());
    EXPECT_TRUE(sheet->cancelButton()->isEnabled());
    EXPECT_TRUE(prompter->errors.isEmpty());
    EXPECT_EQ(store->loadTranscript(meeting)->at(0).text, u"Hello there"_s);

    // The refinement rewrites the other entry; another meeting's mark going changes nothing here.
    QList<TranscriptEntry> refined = original;
    // The copy keeps the ids, so the segment being edited can still be found after the refinement.
    refined[1].text = u"Second line, refined"_s;
    ASSERT_TRUE(store->saveTranscriptEntries(meeting, refined));
    // Any meeting's mark can be cleared while the sheet waits, so the sheet must look at the
    // folder and go on waiting for its own.
    const QUrl other = QUrl::fromLocalFile(QDir(store->rootFolder()).filePath(u"Other"_s));
    store->markBusy(other);
    store->clearBusy(other);
    EXPECT_TRUE(sheet && sheet->saveWait()->isWaiting());
    store->clearBusy(meeting.folderURL);

    ASSERT_TRUE(testsupport::waitUntil([&] { return !sheet; }));
    const QList<TranscriptEntry> written = store->loadTranscript(meeting).value_or(QList<TranscriptEntry> {});
    ASSERT_EQ(written.size(), 2);
    EXPECT_EQ(written[0].text, u"Hello everyone"_s);
    // The typed text is put onto the transcript as stored now. Writing back the list the sheet was
    // opened with would undo the refined second line.
    EXPECT_EQ(written[1].text, u"Second line, refined"_s);
    EXPECT_TRUE(prompter->errors.isEmpty());
}

// The document sheet waits the same way, and Cancel still asks meanwhile. The refinement corrected the other entry,
// so the document no longer holds the transcript: nothing is written, and the sheet keeps the typed text, locked,
// with the notice.
TEST_F(MeetingDetailTest, DocumentSheetSaveWaitsForTheBusyMeetingAndCancelStillAsks)
{
    const QList<TranscriptEntry> original { entry(u"Alice"_s, 0, 4, u"Hello there"_s),
        entry(u"Bob"_s, 5, 9, u"Second line"_s) };
    open(original);
    store->markBusy(meeting.folderURL);
    const QPointer<TranscriptDocumentEditDialog> sheet = view->openDocumentEditor();
    QString document = sheet->textView()->documentText();
    // The user edits the second entry and the refinement below changes the first. Even without an
    // overlap the document save is refused, because the document holds the whole transcript and
    // would bring back the old first line.
    document.replace(u"Second line"_s, u"Second line, edited"_s);
    sheet->textView()->setPlainText(document); // as the user's paste would
    sheet->saveButton()->click();

    ASSERT_TRUE(sheet);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_TRUE(sheet->saveWait()->isWaiting());
    EXPECT_TRUE(sheet->textView()->isReadOnly());
    EXPECT_FALSE(sheet->saveButton()->isEnabled());
    EXPECT_FALSE(sheet->resetButton()->isEnabled());
    EXPECT_EQ(sheet->textView()->documentText(), document);
    EXPECT_TRUE(prompter->errors.isEmpty());

    sheet->cancelButton()->click();
    ASSERT_EQ(prompter->confirmations.size(), 1U);
    EXPECT_EQ(prompter->confirmations[0].title, u"Discard Changes?"_s);
    // "Keep Editing": the sheet goes on waiting.
    EXPECT_TRUE(sheet && sheet->saveWait()->isWaiting());

    QList<TranscriptEntry> refined = original;
    refined[0].text = u"Hello there, refined"_s;
    ASSERT_TRUE(store->saveTranscriptEntries(meeting, refined));
    store->clearBusy(meeting.folderURL);
    // Nothing is expected to happen, so there is no condition to wait for. Pending events are run
    // first so that a late write would show in the checks below.
    testsupport::drainEvents();
    EXPECT_EQ(store->loadTranscript(meeting), std::optional(refined));
    EXPECT_EQ(view->model().entries(), refined);
    // A refused save must leave no undo step either, as undoing it would put the live transcript
    // over the refined one.
    EXPECT_FALSE(view->model().undoStack()->canUndo());
    ASSERT_TRUE(sheet);
    EXPECT_TRUE(sheet->isVisible());
    // The wait is over but its line stays visible, now carrying the notice in place of the waiting
    // text.
    EXPECT_FALSE(sheet->saveWait()->isWaiting());
    EXPECT_TRUE(sheet->saveWait()->isVisible());
    EXPECT_EQ(sheet->saveWait()->label()->text(), SheetSaveWait::transcriptReplacedText());
    EXPECT_EQ(sheet->textView()->documentText(), document);
    EXPECT_TRUE(sheet->textView()->isReadOnly());
    EXPECT_FALSE(sheet->saveButton()->isEnabled());
    EXPECT_TRUE(prompter->errors.isEmpty());
}

// The refinement ended while the sheet was open and before Save: the screen took the refined transcript, and the
// document made from the live one is not written over it.
TEST_F(MeetingDetailTest, DocumentSheetSaveAfterARefinementEndedMeanwhileWritesNothing)
{
    const QList<TranscriptEntry> original { entry(u"Local-Speaker1"_s, 0, 4, u"hello there"_s) };
    open(original);
    store->markBusy(meeting.folderURL);
    const QPointer<TranscriptDocumentEditDialog> sheet = view->openDocumentEditor();
    const QString typed = sheet->textView()->documentText() + u" and more"_s;
    sheet->textView()->setPlainText(typed);

    const QList<TranscriptEntry> refined { entry(u"Speaker-1"_s, 0, 2, u"Hello."_s),
        entry(u"Speaker-2"_s, 2, 4, u"There."_s) };
    ASSERT_TRUE(store->saveTranscriptEntries(meeting, refined));
    store->clearBusy(meeting.folderURL);
    refinement.setState(RefinementProgress::State::complete(2, 1));
    // The case depends on the screen already showing the refined entries while the sheet still
    // holds the document of the old ones.
    ASSERT_EQ(view->model().entries(), refined);
    // The meeting is free again, so this save does not wait. It is refused at once and shows the
    // same notice as a save that had waited.
    sheet->saveButton()->click();

    EXPECT_EQ(store->loadTranscript(meeting), std::optional(refined));
    ASSERT_TRUE(sheet);
    EXPECT_TRUE(sheet->saveWait()->isVisible());
    EXPECT_EQ(sheet->saveWait()->label()->text(), SheetSaveWait::transcriptReplacedText());
    EXPECT_EQ(sheet->textView()->documentText(), typed);
    EXPECT_TRUE(sheet->editRefinedButton()->isVisible());
}

// A refinement that wrote the transcript as it was leaves nothing to lose: the waiting save is written onto it.
TEST_F(MeetingDetailTest, DocumentSheetSaveAfterAnUnchangedRefinementIsWritten)
{
    const QList<TranscriptEntry> original { entry(u"Alice"_s, 0, 4, u"Hello there"_s),
        entry(u"Bob"_s, 5, 9, u"Second line"_s) };
    open(original);
    store->markBusy(meeting.folderURL);
    const QPointer<TranscriptDocumentEditDialog> sheet = view->openDocumentEditor();
    QString document = sheet->textView()->documentText();
    document.replace(u"Second line"_s, u"Second line, edited"_s);
    sheet->textView()->setPlainText(document);
    sheet->saveButton()->click();
    ASSERT_TRUE(sheet && sheet->saveWait()->isWaiting());

    // The mark is cleared after a write, as in the other tests, but the entries are equal to those
    // the document was made from. What counts is the content and not that a write took place.
    ASSERT_TRUE(store->saveTranscriptEntries(meeting, original));
    store->clearBusy(meeting.folderURL);
    ASSERT_TRUE(testsupport::waitUntil([&] { return !sheet; }));
    QList<TranscriptEntry> edited = original;
    edited[1].text = u"Second line, edited"_s;
    EXPECT_EQ(store->loadTranscript(meeting), std::optional(edited));
    // Undo writes to the store too, so the stored transcript is back to the entries from before
    // the save.
    view->model().undoStack()->undo();
    EXPECT_EQ(store->loadTranscript(meeting), std::optional(original));
    EXPECT_TRUE(prompter->errors.isEmpty());
}

// The refinement gave the transcript new segments (other ids and speakers, one the live pass missed) while the save
// waited: every refined entry stays as written and the typed document is kept. "Edit Refined Transcript" starts the
// sheet over on the refined transcript with the typed text beside it; that save lands on the refined transcript, and
// undo goes back to it.
TEST_F(MeetingDetailTest, DocumentSheetKeepsItsTextWhenTheRefinementReplacedTheTranscript)
{
    const QList<TranscriptEntry> original { entry(u"Local-Speaker1"_s, 0, 4, u"hello there"_s),
        entry(u"Remote-Speaker1"_s, 5, 9, u"second line"_s) };
    open(original);
    store->markBusy(meeting.folderURL);
    const QPointer<TranscriptDocumentEditDialog> sheet = view->openDocumentEditor();
    QString typed = sheet->textView()->documentText();
    typed.replace(u"second line"_s, u"second line, my fix"_s);
    sheet->textView()->setPlainText(typed);
    sheet->saveButton()->click();
    ASSERT_TRUE(sheet && sheet->saveWait()->isWaiting());
    // The button appears only after the save was refused; while the save still waits there is no
    // refined transcript to start over on.
    EXPECT_FALSE(sheet->editRefinedButton()->isVisible());

    const QList<TranscriptEntry> refined { entry(u"Speaker-1"_s, 0, 4, u"Hello there."_s),
        entry(u"Speaker-2"_s, 5, 9, u"Second line."_s),
        entry(u"Speaker-1"_s, 10, 14, u"A third line the live pass missed."_s) };
    ASSERT_TRUE(store->saveTranscriptEntries(meeting, refined));
    store->clearBusy(meeting.folderURL);
    testsupport::drainEvents();
    EXPECT_EQ(store->loadTranscript(meeting), std::optional(refined));
    EXPECT_EQ(view->model().entries(), refined);
    EXPECT_FALSE(view->model().undoStack()->canUndo());
    ASSERT_TRUE(sheet);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_TRUE(sheet->saveWait()->isVisible());
    EXPECT_EQ(sheet->saveWait()->label()->text(), SheetSaveWait::transcriptReplacedText());
    EXPECT_EQ(sheet->textView()->documentText(), typed);
    EXPECT_TRUE(sheet->textView()->isReadOnly());
    EXPECT_FALSE(sheet->saveButton()->isEnabled());
    EXPECT_FALSE(sheet->keptPanel()->isVisible());
    ASSERT_TRUE(sheet->editRefinedButton()->isVisible());

    sheet->editRefinedButton()->click();
    // From here the document is compared with the refined entries, which is why the next save is
    // accepted where the first was refused.
    EXPECT_EQ(sheet->textView()->documentText(), serialize(refined));
    EXPECT_FALSE(sheet->textView()->isReadOnly());
    EXPECT_TRUE(sheet->saveButton()->isEnabled());
    EXPECT_FALSE(sheet->saveWait()->isVisible());
    EXPECT_FALSE(sheet->editRefinedButton()->isVisible());
    EXPECT_TRUE(sheet->keptPanel()->isVisible());
    EXPECT_EQ(sheet->keptView()->documentText(), typed);
    EXPECT_TRUE(sheet->keptView()->isReadOnly());

    QString again = sheet->textView()->documentText();
    // The refined wording has a capital letter and a full stop, so the fix is made anew on that
    // text. The kept document is not merged in.
    again.replace(u"Second line."_s, u"Second line, my fix"_s);
    sheet->textView()->setPlainText(again);
    sheet->saveButton()->click();
    ASSERT_TRUE(testsupport::waitUntil([&] { return !sheet; }));
    QList<TranscriptEntry> edited = refined;
    edited[1].text = u"Second line, my fix"_s;
    EXPECT_EQ(store->loadTranscript(meeting), std::optional(edited));
    // One undo takes back the whole document save and ends at the refined transcript, not at the
    // live one.
    view->model().undoStack()->undo();
    EXPECT_EQ(store->loadTranscript(meeting), std::optional(refined));
    EXPECT_TRUE(prompter->errors.isEmpty());
}

// A segment the refinement replaced cannot take the text: the sheet stays with it to copy, and nothing is written.
// Cancel while waiting closes the sheet, and nothing is written once the meeting is free.
TEST_F(MeetingDetailTest, EditSheetKeepsTheTextWhenItsSegmentWasReplacedAndCancelDropsTheWait)
{
    const QList<TranscriptEntry> original { entry(u"Alice"_s, 0, 4, u"Hello there"_s) };
    open(original);
    store->markBusy(meeting.folderURL);
    const QPointer<EditSegmentSheet> cancelled = view->openEditSheet(original[0]);
    cancelled->editor()->setPlainText(u"Never saved"_s);
    cancelled->saveButton()->click();
    ASSERT_TRUE(cancelled && cancelled->saveWait()->isWaiting());
    cancelled->cancelButton()->click();
    // The first sheet must be gone before the second opens on the same segment, so that the checks
    // at the end speak of one sheet alone.
    ASSERT_TRUE(testsupport::waitUntil([&] { return !cancelled; }));

    const QPointer<EditSegmentSheet> sheet = view->openEditSheet(original[0]);
    sheet->editor()->setPlainText(u"Hello everyone"_s);
    sheet->saveButton()->click();
    // The segment is built anew and not copied from the original, so the one the sheet was opened
    // for is no longer in the transcript, though the times are the same.
    const QList<TranscriptEntry> refined { entry(u"Speaker-1"_s, 0, 4, u"Hello, there"_s) };
    ASSERT_TRUE(store->saveTranscriptEntries(meeting, refined));
    store->clearBusy(meeting.folderURL);

    testsupport::drainEvents();
    ASSERT_TRUE(sheet);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_FALSE(sheet->saveWait()->isWaiting());
    EXPECT_TRUE(sheet->saveWait()->isVisible());
    // The notice differs from the document sheet's: here a single segment is missing, there the
    // whole transcript was replaced.
    EXPECT_EQ(sheet->saveWait()->label()->text(), SheetSaveWait::entryGoneText());
    EXPECT_EQ(sheet->editor()->toPlainText(), u"Hello everyone"_s);
    EXPECT_FALSE(sheet->saveButton()->isEnabled());
    // This covers both sheets: neither the cancelled text nor the text of the refused save reached
    // the store.
    EXPECT_EQ(store->loadTranscript(meeting), std::optional(refined));
    EXPECT_EQ(view->model().entries(), refined);
}
