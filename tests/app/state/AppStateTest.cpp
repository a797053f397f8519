/*
 * Tests how the application state keeps the open note, its file on disk and the visible screen
 * consistent while notes are opened, edited, saved, moved and deleted. Each test works on real
 * files in a temporary data folder: it writes notes, opens one through the state, changes it in
 * memory, triggers a save or a switch and then compares disk, memory and screen. The document
 * manager is shared by the state and the tests, so a change made through its tree must reach the
 * open note as well. A last group runs one scenario over several tree changes.
 */
#include "state/AppState.h"

#include <functional>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "FileSizeLimit.h"
#include "LogCapture.h"
#include "RemoveTree.h"
#include "common/AppTestSupport.h"

#include "base/Clock.h"
#include "base/DataFolder.h"
#include "base/SettingsKeys.h"
#include "notes/DocumentManager.h"

namespace
{

using Screen = AppState::DetailScreen;

// Notes made here differ only in their title, so a test can tell from the title alone whose text a
// file holds.
QByteArray noteBytes(const QString& title)
{
    return *BlockNoteFile { 1, title, {} }.toJSON();
}

class NavigationState : public testing::Test
{
protected:
    void SetUp() override
    {
        // Stored before the manager and the state are built, so that both start out on the
        // temporary folder.
        QSettings().setValue(SettingsKeys::kDataFolder.name(), m_data.path());
        m_documents = std::make_unique<DocumentManager>(m_dataFolder);
        m_state = std::make_unique<AppState>(*m_documents, Clock::system());
    }

    // Only joins the path; nothing needs to exist there, so it also serves for expected and link
    // paths.
    QString at(const QString& relative) const { return QDir(m_documents->rootFolder()).filePath(relative); }
    // Takes a path relative to the notes root and returns the absolute one, which openDocument()
    // and read() are given. An existing file is truncated, which lets a test replace a note behind
    // the state's back. The file is closed on return, so its bytes are flushed before the caller
    // goes on.
    QString write(const QString& relative, const QByteArray& bytes) const
    {
        QDir().mkpath(QFileInfo(at(relative)).absolutePath());
        QFile file(at(relative));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return at(relative);
    }
    // Gives the note's title, not its bytes. A file that cannot be opened gives a null string,
    // which compares equal to an empty title; a file that does not parse gives a marker text, so
    // the two failures stay distinguishable.
    static QString read(const QString& path)
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        auto note = BlockNoteFile::fromJSON(file.readAll());
        return note ? note->title : QStringLiteral("<not a note>");
    }
    // The user edits the open note: a new title stands for any change.
    void edit(const QString& title) const
    {
        BlockNoteFile file = m_state->currentDocument().file();
        file.title = title;
        m_state->currentDocument().setFile(file);
        m_state->currentDocument().setHasUnsavedChanges(true);
    }
    // Paths are cut to be relative to the root: with the root "/tmp/x/Notes" (12 characters),
    // mid(13) also drops the slash and leaves "Folder/note.blocknote". Empty folders do not show
    // up, and neither do hidden files, as the filter does not ask for them.
    QStringList filesUnderNotes() const
    {
        QStringList files;
        // A std::function because the lambda calls itself, which a plain auto variable could not
        // do in its own initializer.
        std::function<void(const QString&)> walk = [&](const QString& folder) {
            for (const QFileInfo& info : QDir(folder).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot)) {
                if (info.isDir())
                    walk(info.absoluteFilePath());
                else
                    files << info.absoluteFilePath().mid(m_documents->rootFolder().size() + 1);
            }
        };
        walk(m_documents->rootFolder());
        files.sort();
        return files;
    }

    // Members are destroyed in reverse order: the state goes before the manager it was built on,
    // and the temporary folder is removed last.
    QTemporaryDir m_data;
    DataFolder m_dataFolder;
    std::unique_ptr<DocumentManager> m_documents;
    std::unique_ptr<AppState> m_state;
};

TEST_F(NavigationState, StartsHomeAndSavesNothingWithoutAFile)
{
    EXPECT_EQ(m_state->activeScreen(), Screen::home());
    EXPECT_FALSE(m_state->currentFileURL());
    EXPECT_EQ(m_state->currentDocument().file(), BlockNoteFile::empty());
    edit(QStringLiteral("typed"));

    m_state->saveCurrentDocument();

    EXPECT_TRUE(filesUnderNotes().isEmpty());
    // Text that reached no file must not count as saved.
    EXPECT_TRUE(m_state->currentDocument().hasUnsavedChanges());
}

