/*
 * Runs DocumentManager against real folders in a temporary data root: listing, creating, renaming,
 * moving, deleting, copying in and watching. Each test starts from the NotesTree fixture, puts
 * entries on disk, calls the manager, then checks both the returned value and what is left on
 * disk. Refused operations are checked for side effects as well, since a refusal must leave every
 * entry where it was. Tests that write behind the manager's back call refresh() or wait for the
 * watcher before they look at the tree.
 */
#include "notes/DocumentManager.h"

#include <optional>

#include <fcntl.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "HostileFile.h"
#include "ManualClock.h"
#include "RemoveTree.h"
#include "Wait.h"
#include "base/DataFolder.h"
#include "base/FileOps.h"
#include "base/SettingsKeys.h"
#include "notes/BlockNoteFile.h"
#include "notes/NoteFileSession.h"

namespace
{

// Gives each test its own data root and its own manager. gtest builds a new fixture per test, so
// nothing on disk under the root carries over from one test to the next.
class NotesTree : public testing::Test
{
protected:
    void SetUp() override
    {
        // Has to be set before the manager is made: rootFolder() is read right after, and must lie
        // in this test's temporary folder instead of the one in the user's settings.
        QSettings().setValue(SettingsKeys::kDataFolder.name(), m_data.path());
        m_manager = std::make_unique<DocumentManager>(m_dataFolder);
        // Makes shared() return this manager for as long as the installer lives.
        m_installed.emplace(*m_manager);
        m_root = m_manager->rootFolder();
    }

