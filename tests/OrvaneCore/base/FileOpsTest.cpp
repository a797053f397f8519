#include "base/FileOps.h"

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "FileProbe.h"
#include "FileSizeLimit.h"

using testsupport::fileBytes;
using testsupport::fileMode;

namespace
{

TEST(FileOps, WritesAtomicallyAndPrivately)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("a.json"));
    ASSERT_TRUE(FileOps::writeAtomically(path, "first"));
    ASSERT_TRUE(FileOps::writeAtomically(path, "second"));
    EXPECT_EQ(fileBytes(path), "second");
    EXPECT_EQ(fileMode(path), 0600u);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 1); // no temporary file left behind
}

// A new file is private; replacing a file keeps the mode its owner gave it.
TEST(FileOps, AReplacedFileKeepsItsMode)
{
    QTemporaryDir dir;
    for (const mode_t before : { mode_t(0644), mode_t(0600), mode_t(0640) }) {
        const QString path = dir.filePath(QStringLiteral("note-%1").arg(before, 0, 8));
        ASSERT_TRUE(FileOps::writeAtomically(path, "first"));
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), before), 0);
        ASSERT_TRUE(FileOps::writeAtomically(path, "second"));
        EXPECT_EQ(fileBytes(path), "second");
        EXPECT_EQ(fileMode(path), before) << std::oct << before;
    }
}

TEST(FileOps, CreateNeverReplaces)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("new.blocknote"));
    ASSERT_TRUE(FileOps::createAtomically(path, "first"));
    const auto again = FileOps::createAtomically(path, "second");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().kind, FileError::Kind::Exists);
    EXPECT_EQ(fileBytes(path), "first");
    EXPECT_EQ(fileMode(path), 0600u);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);
}

TEST(FileOps, FailedWriteReportsAndKeepsNothing)
{
    QTemporaryDir dir;
    const auto missing = FileOps::writeAtomically(dir.filePath(QStringLiteral("no/such/a.json")), "x");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().message.contains(QStringLiteral("a.json")));
}

// A full disk takes part of the data: the write fails, the file before it stays as it was, and nothing is left.
TEST(FileOps, AWriteThatDoesNotFitKeepsTheFileBefore)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("a.json"));
    ASSERT_TRUE(FileOps::writeAtomically(path, "first"));
    const QString created = dir.filePath(QStringLiteral("b.json"));
    const QByteArray large(8000, 'x');
    {
        const testsupport::FileSizeLimit full(4096);
        ASSERT_TRUE(full.active());
        EXPECT_FALSE(FileOps::writeAtomically(path, large));
        EXPECT_FALSE(FileOps::createAtomically(created, large));
    }
    EXPECT_EQ(fileBytes(path), "first");
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList { QStringLiteral("a.json") });
}

TEST(FileOps, RenameNeverReplaces)
{
    QTemporaryDir dir;
    const QString a = dir.filePath(QStringLiteral("a")), b = dir.filePath(QStringLiteral("b"));
    ASSERT_TRUE(FileOps::writeAtomically(a, "A"));
    ASSERT_TRUE(FileOps::writeAtomically(b, "B"));
    const auto clash = FileOps::renameNoReplace(a, b);
    ASSERT_FALSE(clash);
    EXPECT_EQ(clash.error().kind, FileError::Kind::Exists);
    EXPECT_EQ(fileBytes(a), "A");
    EXPECT_EQ(fileBytes(b), "B");

    const QString c = dir.filePath(QStringLiteral("c"));
    ASSERT_TRUE(FileOps::renameNoReplace(a, c));
    EXPECT_FALSE(QFile::exists(a));
    EXPECT_EQ(fileBytes(c), "A");

    // Folders too: a folder never replaces an empty folder of the same name.
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("f1/inner")));
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("f2")));
    EXPECT_FALSE(FileOps::renameNoReplace(dir.filePath(QStringLiteral("f1")), dir.filePath(QStringLiteral("f2"))));
    EXPECT_TRUE(QDir(dir.filePath(QStringLiteral("f1/inner"))).exists());

    const auto gone = FileOps::renameNoReplace(dir.filePath(QStringLiteral("missing")), c + u'2');
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().kind, FileError::Kind::NotFound);
}