// A file that is not a note leaves the open note, its file and the screen as they were, and says which file.
TEST_F(NavigationState, AFileThatIsNoNoteLeavesTheStateAndPrintsItsPath)
{
    const QString good = write(QStringLiteral("good.blocknote"), noteBytes(QStringLiteral("good")));
    m_state->openDocument(good);
    // The address is kept to show later that the document object itself stayed, not just that an
    // equal one took its place.
    const BlockNoteDocument* open = &m_state->currentDocument();

    // The first input is not JSON at all; the second parses as JSON but lacks the blocks, so both
    // the syntax and the content checks are reached.
    for (const QByteArray& bytes : { QByteArray("{ not json"), QByteArray(R"({"title": "no blocks"})") }) {
        const QString bad = write(QStringLiteral("bad.blocknote"), bytes);
        // A screen other than the editor, because a successful open shows the editor and an
        // unwanted switch would otherwise go unnoticed.
        m_state->setActiveScreen(Screen::searchResults());
        const LogCapture log({ QStringLiteral("orvane.App") });
        m_state->openDocument(bad);
        m_state->loadDocument(bad);

        // The expected list has a single entry although two calls were made on the bad file.
        EXPECT_EQ(log.matching(u"Failed to open"_s), QStringList { u"Failed to open document at "_s + bad })
            << bytes.constData();
        EXPECT_EQ(&m_state->currentDocument(), open);
        EXPECT_EQ(m_state->currentFileURL(), good);
        EXPECT_EQ(m_state->activeScreen(), Screen::searchResults());
    }
}

// A note that is a link to a device is refused unread (reading /dev/zero never ends): the state stays and the
// footer's notice says which file and why.
TEST_F(NavigationState, ANoteThatIsNoRegularFileIsRefusedWithANotice)
{
    const QString good = write(QStringLiteral("good.blocknote"), noteBytes(QStringLiteral("good")));
    m_state->openDocument(good);
    m_state->setActiveScreen(Screen::searchResults());
    const QString zero = at(QStringLiteral("zero.blocknote"));
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), zero));

    {
        const LogCapture quiet({ QStringLiteral("orvane.App") });
        m_state->openDocument(zero);
    }

    EXPECT_EQ(m_state->currentFileURL(), good);
    EXPECT_EQ(m_state->activeScreen(), Screen::searchResults());
    // Fatal on failure, as the next check dereferences the notice.
    ASSERT_TRUE(m_state->noteFile().notice());
    EXPECT_EQ(m_state->noteFile().notice()->text,
        u"\u201czero.blocknote\u201d cannot be opened: it is not a regular file."_s);
}

TEST_F(NavigationState, ReopeningTheOpenNoteGivesANewCleanDocument)
{
    const QString path = write(QStringLiteral("note.blocknote"), noteBytes(QStringLiteral("first")));
    m_state->setLastSearchQuery(QStringLiteral("query"));
    m_state->openDocument(path);
    EXPECT_EQ(m_state->lastSearchQuery(), QStringLiteral("query"));
    const BlockNoteDocument* before = &m_state->currentDocument();
    edit(QStringLiteral("edited"));

    m_state->openDocument(path);

    // The old pointer is only compared, not dereferenced: its object may be gone by now.
    EXPECT_NE(&m_state->currentDocument(), before);
    // The edit was never saved explicitly, so reopening has to write it before reading the file;
    // otherwise "first" would come back.
    EXPECT_EQ(m_state->currentDocument().file().title, QStringLiteral("edited"));
    EXPECT_FALSE(m_state->currentDocument().hasUnsavedChanges());
    EXPECT_EQ(m_state->activeScreen(), Screen::editor());
}

TEST_F(NavigationState, ShowingAMeetingWritesTheNoteBeforeTheScreenChanges)
{
    const QString path = write(QStringLiteral("note.blocknote"), noteBytes(QStringLiteral("first")));
    m_state->openDocument(path);
    edit(QStringLiteral("edited"));
    m_state->setLastSearchQuery(QStringLiteral("query"));
    QString onDiskWhenShown;
    // Sender and receiver live in the same thread, so the lambda runs during the signal itself and
    // reads what is on disk at that moment. A save made after the screen change would leave
    // "first" here.
    QObject::connect(
        m_state.get(), &AppState::activeScreenChanged, m_state.get(), [&] { onDiskWhenShown = read(path); });
    SavedMeeting meeting;
    meeting.id = QStringLiteral("Standup");
    meeting.folderURL = QUrl::fromLocalFile(m_data.filePath(QStringLiteral("Meetings/Standup")));

    m_state->showMeeting(meeting);

    EXPECT_EQ(onDiskWhenShown, QStringLiteral("edited"));
    EXPECT_EQ(m_state->activeScreen(), Screen::meetingDetail(meeting));
    // Showing a meeting drops the search query, whereas opening a note keeps it.
    EXPECT_FALSE(m_state->lastSearchQuery());
}

