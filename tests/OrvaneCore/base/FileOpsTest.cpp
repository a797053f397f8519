#include "base/FileOps.h"

#include <cerrno>
#include <cstring>

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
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

// A link at the path: followed by default, so the file it leads to gets the data; replaced with AtLink::Replace,
// so the new file takes the link's place and the file it led to stays byte for byte, as does its mode.
TEST(FileOps, AWriteFollowsALinkOrReplacesIt)
{
    for (const FileOps::AtLink atLink : { FileOps::AtLink::Follow, FileOps::AtLink::Replace }) {
        const bool replace = atLink == FileOps::AtLink::Replace;
        SCOPED_TRACE(replace ? "Replace" : "Follow");
        QTemporaryDir dir;
        QTemporaryDir elsewhere;
        const QString target = elsewhere.filePath(QStringLiteral("theirs"));
        ASSERT_TRUE(FileOps::writeAtomically(target, "theirs"));
        ASSERT_EQ(::chmod(QFile::encodeName(target).constData(), 0644), 0);
        const QString path = dir.filePath(QStringLiteral("a.json"));
        ASSERT_TRUE(QFile::link(target, path));

        ASSERT_TRUE(FileOps::writeAtomically(path, "ours", atLink));
        EXPECT_EQ(fileBytes(path), "ours");
        EXPECT_EQ(QFileInfo(path).isSymLink(), !replace);
        EXPECT_EQ(fileBytes(target), replace ? "theirs" : "ours");
        EXPECT_EQ(fileMode(target), 0644u);
        EXPECT_EQ(fileMode(path), replace ? 0600u : 0644u);
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
            QStringList { QStringLiteral("a.json") });
    }
    // A pipe at the path is replaced as well, without waiting for a reader.
    QTemporaryDir dir;
    const QString pipe = dir.filePath(QStringLiteral("pipe.json"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0644), 0);
    ASSERT_TRUE(FileOps::writeAtomically(pipe, "ours", FileOps::AtLink::Replace));
    EXPECT_TRUE(QFileInfo(pipe).isFile());
    EXPECT_EQ(fileBytes(pipe), "ours");
    EXPECT_EQ(fileMode(pipe), 0600u);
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

// A full disk takes part of the data: the write fails and says the system's reason, the file before it stays as it
// was, and nothing is left.
TEST(FileOps, AWriteThatDoesNotFitKeepsTheFileBefore)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("a.json"));
    ASSERT_TRUE(FileOps::writeAtomically(path, "first"));
    const QString created = dir.filePath(QStringLiteral("b.json"));
    const QString reason = QString::fromLocal8Bit(std::strerror(EFBIG)); // what the size limit gives for a full disk
    for (const QByteArray& large : { QByteArray(8000, 'x'), QByteArray(3000, 'x') }) {
        const testsupport::FileSizeLimit full(2048);
        ASSERT_TRUE(full.active());
        const auto written = FileOps::writeAtomically(path, large);
        ASSERT_FALSE(written);
        EXPECT_EQ(written.error().message.toStdString(),
            QStringLiteral("Could not write \u201c%1\u201d: %2").arg(path, reason).toStdString());
        const auto made = FileOps::createAtomically(created, large);
        ASSERT_FALSE(made);
        EXPECT_TRUE(made.error().message.endsWith(reason)) << made.error().message.toStdString();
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

// A name that is not valid UTF-8 comes back byte for byte from its path, and shows "\ufffd" for each byte that is
// no UTF-8; a valid name is Qt's own. UTF-8 for a surrogate or an overlong form is no valid UTF-8 either.
TEST(FileOps, NativeNamesComeBackByteForByte)
{
    const struct
    {
        const char* name;
        QByteArray native;
        QString shown;
        bool kept;
    } cases[] = {
        { "ascii", "plain.blocknote", u"plain.blocknote"_qs, false },
        { "utf8", "caf\xc3\xa9", u"caf\u00e9"_qs, false },
        { "latin1", "caf\xe9", u"caf\ufffd"_qs, true },
        { "truncated", "ab\xe2\x82", u"ab\ufffd\ufffd"_qs, true },
        { "overlong", "\xc0\xaf/x", u"\ufffd\ufffd/x"_qs, true },
        { "surrogate", "\xed\xa0\x80", u"\ufffd\ufffd\ufffd"_qs, true },
        { "mixed", "\xff\xc3\xa9\xfe", u"\ufffd\u00e9\ufffd"_qs, true },
    };
    for (const auto& c : cases) {
        const QString path = FileOps::pathFromNative(c.native);
        EXPECT_EQ(FileOps::nativePath(path), c.native) << c.name;
        EXPECT_EQ(FileOps::displayName(path), c.shown) << c.name;
        EXPECT_EQ(FileOps::hasNativeBytes(path), c.kept) << c.name;
    }
}

// Only a regular file within the limit is read; a pipe with no writer is refused at once instead of waiting.
TEST(FileOps, ReadsOnlyARegularFileWithinItsLimit)
{
    QTemporaryDir dir;
    const QString small = dir.filePath(u"small"_qs);
    ASSERT_TRUE(FileOps::writeAtomically(small, "12345"));
    const QString fifo = dir.filePath(u"fifo"_qs);
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);

    EXPECT_EQ(FileOps::readRegularFile(small, 5).value(), "12345");
    EXPECT_EQ(FileOps::readRegularFile(small, 4).error().kind, FileError::Kind::TooLarge);
    EXPECT_EQ(FileOps::readRegularFile(fifo, 5).error().kind, FileError::Kind::NotRegular);
    EXPECT_EQ(FileOps::readRegularFile(u"/dev/zero"_qs, 5).error().kind, FileError::Kind::NotRegular);
    EXPECT_EQ(FileOps::readRegularFile(dir.path(), 5).error().kind, FileError::Kind::NotRegular);
    EXPECT_EQ(FileOps::readRegularFile(dir.filePath(u"missing"_qs), 5).error().kind, FileError::Kind::NotFound);
}