TEST(FileOps, EnsureFolderCreatesPrivateParents)
{
    QTemporaryDir dir;
    const QString deep = dir.filePath(QStringLiteral("x/y/z"));
    ASSERT_TRUE(FileOps::ensureFolder(deep));
    EXPECT_EQ(fileMode(deep), 0700u);
    EXPECT_EQ(fileMode(dir.filePath(QStringLiteral("x"))), 0700u);
    ASSERT_TRUE(FileOps::ensureFolder(deep)); // already there
    ASSERT_TRUE(FileOps::writeAtomically(dir.filePath(QStringLiteral("file")), "x"));
    EXPECT_FALSE(FileOps::ensureFolder(dir.filePath(QStringLiteral("file"))));
    // A link that leads nowhere is not a folder, and none can be made in its place.
    ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("nowhere")), dir.filePath(QStringLiteral("dangling"))));
    EXPECT_FALSE(FileOps::ensureFolder(dir.filePath(QStringLiteral("dangling"))));
    EXPECT_FALSE(FileOps::ensureFolder(dir.filePath(QStringLiteral("dangling/inner"))));
}

TEST(FileOps, FreeNamesSkipEveryEntryOfTheFolder)
{
    QTemporaryDir dir;
    const auto make
        = [&](const char* name) { ASSERT_TRUE(FileOps::writeAtomically(dir.filePath(QString::fromUtf8(name)), "x")); };
    make("Note.blocknote");
    make("Note 1.blocknote");
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("Folder")));
    ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("nowhere")), dir.filePath(QStringLiteral("Link"))));
    ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("nowhere")), dir.filePath(QStringLiteral("Link 1.blocknote"))));

    const struct
    {
        const char* stem;
        const char* suffix;
        const char* ownName;
        const char* expected;
    } cases[] = {
        { "Fresh", ".blocknote", "", "Fresh.blocknote" },
        { "Note", ".blocknote", "", "Note 2.blocknote" },
        { "Note", "", "", "Note" }, // another suffix is another name
        { "Folder", "", "", "Folder 1" },
        { "Link", "", "", "Link 1" }, // a link that leads nowhere takes its name
        { "Link", ".blocknote", "", "Link.blocknote" },
        { "Link 1", ".blocknote", "", "Link 1 1.blocknote" },
        { "Note", ".blocknote", "Note 1.blocknote", "Note 1.blocknote" }, // its own name counts as free
        { "Folder", "", "Folder", "Folder" },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FileOps::freeName(
                      dir.path(), QString::fromUtf8(c.stem), QString::fromUtf8(c.suffix), QString::fromUtf8(c.ownName)),
            QString::fromUtf8(c.expected))
            << c.stem << c.suffix;
    }
    // The recordings' numbering: "_2", "_3"... before the extension.
    make("rec.wav");
    make("rec_2.wav");
    EXPECT_EQ(FileOps::freeName(dir.path(), QStringLiteral("rec"), QStringLiteral(".wav"), {}, { u'_', 2 }),
        QStringLiteral("rec_3.wav"));
    EXPECT_EQ(FileOps::freeName(dir.path(), QStringLiteral("new"), QStringLiteral(".wav"), {}, { u'_', 2 }),
        QStringLiteral("new.wav"));
    EXPECT_TRUE(FileOps::entryExists(dir.filePath(QStringLiteral("Link"))));
    EXPECT_TRUE(FileOps::entryExists(dir.filePath(QStringLiteral("Folder"))));
    EXPECT_FALSE(FileOps::entryExists(dir.filePath(QStringLiteral("nowhere"))));
    EXPECT_FALSE(FileOps::entryExists(dir.filePath(QStringLiteral("Link/inner"))));
}

} // namespace
