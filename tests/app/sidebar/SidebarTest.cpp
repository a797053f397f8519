/*
 * Tests the sidebar through its menus, prompts and models, without a real pointer, and compares
 * the results with the notes folder on disk. A typical test triggers an action by its text, finds
 * the dialog it opens by object name, answers it, and then reads onDisk() or the lists in which
 * the fixture records opened notes and renames. Dialogs run without blocking, so the test carries
 * on while they are open and drains events where one must be gone before the next step. Tables of
 * cases cover names, folder choices and transcript formats.
 */
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QInputDialog>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPointer>
#include <QStandardPaths>

#include "base/Clock.h"
#include "common/SidebarFixture.h"
#include "notes/BlockNoteFile.h"
#include "sidebar/FileTreeModel.h"
#include "sidebar/FileTreeOutlineView.h"
#include "sidebar/FolderPickerSheet.h"
#include "sidebar/MeetingsListView.h"
#include "state/AppState.h"

namespace
{

// Searches depth first and returns the first action whose whole text matches, or null. An action
// that carries a submenu is compared itself before its submenu is entered, so a submenu's title
// can be found too. Callers use the result unchecked, so a changed menu text has to be changed
// here in the tests as well.
QAction* actionNamed(QMenu& menu, const QString& text)
{
    for (QAction* action : menu.actions()) {
        if (action->text() == text)
            return action;
        if (action->menu()) {
            if (QAction* inner = actionNamed(*action->menu(), text))
                return inner;
        }
    }
    return nullptr;
}

// Lists the top level only: a submenu appears as its title and a separator as "-", so the grouping
// is compared along with the order.
QStringList labels(const QMenu& menu)
{
    QStringList texts;
    for (const QAction* action : menu.actions())
        texts << (action->isSeparator() ? u"-"_s : action->text());
    return texts;
}

} // namespace

// ---- The New Folder prompt

struct NewFolderCase
{
    const char* name;
    bool fromTree; // the tree's "New Subfolder..." on Work, else the Notes menu
    QString typed;
    QString message;
    // The whole notes folder after the prompt was answered, including the folder Work, which
    // exists in each case.
    QStringList disk;
};

class SidebarNewFolder : public SidebarTest, public testing::WithParamInterface<NewFolderCase>
{ };

TEST_P(SidebarNewFolder, CreatesWhereAskedAndNothingForBlankOrTakenNames)
{
    // Work serves both as the parent for a subfolder and as the name already taken.
    ASSERT_TRUE(m_documents->createFolder(u"Work"_s));
    const NewFolderCase& c = GetParam();
    if (c.fromTree) {
        // The caller owns the menu. It is deleted at the end of this block, before the prompt is
        // looked for, so the prompt has to live on without it.
        std::unique_ptr<QMenu> menu(
            m_sidebar->fileTree().contextMenuFor(m_sidebar->fileTree().fileModel().indexForPath(notePath(u"Work"_s))));
        actionNamed(*menu, u"New Subfolder..."_s)->trigger();
    } else {
        actionNamed(m_sidebar->notesMenu(), u"New Folder..."_s)->trigger();
    }
    auto* prompt = shown<QInputDialog>(u"newFolderPrompt"_s);
    ASSERT_NE(prompt, nullptr);
    EXPECT_EQ(prompt->windowTitle(), u"New Folder"_s);
    EXPECT_EQ(prompt->labelText(), c.message);
    EXPECT_EQ(prompt->findChild<QLineEdit*>()->placeholderText(), u"Folder name"_s);
    answer(prompt, c.typed, u"Create"_s);
    EXPECT_EQ(onDisk(), c.disk);
    EXPECT_EQ(shownNow<QMessageBox>(u"failure"_s), nullptr) << "nothing is said";
}

// Names are trimmed before they are judged: "  \t " becomes empty and " Work " meets the existing
// Work. Both leave the disk as it was and show no failure.
INSTANTIATE_TEST_SUITE_P(Table, SidebarNewFolder,
    testing::Values(NewFolderCase { "MenuCreatesInTheRoot", false, u"Plans"_s, u"Enter a name for the new folder."_s,
                        { u"Plans"_s, u"Work"_s } },
        NewFolderCase { "TreeCreatesInside", true, u"Sub"_s, u"Create a new folder inside \"Work\"."_s,
            { u"Work"_s, u"Work/Sub"_s } },
        NewFolderCase { "SpacesOnly", false, u"  \t "_s, u"Enter a name for the new folder."_s, { u"Work"_s } },
        NewFolderCase { "TakenName", false, u" Work "_s, u"Enter a name for the new folder."_s, { u"Work"_s } }),
    [](const auto& info) { return std::string(info.param.name); });