// A write that fails (a full disk) keeps the edit marked and the note open: it is neither on disk nor forgotten,
// opening another note leaves it in view, and the failure goes to the log and the window, not to standard output.
TEST_F(NavigationState, ASaveThatFailsStaysDirtyAndOpen)
{
    const QString path = write(QStringLiteral("Folder/note.blocknote"), noteBytes(QStringLiteral("first")));
    const QString other = write(QStringLiteral("other.blocknote"), noteBytes(QStringLiteral("other")));
    m_state->openDocument(path);
    const BlockNoteDocument* open = &m_state->currentDocument();
    // The title alone is 300 characters, so the note cannot fit under the limit of 64 set below.
    edit(QString(300, u'e'));
    const LogCapture log({ QStringLiteral("orvane.App") });

    {
        // The limit holds only for this block, so the save after it can succeed.
        const testsupport::FileSizeLimit full(64);
        ASSERT_TRUE(full.active());
        m_state->saveCurrentDocument();
        // Leaves the editor first, so that finding the editor afterwards proves that the refused
        // open brought the unsaved note back into view.
        m_state->setActiveScreen(Screen::home());
        m_state->openDocument(other);
    }

    EXPECT_TRUE(m_state->currentDocument().hasUnsavedChanges());
    EXPECT_EQ(&m_state->currentDocument(), open);
    EXPECT_EQ(m_state->currentFileURL(), path);
    EXPECT_EQ(m_state->activeScreen(), Screen::editor());
    EXPECT_TRUE(log.matching(QStringLiteral("Failed to open")).isEmpty()) << log.text().toStdString();
    EXPECT_FALSE(log.matching(QStringLiteral("Failed to save document at ") + path).isEmpty());
    ASSERT_TRUE(m_state->noteFile().notice());
    // The failed write must leave the previous contents whole, not a truncated file.
    EXPECT_EQ(read(path), QStringLiteral("first"));

    m_state->saveCurrentDocument();
    EXPECT_FALSE(m_state->currentDocument().hasUnsavedChanges());
    EXPECT_FALSE(m_state->noteFile().notice());
    EXPECT_EQ(read(path), QString(300, u'e'));
}

// The open note in a subfolder changed outside while edited: our text goes to a conflict copy beside it, which the
// tree lists at once (its watcher sees only the root folder).
TEST_F(NavigationState, AConflictCopyInASubfolderIsListed)
{
    const QString path = write(QStringLiteral("Personal/Compact.blocknote"), noteBytes(QStringLiteral("Compact")));
    m_documents->refresh();
    m_state->openDocument(path);
    edit(QStringLiteral("ours"));
    write(QStringLiteral("Personal/Compact.blocknote"), noteBytes(QStringLiteral("theirs")));
    QFile outside(path);
    ASSERT_TRUE(outside.open(QIODevice::ReadWrite));
    // Five seconds ahead, so the outside change shows in the modification time even when both
    // writes fall within one timestamp step. ReadWrite keeps the contents just written.
    ASSERT_TRUE(outside.setFileTime(QDateTime::currentDateTime().addSecs(5), QFileDevice::FileModificationTime));
    outside.close();

    m_state->saveCurrentDocument();

    const QString conflict = at(QStringLiteral("Personal/Compact (conflict).blocknote"));
    // The state now follows the copy, so the outside version at the old path is left alone.
    EXPECT_EQ(m_state->currentFileURL(), conflict);
    EXPECT_EQ(read(conflict), QStringLiteral("ours"));
    EXPECT_EQ(read(path), QStringLiteral("theirs"));
    // No refresh() comes between the save and this loop, so the save itself must have updated the
    // tree. One level of children is enough for a note in "Personal".
    QStringList listed;
    for (const FileTreeNode& node : m_documents->fileTree()) {
        for (const FileTreeNode& child : node.children)
            listed << child.path;
    }
    EXPECT_EQ(listed, (QStringList { conflict, path })) << listed.join(u", ").toStdString();
}