    // Joins without cleaning the result, so paths such as "Sub/.." reach the manager exactly as
    // spelled.
    QString at(const QString& relative) const { return QDir(m_root).filePath(relative); }
    // Creates the parent folders too and replaces an existing file. The default content is no
    // valid note, which is enough for listing, because the tree goes by names. A failed open ends
    // only this helper, but still fails the test.
    void touch(const QString& relative, const QByteArray& content = "{}") const
    {
        QDir().mkpath(QFileInfo(at(relative)).absolutePath());
        QFile file(at(relative));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    // One level only; children have to be asked for separately.
    QStringList names(const QList<FileTreeNode>& nodes) const
    {
        QStringList list;
        for (const auto& node : nodes)
            list << node.name;
        return list;
    }

    // The order matters at teardown, which runs backwards: the installer goes before the manager
    // it points at, the manager before the data folder it was given, and the temporary directory
    // last.
    QTemporaryDir m_data;
    DataFolder m_dataFolder;
    std::unique_ptr<DocumentManager> m_manager;
    std::optional<DocumentManager::Installer> m_installed;
    QString m_root;
};

// Adds just the parameter, so the hostile cases run on the same tree as the other tests.
class HostileDrop : public NotesTree, public testing::WithParamInterface<testsupport::HostileFile>
{ };

TEST_F(NotesTree, RootIsTheDataRootsNotesFolder)
{
    EXPECT_EQ(m_root, QDir(m_data.path()).filePath(QStringLiteral("Notes")));
    EXPECT_TRUE(QFileInfo(m_root).isDir());
    EXPECT_EQ(&DocumentManager::shared(), m_manager.get());
}

TEST_F(NotesTree, ChangingTheDataRootReRootsTheTree)
{
    QTemporaryDir other;
    // No refresh() follows: the manager has to react to the data folder's change by itself and
    // create the new Notes folder.
    m_dataFolder.setRoot(other.path());
    EXPECT_EQ(m_manager->rootFolder(), QDir(other.path()).filePath(QStringLiteral("Notes")));
    EXPECT_TRUE(QFileInfo(m_manager->rootFolder()).isDir());
}

TEST_F(NotesTree, SortsFoldersThenNotesNaturally)
{
    // Only two of these may be listed: the picture, the hidden draft and the note with an
    // upper-case extension are left out.
    for (const char* name : { "b.blocknote", "a.blocknote", "img.png", ".draft.blocknote", "X.BLOCKNOTE" })
        touch(QString::fromLatin1(name));
    // Compared as plain text, "Folder 10" would come before "Folder 9"; natural order compares 9
    // and 10 as numbers.
    for (const char* name : { "Folder 10", "A folder", "Folder 9" })
        QDir(m_root).mkpath(QString::fromLatin1(name));
    touch(QStringLiteral("Folder 9/inner.blocknote"));
    m_manager->refresh();
    // Names are shown without the extension, folders first.
    EXPECT_EQ(names(m_manager->fileTree()),
        QStringList({ u"A folder"_qs, u"Folder 9"_qs, u"Folder 10"_qs, u"a"_qs, u"b"_qs }));
    EXPECT_TRUE(m_manager->fileTree()[1].isFolder);
    EXPECT_EQ(names(m_manager->fileTree()[1].children), QStringList { u"inner"_qs });
}

TEST_F(NotesTree, NewDocumentsTakeTheNextFreeName)
{
    QStringList created;
    for (int i = 0; i < 3; ++i)
        created << QFileInfo(m_manager->createNewDocument(QStringLiteral("Untitled")).value()).fileName();
    EXPECT_EQ(
        created, QStringList({ u"Untitled.blocknote"_qs, u"Untitled 1.blocknote"_qs, u"Untitled 2.blocknote"_qs }));
    QFile file(at(QStringLiteral("Untitled 2.blocknote")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonObject json = QJsonDocument::fromJson(file.readAll()).object();
    EXPECT_EQ(json[u"title"].toString(), u"Untitled");
    EXPECT_TRUE(json[u"blocks"].isArray());
    // A new document has no blocks at all, unlike BlockNoteFile::empty(), which starts with one
    // paragraph.
    EXPECT_TRUE(json[u"blocks"].toArray().isEmpty());
    EXPECT_EQ(json[u"version"].toInt(), 1);

    // A folder named like a note takes that name too.
    const QString sub = m_manager->createFolder(QStringLiteral("Sub")).value();
    QDir(sub).mkpath(QStringLiteral("Untitled.blocknote"));
    EXPECT_EQ(QFileInfo(m_manager->createNewDocument(QStringLiteral("Untitled"), sub).value()).fileName(),
        u"Untitled 1.blocknote");

    // So does a link that leads nowhere: it is an entry of the folder all the same.
    const QString linked = m_manager->createFolder(QStringLiteral("Linked")).value();
    // QFileInfo::exists() follows links and says false for this one, so a check built on it alone
    // would take the name for free.
    ASSERT_TRUE(QFile::link(at(u"nowhere"_qs), QDir(linked).filePath(u"Untitled.blocknote"_qs)));
    const auto next = m_manager->createNewDocument(QStringLiteral("Untitled"), linked);
    ASSERT_TRUE(next) << qPrintable(next.error().message);
    EXPECT_EQ(QFileInfo(*next).fileName(), u"Untitled 1.blocknote");
    // Had the note been written through the link, its target would now exist.
    EXPECT_FALSE(QFileInfo::exists(at(u"nowhere"_qs)));

    // A folder cannot be made where such a link stands, and saying so is not a success.
    EXPECT_FALSE(m_manager->createFolder(QStringLiteral("Untitled.blocknote"), linked));
}

TEST_F(NotesTree, RenameAndMove)
{
    touch(QStringLiteral("Plan.blocknote"), "plan");
    touch(QStringLiteral("Other.blocknote"), "other");
    QDir(m_root).mkpath(QStringLiteral("Work/Deep"));
    QDir(m_root).mkpath(QStringLiteral("Target"));
    touch(QStringLiteral("Target/Plan.blocknote"), "t0");
    touch(QStringLiteral("Target/Plan 1.blocknote"), "t1");

    // The new name is given without the extension, and the manager adds it for a note.
    EXPECT_EQ(m_manager->renameItem(at(u"Plan.blocknote"_qs), u"Roadmap"_qs).value(), at(u"Roadmap.blocknote"_qs));
    // It is added even when the typed name already ends that way; the text is taken as the name,
    // not examined.
    EXPECT_EQ(m_manager->renameItem(at(u"Roadmap.blocknote"_qs), u"Roadmap.blocknote"_qs).value(),
        at(u"Roadmap.blocknote.blocknote"_qs));
    // A folder gets no extension.
    EXPECT_EQ(m_manager->renameItem(at(u"Work"_qs), u"Jobs"_qs).value(), at(u"Jobs"_qs));
    // Renaming to the present name succeeds and must not be mistaken for a clash with itself.
    EXPECT_EQ(m_manager->renameItem(at(u"Other.blocknote"_qs), u"Other"_qs).value(), at(u"Other.blocknote"_qs));

    // A clash is refused and both files stay as they were.
    EXPECT_FALSE(m_manager->renameItem(at(u"Other.blocknote"_qs), u"Roadmap.blocknote"_qs));
    QFile other(at(u"Roadmap.blocknote.blocknote"_qs));
    ASSERT_TRUE(other.open(QIODevice::ReadOnly));
    EXPECT_EQ(other.readAll(), "plan");

    // The first Plan.blocknote was renamed above, so this is a new file with content of its own.
    touch(QStringLiteral("Plan.blocknote"), "moved");
    // Unlike a rename, a move settles a clash by numbering: Plan and Plan 1 are taken in Target,
    // so this one becomes Plan 2.
    EXPECT_EQ(
        m_manager->moveItem(at(u"Plan.blocknote"_qs), at(u"Target"_qs)).value(), at(u"Target/Plan 2.blocknote"_qs));
    EXPECT_TRUE(QFile::exists(at(u"Target/Plan.blocknote"_qs)));

    // Refused without moving anything: into itself, into a descendant, where it already is.
    EXPECT_FALSE(m_manager->moveItem(at(u"Jobs"_qs), at(u"Jobs"_qs)));
    EXPECT_FALSE(m_manager->moveItem(at(u"Jobs"_qs), at(u"Jobs/Deep"_qs)));
    // "Target/." is the note's present folder in another spelling. Comparing the paths as text
    // would miss that and move the note onto a numbered name beside itself.
    EXPECT_FALSE(m_manager->moveItem(at(u"Target/Plan.blocknote"_qs), at(u"Target/."_qs)));
    EXPECT_TRUE(QFileInfo(at(u"Jobs/Deep"_qs)).isDir());

    EXPECT_EQ(m_manager->createFolder(u"Jobs"_qs).value(), at(u"Jobs"_qs)); // existing: returned as it is
}

TEST_F(NotesTree, NamesAreOnePathComponent)
{
    QTemporaryDir outside;
    touch(QStringLiteral("Note.blocknote"));
    const QStringList bad = { QString(), u"."_qs, u".."_qs, u"../escape"_qs, u"a/b"_qs, u"/abs"_qs, u"bell\u0007"_qs,
        QString(QChar(0)) + u"x"_qs, u"line\nbreak"_qs };
    // Creating a note, creating a folder and renaming all have to keep the same rule, so each name
    // is tried with all three.
    for (const QString& name : bad) {
        EXPECT_FALSE(m_manager->createNewDocument(name)) << name.toStdString();
        EXPECT_FALSE(m_manager->createFolder(name)) << name.toStdString();
        EXPECT_FALSE(m_manager->renameItem(at(u"Note.blocknote"_qs), name)) << name.toStdString();
    }
    // Destinations outside the root are refused as well, even when the folder exists and can be
    // written to.
    EXPECT_FALSE(m_manager->moveItem(at(u"Note.blocknote"_qs), outside.path()));
    EXPECT_FALSE(m_manager->createNewDocument(u"x"_qs, outside.path()));
    EXPECT_TRUE(QDir(outside.path()).isEmpty());
    // Hidden entries are included, so a stray dot file would be noticed too.
    EXPECT_EQ(QDir(m_root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
        QStringList { u"Note.blocknote"_qs });
    // "../escape" would have landed here, next to the Notes folder.
    EXPECT_EQ(QDir(m_data.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList { u"Notes"_qs });
}

TEST_F(NotesTree, DeleteGoesToTheTrashOrNowhere)
{
    touch(QStringLiteral("Old/inside.blocknote"));
    ASSERT_TRUE(m_manager->deleteItem(at(u"Old"_qs)));
    EXPECT_FALSE(QFileInfo::exists(at(u"Old"_qs)));
    // On Linux the Trash keeps the deleted entries under Trash/files. The folder goes there as a
    // whole, with its content.
    const QString trash = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + u"/Trash/files/Old";
    EXPECT_TRUE(QFileInfo::exists(trash + u"/inside.blocknote"));

    // A Trash that cannot be used: the note stays.
    touch(QStringLiteral("Keep.blocknote"), "keep");
    const QString trashRoot = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + u"/Trash";
    ASSERT_TRUE(testsupport::removeTree(trashRoot));
    // A plain file where the Trash folder should be prevents anything from being stored there. The
    // delete then has to fail rather than remove the note for good.
    QFile blocker(trashRoot);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    EXPECT_FALSE(m_manager->deleteItem(at(u"Keep.blocknote"_qs)));
    EXPECT_TRUE(QFileInfo::exists(at(u"Keep.blocknote"_qs)));
}

// A name that is not valid UTF-8 (written by another system, or an old locale): listed by a name to show, its real
// bytes kept, so that opening, saving, renaming and deleting act on that very file and on no other.
TEST_F(NotesTree, ANameThatIsNoUtf8IsListedAndActedOnByItsRealBytes)
{
    // Paths are put together as bytes from here on, because a QString cannot carry a byte that is
    // not valid UTF-8.
    const QByteArray folder = QFile::encodeName(m_root) + '/';
    const auto raw = [&](const QByteArray& name) { return QByteArray(folder + name); };
    const auto writeRaw = [&](const QByteArray& name, const QString& title) {
        QFile file;
        // Opened by descriptor, since QFile takes its names as QString. O_EXCL makes the helper
        // fail rather than reuse an existing file, and AutoCloseHandle lets the QFile close the
        // descriptor.
        const int fd = ::open(raw(name).constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle));
        file.write(BlockNoteFile { 1, title, {} }.toJSON().value());
    };
    const auto rawExists = [&](const QByteArray& name) { return ::access(raw(name).constData(), F_OK) == 0; };
    // 0xE9 is "é" in Latin-1, but on its own it is not valid UTF-8; 0xFF occurs in no UTF-8 text.
    writeRaw("caf\xe9.blocknote", u"Latin-1"_qs);
    writeRaw("gone\xff.blocknote", u"Doomed"_qs);
    m_manager->refresh();

    const QList<FileTreeNode>& tree = m_manager->fileTree();
    // Each undecodable byte is shown as U+FFFD, the replacement character.
    ASSERT_EQ(names(tree), (QStringList { u"caf\ufffd"_qs, u"gone\ufffd"_qs }));
    // The paths come from the tree and not from at(): the shown name does not lead back to the
    // real bytes. They are copied, because the tree is rebuilt by the operations below.
    const QString cafe = tree[0].path;
    const QString gone = tree[1].path;

    // Opened and saved: the real file, and no other file appears.
    ManualClock clock;
    NoteFileSession session(clock);
    ASSERT_TRUE(session.open(cafe));
    EXPECT_EQ(session.document().file().title, u"Latin-1");
    EXPECT_EQ(session.displayName(), u"caf\ufffd");
    BlockNoteFile edited = session.document().file();
    edited.title = u"Edited"_qs;
    session.document().setFile(edited);
    session.document().setHasUnsavedChanges(true);
    ASSERT_TRUE(session.save());
    QFile real;
    // Read back through the real bytes, to prove that the save reached this file and not one named
    // after the shown text.
    const int fd = ::open(raw("caf\xe9.blocknote").constData(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(real.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle));
    EXPECT_EQ(BlockNoteFile::fromJSON(real.readAll())->title, u"Edited");
    EXPECT_EQ(QDir(m_root).entryList(QDir::Files | QDir::Hidden).size(), 0); // Qt sees neither; nothing else is there

    // Renamed: the real file takes the new name.
    const auto renamed = m_manager->renameItem(cafe, u"cafe"_qs);
    ASSERT_TRUE(renamed) << qPrintable(renamed.error().message);
    EXPECT_FALSE(rawExists("caf\xe9.blocknote"));
    EXPECT_TRUE(QFileInfo::exists(at(u"cafe.blocknote"_qs)));

    // Deleted: to the Trash, under the name it was shown by.
    ASSERT_TRUE(m_manager->deleteItem(gone));
    EXPECT_FALSE(rawExists("gone\xff.blocknote"));
    const QString trash = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + u"/Trash/files/";
    EXPECT_TRUE(QFileInfo::exists(trash + u"gone\ufffd.blocknote"));
    // No refresh() was called since the rename and the delete, so both have to update the tree
    // themselves.
    EXPECT_EQ(names(m_manager->fileTree()), QStringList { u"cafe"_qs });
}

TEST_F(NotesTree, DeleteActsOnlyInsideTheNotes)
{
    touch(QStringLiteral("Sub/kept.blocknote"));
    QTemporaryDir outside;
    const QString outsideNote = QDir(outside.path()).filePath(u"outside.blocknote"_qs);
    QFile(outsideNote).open(QIODevice::WriteOnly);
    // A link inside the notes to a folder outside them. Paths through it start with the root as
    // text, yet lead out of it.
    ASSERT_TRUE(QFile::link(outside.path(), at(u"Out"_qs)));
    const QString sibling = QDir(m_data.path()).filePath(u"sibling.blocknote"_qs);
    QFile(sibling).open(QIODevice::WriteOnly);

    // Several spell the root itself: "Sub/.." and "../Notes" both resolve to it, and deleting it
    // would take every note along.
    const QString refused[] = {
        QString(),
        m_root,
        m_root + u"/",
        m_root + u"/.",
        at(u"Sub/.."_qs),
        at(u"../Notes"_qs),
        at(u".."_qs),
        at(u"../sibling.blocknote"_qs),
        at(u"Out/outside.blocknote"_qs), // through a link that leads out
        at(u"Out/"_qs),
        outside.path(),
        outsideNote,
    };
    for (const QString& path : refused)
        EXPECT_FALSE(m_manager->deleteItem(path)) << qPrintable(path);
    EXPECT_TRUE(QFileInfo::exists(at(u"Sub/kept.blocknote"_qs)));
    EXPECT_TRUE(QFileInfo::exists(outsideNote));
    EXPECT_TRUE(QFileInfo::exists(sibling));
    const QString trash = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + u"/Trash/files";
    EXPECT_TRUE(QDir(trash).isEmpty());

    // The link itself is in the notes: it goes to the Trash, what it leads to stays.
    ASSERT_TRUE(m_manager->deleteItem(at(u"Out"_qs)));
    // isSymLink() looks at the entry itself, whereas exists() would answer for the target. "Out/"
    // with its slash was refused above; without it, the path means the link.
    EXPECT_FALSE(QFileInfo(at(u"Out"_qs)).isSymLink());
    EXPECT_TRUE(QFileInfo::exists(outsideNote));
    ASSERT_TRUE(m_manager->deleteItem(at(u"Sub/kept.blocknote"_qs)));
    EXPECT_FALSE(QFileInfo::exists(at(u"Sub/kept.blocknote"_qs)));
    // Removing the last entry of the notes must not take the root with it.
    EXPECT_TRUE(QFileInfo(m_root).isDir());
}

TEST_F(NotesTree, LinkLoopsAreNotFollowed)
{
    touch(QStringLiteral("A/n.blocknote"));
    // The loop runs from the root through A and the link back to the root; a walk that followed it
    // would not end.
    ASSERT_TRUE(QFile::link(m_root, at(u"A/loop"_qs)));
    m_manager->refresh();
    ASSERT_EQ(names(m_manager->fileTree()), QStringList { u"A"_qs });
    // The link is listed as a folder, hence before the note, but its children are left empty.
    EXPECT_EQ(names(m_manager->fileTree()[0].children), QStringList({ u"loop"_qs, u"n"_qs }));
    EXPECT_TRUE(m_manager->fileTree()[0].children[0].children.isEmpty());
    // The root, A and A/loop.
    EXPECT_EQ(m_manager->allFolders().size(), 3);
    // The note is reported by its real path, not by one that passes through the link.
    EXPECT_EQ(m_manager->mostRecentDocument(), at(u"A/n.blocknote"_qs));
}

TEST_F(NotesTree, FolderListAndMostRecent)
{
    // With no notes the answer is an empty path.
    EXPECT_TRUE(m_manager->mostRecentDocument().isEmpty());
    QDir(m_root).mkpath(QStringLiteral("B/x"));
    QDir(m_root).mkpath(QStringLiteral("A"));
    QStringList labels;
    for (const auto& [label, path] : m_manager->allFolders())
        labels << label;
    // The root comes first under a label of its own; the others are labelled by their path below
    // it, each parent ahead of its children.
    EXPECT_EQ(labels, QStringList({ u"Notes (root)"_qs, u"A"_qs, u"B"_qs, u"B/x"_qs }));

    touch(QStringLiteral("root.blocknote"));
    touch(QStringLiteral("B/x/deep.blocknote"));
    QFile root(at(u"root.blocknote"_qs));
    ASSERT_TRUE(root.open(QIODevice::ReadWrite));
    // Both notes were made moments apart and could share a time stamp, so one is set back a day.
    // The file has to be open for setFileTime() to work.
    root.setFileTime(QDateTime::currentDateTime().addDays(-1), QFileDevice::FileModificationTime);
    // The newest note is looked for at every depth, here two folders down.
    EXPECT_EQ(m_manager->mostRecentDocument(), at(u"B/x/deep.blocknote"_qs));
}

TEST_F(NotesTree, WatcherFollowsTheRootOnly)
{
    QSignalSpy changed(m_manager.get(), &DocumentManager::fileTreeChanged);
    touch(QStringLiteral("External.blocknote"));
    // refresh() is not called, so the entry can appear only through the watcher, which needs the
    // event loop to run.
    ASSERT_TRUE(testsupport::waitUntil([&] { return names(m_manager->fileTree()).contains(u"External"_qs); }));

    QTemporaryDir other;
    m_manager->setRootFolder(other.path());
    EXPECT_TRUE(m_manager->fileTree().isEmpty());
    changed.clear();
    // touch() still writes to the old root, because m_root keeps the path from SetUp().
    touch(QStringLiteral("Ignored.blocknote"));
    QFile fresh(QDir(other.path()).filePath(u"Fresh.blocknote"_qs));
    ASSERT_TRUE(fresh.open(QIODevice::WriteOnly));
    fresh.close();
    // Waiting for Fresh gives the watcher time to act, so the check that Ignored is absent does
    // not simply run too early.
    ASSERT_TRUE(testsupport::waitUntil([&] { return names(m_manager->fileTree()).contains(u"Fresh"_qs); }));
    EXPECT_FALSE(names(m_manager->fileTree()).contains(u"Ignored"_qs));

    const QString missing = other.filePath(u"missing"_qs);
    m_manager->setRootFolder(missing);
    EXPECT_TRUE(m_manager->fileTree().isEmpty());
    // A root set directly is taken as it is: a missing folder gives an empty tree and is not
    // created, unlike the Notes folder after a change of the data root.
    EXPECT_FALSE(QFileInfo::exists(missing));
}

} // namespace

// Whoever holds a note open follows it: each rename and move reports the old and the new path, each delete the
// path that went; an operation that fails reports nothing.
TEST_F(NotesTree, ReportsMovesAndRemovals)
{
    touch(QStringLiteral("A/note.blocknote"));
    QDir().mkpath(at(QStringLiteral("B")));
    QSignalSpy moved(m_manager.get(), &DocumentManager::itemMoved);
    QSignalSpy removed(m_manager.get(), &DocumentManager::itemRemoved);

    ASSERT_TRUE(m_manager->renameItem(at(QStringLiteral("A/note.blocknote")), QStringLiteral("renamed")));
    ASSERT_TRUE(m_manager->moveItem(at(QStringLiteral("A")), at(QStringLiteral("B"))));
    // Fails because there is no such note; the count of two below shows that it sent no signal.
    EXPECT_FALSE(m_manager->renameItem(at(QStringLiteral("missing.blocknote")), QStringLiteral("x")));
    ASSERT_TRUE(m_manager->deleteItem(at(QStringLiteral("B/A"))));

    ASSERT_EQ(moved.count(), 2);
    EXPECT_EQ(
        moved[0], (QVariantList { at(QStringLiteral("A/note.blocknote")), at(QStringLiteral("A/renamed.blocknote")) }));
    // Moving a folder is reported once, for the folder. Whoever holds a note inside has to work
    // out the new path from the old and new prefix.
    EXPECT_EQ(moved[1], (QVariantList { at(QStringLiteral("A")), at(QStringLiteral("B/A")) }));
    ASSERT_EQ(removed.count(), 1);
    EXPECT_EQ(removed[0].at(0).toString(), at(QStringLiteral("B/A")));
}

// What can be dropped on the tree in a note's name. A pipe or a huge file is refused at once, without waiting on it
// or reading it; a link is never copied (what it leads to is not the user's note to duplicate). Nothing is made in
// the tree, and the dropped file stays as it was.
TEST_P(HostileDrop, IsRefusedAtOnceAndNothingIsMade)
{
    using testsupport::HostileFile;
    const HostileFile kind = GetParam();
    QTemporaryDir elsewhere;
    ASSERT_TRUE(elsewhere.isValid());
    // A real, readable file, so that a link to it is refused for being a link and not for leading
    // nowhere.
    const QString outside = elsewhere.filePath(QStringLiteral("other.blocknote"));
    {
        QFile file(outside);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("[]");
    }
    const QString dropped = elsewhere.filePath(QStringLiteral("dropped.blocknote"));
    ASSERT_TRUE(testsupport::makeHostileFile(kind, dropped, outside, BlockNoteFile::kMaxFileBytes + 1));

    // Filled inside the lambda, so it stays empty if the copy did not return; the outer optional
    // is checked before the result within.
    std::optional<Expected<QString, DocumentManager::Error>> copied;
    ASSERT_TRUE(testsupport::finishesWithin(
        [&] { copied = m_manager->copyItemIn(dropped, m_root); }, kind == HostileFile::Fifo ? dropped : QString()))
        << "the copy waited on or kept reading the dropped file";
    ASSERT_TRUE(copied);
    ASSERT_FALSE(*copied) << "copied to " << qPrintable(copied->value());
    EXPECT_FALSE(copied->error().message.isEmpty());
    // QDir::System is needed to list pipes and broken links, which would otherwise go unnoticed in
    // the tree.
    EXPECT_EQ(QDir(m_root).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot), QStringList {});
    EXPECT_TRUE(FileOps::entryExists(dropped));
}

// The last argument names each case after its kind of file, so a failure says which one it was
// instead of giving an index.
INSTANTIATE_TEST_SUITE_P(NotesTree, HostileDrop,
    testing::Values(testsupport::HostileFile::Fifo, testsupport::HostileFile::LinkToZero,
        testsupport::HostileFile::LinkOutside, testsupport::HostileFile::Huge),
    [](const testing::TestParamInfo<testsupport::HostileFile>& info) { return testsupport::hostileName(info.param); });