// ---- The Rename prompt

struct RenameCase
{
    const char* name;
    QString typed;
    QStringList disk;
    // True when a message box must appear. A blank name or the note's own name changes nothing
    // either, but without a message.
    bool refused;
};

class SidebarRename : public SidebarTest, public testing::WithParamInterface<RenameCase>
{ };

TEST_P(SidebarRename, RenamesKeepingTheExtensionAndShowsTheStoresRefusal)
{
    writeNote(u"Note.blocknote"_s);
    const RenameCase& c = GetParam();
    std::unique_ptr<QMenu> menu(m_sidebar->fileTree().contextMenuFor(
        m_sidebar->fileTree().fileModel().indexForPath(notePath(u"Note.blocknote"_s))));
    actionNamed(*menu, u"Rename..."_s)->trigger();
    auto* prompt = shown<QInputDialog>(u"renamePrompt"_s);
    ASSERT_NE(prompt, nullptr);
    EXPECT_EQ(prompt->windowTitle(), u"Rename"_s);
    // The prompt offers the name without its extension, and the extension is put back on renaming:
    // " Plan\t" becomes Plan.blocknote.
    EXPECT_EQ(prompt->textValue(), u"Note"_s);
    EXPECT_EQ(prompt->findChild<QLineEdit*>()->placeholderText(), u"New name"_s);
    answer(prompt, c.typed, u"Rename"_s);
    EXPECT_EQ(onDisk(), c.disk);
    auto* failure = shownNow<QMessageBox>(u"failure"_s);
    // A refusal must show the text that nameProblem() gives for the trimmed name. The result is
    // dereferenced, so a row marked as refused needs a name for which there is a problem.
    EXPECT_EQ(failure != nullptr, c.refused);
    if (failure)
        EXPECT_EQ(failure->text(), *DocumentManager::nameProblem(SidebarView::trimmedName(c.typed)));
}