// The notes tree renames, moves or deletes the open note or its folder; the next save never brings the old file
// back: a moved note is written where it went, a removed one is not written at all.
struct TreeChange
{
    const char* name;
    // Gets `at` as an argument because the parameter values are created outside any fixture, when
    // the temporary root is not yet known.
    std::function<void(DocumentManager&, const std::function<QString(const QString&)>& at)> change;
    QStringList filesAfterSave; // under Notes; empty: the note went to the Trash and nothing is written
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// TreeChange; without it, failures would print the raw bytes of the struct.
void PrintTo(const TreeChange& change, std::ostream* out)
{
    *out << change.name;
}

class NavigationStateFollowsTheTree : public NavigationState, public testing::WithParamInterface<TreeChange>
{ };

TEST_P(NavigationStateFollowsTheTree, NoGhostFile)
{
    // The target of the move cases. The others are not disturbed by it, as an empty folder is not
    // listed by filesUnderNotes().
    QDir().mkpath(at(QStringLiteral("Other")));
    const QString path = write(QStringLiteral("Folder/note.blocknote"), noteBytes(QStringLiteral("first")));
    m_state->openDocument(path);
    edit(QStringLiteral("edited"));

    // A failed ASSERT inside the change ends only that lambda; the checks below still run.
    GetParam().change(*m_documents, [this](const QString& relative) { return at(relative); });
    m_state->saveCurrentDocument();

    // Comparing the whole list catches both a file brought back at the old path and one missing at
    // the new path.
    EXPECT_EQ(filesUnderNotes(), GetParam().filesAfterSave);
    if (GetParam().filesAfterSave.isEmpty()) {
        // Written on its way to the Trash, then closed: nothing is typed into a note without a file.
        EXPECT_FALSE(m_state->currentFileURL());
        EXPECT_EQ(m_state->currentDocument().file(), BlockNoteFile::empty());
        EXPECT_EQ(m_state->activeScreen(), Screen::home());
    } else {
        EXPECT_EQ(m_state->currentDocument().file().title, QStringLiteral("edited")); // still on screen
        // Each non-empty list holds exactly one path, so first() is the note's new place.
        EXPECT_EQ(m_state->currentFileURL(), at(GetParam().filesAfterSave.first()));
        EXPECT_EQ(read(at(GetParam().filesAfterSave.first())), QStringLiteral("edited"));
        EXPECT_FALSE(m_state->currentDocument().hasUnsavedChanges());
    }
}

// The last lambda turns each name into a part of the test's name, so names must be unique and made
// of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Changes, NavigationStateFollowsTheTree,
    testing::Values(TreeChange { "RenameNote",
                        [](DocumentManager& d, const auto& at) {
                            // The new name comes without the extension, which the rename keeps:
                            // "renamed" becomes "renamed.blocknote".
                            ASSERT_TRUE(
                                d.renameItem(at(QStringLiteral("Folder/note.blocknote")), QStringLiteral("renamed")));
                        },
                        { QStringLiteral("Folder/renamed.blocknote") } },
        TreeChange { "RenameFolder",
            [](DocumentManager& d, const auto& at) {
                ASSERT_TRUE(d.renameItem(at(QStringLiteral("Folder")), QStringLiteral("Renamed")));
            },
            { QStringLiteral("Renamed/note.blocknote") } },
        TreeChange { "MoveNote",
            [](DocumentManager& d, const auto& at) {
                ASSERT_TRUE(d.moveItem(at(QStringLiteral("Folder/note.blocknote")), at(QStringLiteral("Other"))));
            },
            { QStringLiteral("Other/note.blocknote") } },
        TreeChange { "MoveFolder",
            [](DocumentManager& d, const auto& at) {
                // The second argument is the folder to move into, not the new path, so "Folder"
                // ends up as "Other/Folder" with its note inside.
                ASSERT_TRUE(d.moveItem(at(QStringLiteral("Folder")), at(QStringLiteral("Other"))));
            },
            { QStringLiteral("Other/Folder/note.blocknote") } },
        TreeChange { "DeleteNote",
            [](DocumentManager& d, const auto& at) {
                ASSERT_TRUE(d.deleteItem(at(QStringLiteral("Folder/note.blocknote"))));
            },
            {} },
        TreeChange { "DeleteFolder",
            [](DocumentManager& d, const auto& at) { ASSERT_TRUE(d.deleteItem(at(QStringLiteral("Folder")))); }, {} }),
    [](const testing::TestParamInfo<TreeChange>& info) { return std::string(info.param.name); });

} // namespace