INSTANTIATE_TEST_SUITE_P(Table, SidebarRename,
    testing::Values(RenameCase { "ToPlan", u" Plan\t"_s, { u"Plan.blocknote"_s }, false },
        RenameCase { "ToItsOwnName", u"Note"_s, { u"Note.blocknote"_s }, false },
        RenameCase { "Empty", u"   "_s, { u"Note.blocknote"_s }, false },
        RenameCase { "Slash", u"a/b"_s, { u"Note.blocknote"_s }, true },
        RenameCase { "DotDot", u".."_s, { u"Note.blocknote"_s }, true }),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Notes menu

TEST_F(SidebarTest, NewDocumentTwiceCreatesNumberedNotesAndOpensEach)
{
    // The second round finds Untitled.blocknote taken and so gets the number 1.
    for (int i = 0; i < 2; ++i) {
        actionNamed(m_sidebar->notesMenu(), u"New Document..."_s)->trigger();
        auto* picker = shown<FolderPickerSheet>(u"folderPicker"_s);
        ASSERT_NE(picker, nullptr);
        click(picker, u"Create"_s);
    }
    // The two lists differ in order. On disk the names are sorted, and the space in "Untitled 1"
    // comes before the dot in "Untitled."; the opened notes are in order of creation.
    EXPECT_EQ(onDisk(), (QStringList { u"Untitled 1.blocknote"_s, u"Untitled.blocknote"_s }));
    EXPECT_EQ(m_opened, (QStringList { u"Untitled.blocknote"_s, u"Untitled 1.blocknote"_s }));
}

TEST_F(SidebarTest, ChooseFolderCancelledChangesNothingAcceptedReRoots)
{
    const QString before = notes();
    QTemporaryDir other;
    QDir(other.path()).mkdir(u"Elsewhere"_s);
    actionNamed(m_sidebar->notesMenu(), u"Choose Folder..."_s)->trigger();
    auto* chooser = shown<QFileDialog>(u"chooseNotesFolder"_s);
    ASSERT_NE(chooser, nullptr);
    EXPECT_EQ(chooser->windowTitle(), u"Choose a folder for your Orvane documents"_s);
    chooser->reject();
    // Lets the rejected chooser finish closing, since the second one is looked up by the same
    // object name.
    testsupport::drainEvents();
    EXPECT_EQ(notes(), before);

    actionNamed(m_sidebar->notesMenu(), u"Choose Folder..."_s)->trigger();
    chooser = shown<QFileDialog>(u"chooseNotesFolder"_s);
    ASSERT_NE(chooser, nullptr);
    chooser->setDirectory(other.path());
    click(chooser, u"Choose"_s);
    // Canonical paths are compared because a temporary folder may be reached through a symbolic
    // link, giving two spellings of one place.
    EXPECT_EQ(QDir(notes()).canonicalPath(), QDir(other.path()).canonicalPath());
    // The new root holds only Elsewhere, so a single row shows that the tree was read again from
    // there.
    ASSERT_EQ(m_sidebar->fileTree().fileModel().rowCount(), 1);
    EXPECT_EQ(m_sidebar->fileTree().fileModel().index(0, 0).data().toString(), u"Elsewhere"_s);
}

// ---- The folder picker

struct PickerCase
{
    const char* name;
    // Counted in the list as shown, where row 0 is the root and row 3 is Work/Plans.
    int clickedRow; // -1: none
    Qt::Key key;
    QStringList disk; // the notes after the sheet closed
};

class SidebarFolderPicker : public SidebarTest, public testing::WithParamInterface<PickerCase>
{ };

TEST_P(SidebarFolderPicker, ListsFoldersDepthFirstAndCreatesWhereChosen)
{
    makeFolders(u"Work/Plans"_s);
    makeFolders(u"Archive"_s);
    makeFolders(u".hidden"_s);
    actionNamed(m_sidebar->notesMenu(), u"New Document..."_s)->trigger();
    auto* picker = shown<FolderPickerSheet>(u"folderPicker"_s);
    ASSERT_NE(picker, nullptr);
    QStringList names;
    for (int row = 0; row < picker->list().count(); ++row)
        names << picker->list().item(row)->text();
    // A folder comes before its own subfolders, siblings are sorted, and the folder whose name
    // begins with a dot is left out.
    EXPECT_EQ(names, (QStringList { u"Notes (root)"_s, u"Archive"_s, u"Work"_s, u"Work/Plans"_s }));
    // The root is selected from the start, which is why Return without a click creates the note
    // there.
    EXPECT_EQ(picker->list().currentRow(), 0);
    const PickerCase& c = GetParam();
    if (c.clickedRow >= 0) {
        QListWidgetItem* item = picker->list().item(c.clickedRow);
        QTest::mouseClick(picker->list().viewport(), Qt::LeftButton, {}, picker->list().visualItemRect(item).center());
    }
    const QPointer<FolderPickerSheet> guarded(picker); // deleted once closed
    // keyClick sends the key straight to the widget it is given, so the list is chosen when it has
    // the focus, as a real key press would go there first.
    QTest::keyClick(picker->list().hasFocus() ? static_cast<QWidget*>(&picker->list()) : picker, c.key);
    testsupport::drainEvents();
    // The sheet may be deleted or merely hidden by now. The guarded pointer turns null on
    // deletion, so either state can be checked without touching a deleted object.
    EXPECT_TRUE(!guarded || !guarded->isVisible()) << "closed";
    QStringList notesOnly;
    // The folders are the same in each case, so only the notes are compared.
    for (const QString& entry : onDisk()) {
        if (entry.endsWith(u".blocknote"_s))
            notesOnly << entry;
    }
    EXPECT_EQ(notesOnly, c.disk);
}

// The Escape case clicks Work/Plans first, to show that choosing a folder creates nothing until it
// is confirmed.
INSTANTIATE_TEST_SUITE_P(Table, SidebarFolderPicker,
    testing::Values(PickerCase { "ReturnAtOnceGivesTheRoot", -1, Qt::Key_Return, { u"Untitled.blocknote"_s } },
        PickerCase { "ClickedSubfolderThenReturn", 3, Qt::Key_Return, { u"Work/Plans/Untitled.blocknote"_s } },
        PickerCase { "EscapeCancels", 3, Qt::Key_Escape, {} }),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Meetings

struct TranscriptCase
{
    const char* name;
    QList<TranscriptEntry> entries;
    QString text;
};

// Sets the three fields that the transcript text is tested with; anything else keeps its default.
TranscriptEntry entry(const QString& speaker, double start, const QString& text)
{
    TranscriptEntry made;
    made.speaker = speaker;
    made.start = start;
    made.text = text;
    return made;
}

class TranscriptText : public testing::TestWithParam<TranscriptCase>
{ };

TEST_P(TranscriptText, CollapsesRunsAndFormatsTimes)
{
    EXPECT_EQ(MeetingsListView::transcriptText(GetParam().entries), GetParam().text);
}

// A run is merged under its first time, and a speaker who returns after another starts a new
// paragraph. Times are cut to whole seconds: 125.9 gives 125, which is 2:05, and 3725 is 62
// minutes and 5 seconds, with no hours. The huge time is held at 2147483647 seconds, that is
// 35791394 minutes and 7 seconds, and a negative one at 0. In the trimming case " first " keeps
// its spaces, while "second" is trimmed and joined with one more space.
INSTANTIATE_TEST_SUITE_P(Table, TranscriptText,
    testing::Values(TranscriptCase { "RunsOfOneSpeaker",
                        { entry(u"A"_s, 0, u"one"_s), entry(u"A"_s, 4, u"two"_s), entry(u"B"_s, 9, u"three"_s),
                            entry(u"A"_s, 15, u"four"_s) },
                        u"[0:00] A: one two\n\n[0:09] B: three\n\n[0:15] A: four"_s },
        TranscriptCase { "UnresolvedSpeakersStandAlone",
            { entry(u"Speaker-?"_s, 1, u"a"_s), entry(u"Speaker-?"_s, 2, u"b"_s) },
            u"[0:01] Speaker-?: a\n\n[0:02] Speaker-?: b"_s },
        TranscriptCase { "TruncatedSeconds", { entry(u"A"_s, 125.9, u"x"_s) }, u"[2:05] A: x"_s },
        TranscriptCase { "MinutesDoNotRollOver", { entry(u"A"_s, 3725, u"x"_s) }, u"[62:05] A: x"_s },
        TranscriptCase { "HugeAndNegativeTimesClamped", { entry(u"A"_s, 1e30, u"x"_s), entry(u"B"_s, -5, u"y"_s) },
            u"[35791394:07] A: x\n\n[0:00] B: y"_s },
        TranscriptCase { "OnlyAppendedTextsAreTrimmed",
            { entry(u"A"_s, 0, u" first "_s), entry(u"A"_s, 1, u" \tsecond\t "_s) }, u"[0:00] A:  first  second"_s },
        TranscriptCase { "Nothing", {}, QString() }),
    [](const auto& info) { return std::string(info.param.name); });

// The label and the list take turns: saving the first meeting hides one and shows the other, with
// no wait in the test itself.
TEST_F(SidebarTest, TheListAppearsWhenTheFirstMeetingIsSaved)
{
    EXPECT_TRUE(m_sidebar->noMeetingsLabel().isVisible());
    EXPECT_EQ(m_sidebar->noMeetingsLabel().text(), u"No meetings yet"_s);
    EXPECT_FALSE(m_sidebar->meetingsList().isVisible());
    saveMeeting(u"Standup"_s);
    EXPECT_FALSE(m_sidebar->noMeetingsLabel().isVisible());
    ASSERT_TRUE(m_sidebar->meetingsList().isVisible());
    EXPECT_EQ(m_sidebar->meetingsList().count(), 1);
}

TEST_F(SidebarTest, CopyTranscriptLeavesTheClipboardAloneWithoutOne)
{
    const SavedMeeting meeting = saveMeeting(u"Standup"_s);
    QApplication::clipboard()->setText(u"kept"_s);
    // Removed so that the path is certainly missing; the same path is filled with an empty array
    // further down. Both cases have no transcript to copy and must leave the clipboard as it was.
    QFile::remove(meeting.transcriptURL().toLocalFile());
    m_sidebar->meetingsList().copyTranscript(meeting);
    EXPECT_EQ(QApplication::clipboard()->text(), u"kept"_s);

    QFile empty(meeting.transcriptURL().toLocalFile());
    ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
    empty.write("[]");
    empty.close();
    m_sidebar->meetingsList().copyTranscript(meeting);
    EXPECT_EQ(QApplication::clipboard()->text(), u"kept"_s);
}

TEST_F(SidebarTest, AnEmptyMeetingRenameCallsNothing)
{
    const SavedMeeting meeting = saveMeeting(u"Standup"_s);
    m_sidebar->meetingsList().beginRename(meeting);
    auto* prompt = shown<QInputDialog>(u"renameMeeting"_s);
    ASSERT_NE(prompt, nullptr);
    EXPECT_EQ(prompt->windowTitle(), u"Rename Meeting"_s);
    EXPECT_EQ(prompt->labelText(), u"Enter a new name for this meeting."_s);
    EXPECT_EQ(prompt->findChild<QLineEdit*>()->placeholderText(), u"Meeting name"_s);
    answer(prompt, u" \t "_s, u"Rename"_s);
    // The typed blanks trim to nothing, so the rename must not be passed on to the handler that
    // fills this list.
    EXPECT_TRUE(m_renamed.isEmpty());
}

TEST_F(SidebarTest, ABusyMeetingsRefusedDeleteShowsTheStoresMessage)
{
    const SavedMeeting meeting = saveMeeting(u"Standup"_s);
    // Marked before the deletion is asked for. The question still appears, and the refusal comes
    // only after Delete is clicked.
    m_meetings->markBusy(meeting.folderURL);
    m_sidebar->meetingsList().beginDelete(meeting);
    auto* confirm = shown<QMessageBox>(u"deleteMeeting"_s);
    ASSERT_NE(confirm, nullptr);
    EXPECT_EQ(confirm->text(),
        u"Are you sure you want to delete \"Standup\"? This action is permanent and cannot be undone. The meeting "
        u"recording and transcript will be deleted forever."_s);
    click(confirm, u"Delete"_s);
    auto* refusal = shown<QMessageBox>(u"refusal"_s);
    ASSERT_NE(refusal, nullptr);
    // The expected text comes from asking the store once more. The meeting is still busy, so this
    // call is refused as well, and the folder check below covers both attempts.
    EXPECT_EQ(refusal->text(), m_meetings->deleteMeeting(meeting).error().message);
    EXPECT_TRUE(QFileInfo::exists(meeting.folderPath()));
}

// ---- The tree's drops

TEST_F(SidebarTest, DropsMoveIntoFoldersOnlyNumberingTakenNames)
{
    makeFolders(u"Work/Sub"_s);
    writeNote(u"Work/Ideas.blocknote"_s);
    writeNote(u"A/Ideas.blocknote"_s);
    writeNote(u"B/Ideas.blocknote"_s);
    writeNote(u"Loose.blocknote"_s);
    FileTreeModel& model = m_sidebar->fileTree().fileModel();
    // Asks canDropMimeData first and drops only if it agrees, in the order a view uses. An empty
    // target means the root level. Row -1 is a drop on the item itself, and a row from 0 up is a
    // drop between the children of the target.
    auto drop = [&](const QString& item, const QString& onto, int row = -1) {
        QMimeData data;
        data.setUrls({ QUrl::fromLocalFile(notePath(item)) });
        const QModelIndex target = onto.isEmpty() ? QModelIndex() : model.indexForPath(notePath(onto));
        if (!model.canDropMimeData(&data, Qt::MoveAction, row, 0, target))
            return false;
        return model.dropMimeData(&data, Qt::MoveAction, row, 0, target);
    };
    EXPECT_FALSE(drop(u"Loose.blocknote"_s, u"Work/Ideas.blocknote"_s)) << "a note row refuses";
    EXPECT_FALSE(drop(u"Loose.blocknote"_s, QString())) << "the root level refuses";
    // Work already holds Ideas.blocknote, so the one from A becomes Ideas 1 and the one from B,
    // dropped next, becomes Ideas 2.
    EXPECT_TRUE(drop(u"A/Ideas.blocknote"_s, u"Work"_s));
    EXPECT_TRUE(drop(u"B/Ideas.blocknote"_s, u"Work"_s, 0)) << "between the rows of Work lands in Work";
    // A folder cannot go into its own subfolder. The drop reports true all the same, and the
    // listing below shows Work and Work/Sub where they were.
    EXPECT_TRUE(drop(u"Work"_s, u"Work/Sub"_s)) << "accepted, but nothing moves";
    EXPECT_TRUE(drop(u"Loose.blocknote"_s, u"A"_s));
    EXPECT_EQ(onDisk(),
        (QStringList { u"A"_s, u"A/Loose.blocknote"_s, u"B"_s, u"Work"_s, u"Work/Ideas 1.blocknote"_s,
            u"Work/Ideas 2.blocknote"_s, u"Work/Ideas.blocknote"_s, u"Work/Sub"_s }));
}

// ---- Expansion

TEST_F(SidebarTest, ExpansionIsRestoredFromTheTopNeverInsideACollapsedParent)
{
    makeFolders(u"Work/Sub"_s);
    FileTreeOutlineView& tree = m_sidebar->fileTree();
    // Looked up from the path at each use, because a plain QModelIndex must not be kept across
    // changes to the model.
    auto index = [&](const QString& relative) { return tree.fileModel().indexForPath(notePath(relative)); };
    tree.expand(index(u"Work"_s));
    tree.expand(index(u"Work/Sub"_s));
    // Adding a note changes the tree, and both open folders must come through that expanded.
    m_sidebar->createDocument();
    EXPECT_TRUE(tree.isExpanded(index(u"Work"_s)));
    EXPECT_TRUE(tree.isExpanded(index(u"Work/Sub"_s)));

    tree.collapse(index(u"Work"_s));
    m_documents->refresh();
    EXPECT_FALSE(tree.isExpanded(index(u"Work"_s)));
    // Sub must not be opened while its parent is collapsed, though its own state is still
    // remembered, as the next steps show.
    EXPECT_FALSE(tree.isExpanded(index(u"Work/Sub"_s)));

    tree.expand(index(u"Work"_s));
    m_documents->refresh();
    EXPECT_TRUE(tree.isExpanded(index(u"Work"_s)));
    // The test did not expand Sub again; it comes back from the state remembered before Work was
    // collapsed.
    EXPECT_TRUE(tree.isExpanded(index(u"Work/Sub"_s)));

    ASSERT_TRUE(m_documents->renameItem(notePath(u"Work"_s), u"Job"_s));
    EXPECT_FALSE(tree.isExpanded(index(u"Job"_s))) << "a renamed folder comes back collapsed";
}

// ---- The tree's context menu

TEST_F(SidebarTest, TheMenuFitsTheRowKindAndExportsInTheChosenFormat)
{
    ASSERT_TRUE(m_documents->createFolder(u"Work"_s));
    writeNote(u"Note.blocknote"_s);
    FileTreeOutlineView& tree = m_sidebar->fileTree();
    // An invalid index, as for a click below the rows, gives a menu without entries rather than a
    // null pointer.
    std::unique_ptr<QMenu> empty(tree.contextMenuFor({}));
    EXPECT_TRUE(empty->isEmpty());

    std::unique_ptr<QMenu> folder(tree.contextMenuFor(tree.fileModel().indexForPath(notePath(u"Work"_s))));
    EXPECT_EQ(labels(*folder),
        (QStringList { u"New Document Here"_s, u"New Subfolder..."_s, u"-"_s, u"Rename..."_s, u"Show in File Manager"_s,
            u"-"_s, u"Delete"_s }));
    const QModelIndex note = tree.fileModel().indexForPath(notePath(u"Note.blocknote"_s));
    std::unique_ptr<QMenu> noteMenu(tree.contextMenuFor(note));
    // Building the menu also selects the row it is for.
    EXPECT_EQ(tree.selectionModel()->selectedRows(), QModelIndexList { note });
    EXPECT_EQ(labels(*noteMenu),
        (QStringList { u"Open"_s, u"-"_s, u"Export As..."_s, u"Copy As"_s, u"-"_s, u"Rename..."_s,
            u"Show in File Manager"_s, u"-"_s, u"Delete"_s }));
    // The submenus are taken by position, 3 for "Copy As" and 2 for "Export As...", as the list of
    // labels just checked has them. Searching inside each one keeps a format name that occurs in
    // both from being found in the wrong place.
    actionNamed(*noteMenu->actions()[3]->menu(), u"HTML Full"_s)->trigger();
    actionNamed(*noteMenu->actions()[2]->menu(), u"HTML (.html)"_s)->trigger();
    // The calls are recorded in the order they were triggered, each ending with the number of the
    // chosen format.
    EXPECT_EQ(m_exports.calls,
        (QStringList { u"copy Note.blocknote %1"_s.arg(int(ExportFormat::fullHTML)),
            u"export Note.blocknote %1"_s.arg(int(ExportFormat::html)) }));

    actionNamed(*noteMenu, u"Open"_s)->trigger();
    EXPECT_EQ(m_opened, QStringList { u"Note.blocknote"_s });
}

TEST_F(SidebarTest, DeleteSaysTheTrashAndPutsTheNoteThereCancelKeepsIt)
{
    writeNote(u"Note.blocknote"_s);
    FileTreeOutlineView& tree = m_sidebar->fileTree();
    // The home trash of Linux desktops keeps deleted files in this folder under the user's data
    // location.
    const QString trash = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + u"/Trash/files"_s;
    // Cancel goes first. The Delete round looks the same note up again, so it also depends on
    // Cancel having kept it.
    for (const QString& button : { u"Cancel"_s, u"Delete"_s }) {
        tree.confirmDelete(tree.fileModel().indexForPath(notePath(u"Note.blocknote"_s)));
        auto* confirm = shown<QMessageBox>(u"deleteItem"_s);
        ASSERT_NE(confirm, nullptr);
        EXPECT_EQ(confirm->text(), u"Delete Note?"_s);
        EXPECT_EQ(
            confirm->informativeText(), u"Are you sure you want to delete \"Note\"? It will be moved to the Trash."_s);
        click(confirm, button);
        // The first box must be gone before the next round looks for one with the same object
        // name.
        testsupport::drainEvents();
    }
    EXPECT_TRUE(onDisk().isEmpty());
    EXPECT_TRUE(QFileInfo::exists(trash + u"/Note.blocknote"_s));
}

TEST_F(SidebarTest, OutsideDropsAreCopiedKeepingTheOriginalsAndOnlyNotesAndFolders)
{
    makeFolders(u"Work"_s);
    writeNote(u"Work/Ideas.blocknote"_s);
    QTemporaryDir outside;
    QDir away(outside.path());
    // Writes a file in the outside folder and makes the folders above it first, since opening a
    // file for writing does not create them.
    auto put = [&](const QString& relative, const QByteArray& bytes) {
        away.mkpath(QFileInfo(away.filePath(relative)).path());
        QFile file(away.filePath(relative));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    };
    put(u"Ideas.blocknote"_s, "outside note");
    put(u"list.txt"_s, "a text file");
    put(u"Trip/Day 1/Plan.blocknote"_s, "plan");
    put(u"Trip/Day 1/photo.jpg"_s, "jpeg");
    put(u"Secret/key.blocknote"_s, "secret");
    // One link to a folder inside Trip and one link to a note, to show that links are not followed
    // when something is copied in.
    ASSERT_TRUE(QFile::link(away.filePath(u"Secret"_s), away.filePath(u"Trip/Secret link"_s)));
    ASSERT_TRUE(QFile::link(away.filePath(u"Ideas.blocknote"_s), away.filePath(u"Linked.blocknote"_s)));
    const QStringList before = [&] {
        QStringList all;
        for (const QString& name : { u"Ideas.blocknote"_s, u"list.txt"_s, u"Trip/Day 1/Plan.blocknote"_s,
                 u"Trip/Day 1/photo.jpg"_s, u"Trip/Secret link"_s, u"Linked.blocknote"_s })
            all << name;
        return all;
    }();

    FileTreeModel& model = m_sidebar->fileTree().fileModel();
    for (const QString& name : { u"Ideas.blocknote"_s, u"list.txt"_s, u"Trip"_s, u"Linked.blocknote"_s }) {
        QMimeData data;
        data.setUrls({ QUrl::fromLocalFile(away.filePath(name)) });
        // Looked up in each round, because the drop before it may have changed the tree.
        const QModelIndex work = model.indexForPath(notePath(u"Work"_s));
        if (model.canDropMimeData(&data, Qt::CopyAction, -1, 0, work))
            model.dropMimeData(&data, Qt::CopyAction, -1, 0, work);
    }
    // Only real notes and folders arrive. The text file, the photo and both links are left out,
    // Trip keeps its inner folders, and the dropped Ideas is numbered because Work already has
    // one.
    EXPECT_EQ(onDisk(),
        (QStringList { u"Work"_s, u"Work/Ideas 1.blocknote"_s, u"Work/Ideas.blocknote"_s, u"Work/Trip"_s,
            u"Work/Trip/Day 1"_s, u"Work/Trip/Day 1/Plan.blocknote"_s }));
    QFile copied(notePath(u"Work/Ideas 1.blocknote"_s));
    ASSERT_TRUE(copied.open(QIODevice::ReadOnly));
    // The content tells the copy apart from the note that was in Work before.
    EXPECT_EQ(copied.readAll(), "outside note");
    // exists() follows a link to its target, so a link is also accepted for being there itself.
    for (const QString& name : before)
        EXPECT_TRUE(QFileInfo(away.filePath(name)).exists() || QFileInfo(away.filePath(name)).isSymLink())
            << name.toStdString();
}

// A dropped note that cannot be copied (here one larger than any note, which is refused without being read) is
// said over the window, not only in the log; nothing is made in the tree.
TEST_F(SidebarTest, ADropThatCannotBeCopiedSaysWhy)
{
    makeFolders(u"Work"_s);
    QTemporaryDir outside;
    ASSERT_TRUE(outside.isValid());
    const QString big = outside.filePath(u"Big.blocknote"_s);
    {
        QFile file(big);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // One byte over the limit is the smallest size that is refused. Resizing sets the length
        // without writing that much data, and the block closes the file before it is dropped.
        ASSERT_TRUE(file.resize(BlockNoteFile::kMaxFileBytes + 1));
    }
    FileTreeModel& model = m_sidebar->fileTree().fileModel();
    QMimeData data;
    data.setUrls({ QUrl::fromLocalFile(big) });
    const QModelIndex work = model.indexForPath(notePath(u"Work"_s));
    // The size is not judged at this point: the drop is accepted and fails only when the copy is
    // tried.
    ASSERT_TRUE(model.canDropMimeData(&data, Qt::CopyAction, -1, 0, work));
    model.dropMimeData(&data, Qt::CopyAction, -1, 0, work);

    auto* failure = shown<QMessageBox>(u"failure"_s);
    ASSERT_NE(failure, nullptr);
    EXPECT_EQ(failure->windowTitle(), u"Copy"_s);
    // The message has to give both the reason and the full path, so the user can tell which of
    // several dropped files it concerns.
    EXPECT_TRUE(failure->text().contains(u"too large"_s)) << failure->text().toStdString();
    EXPECT_TRUE(failure->text().contains(big)) << failure->text().toStdString();
    EXPECT_EQ(onDisk(), QStringList { u"Work"_s });
}

TEST_F(SidebarTest, RenamingTheOpenNoteThenSavingLeavesNothingAtItsOldPath)
{
    // The state works on the same document store as the sidebar, which is how a rename made in the
    // sidebar can reach the open document.
    AppState state(*m_documents, Clock::system());
    writeNote(u"Note.blocknote"_s);
    state.openDocument(notePath(u"Note.blocknote"_s));
    ASSERT_EQ(state.currentFileURL(), notePath(u"Note.blocknote"_s));
    m_sidebar->beginRename(notePath(u"Note.blocknote"_s), u"Note"_s);
    auto* prompt = shown<QInputDialog>(u"renamePrompt"_s);
    ASSERT_NE(prompt, nullptr);
    answer(prompt, u"Plan"_s, u"Rename"_s);
    // Marks the document as changed so that there is something to save. Had the state kept the old
    // path, the save would write Note.blocknote again and the listing would show two notes.
    state.currentDocument().setHasUnsavedChanges(true);
    state.saveCurrentDocument();
    EXPECT_EQ(onDisk(), QStringList { u"Plan.blocknote"_s });
}
