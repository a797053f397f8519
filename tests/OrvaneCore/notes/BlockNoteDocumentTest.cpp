/*
 * Exercises a note held in memory: replacing its blocks from JSON text, writing it out, and
 * loading it from disk. Tests start from note(), change it through updateBlocks(), then look at
 * file(), hasUnsavedChanges() and the bytes of snapshot(). Failed reads must name the kind of
 * error.
 */
#include "notes/BlockNoteDocument.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace
{

// The title differs from the template's "Untitled", so a test can tell that an update of the
// blocks left the rest alone.
BlockNoteFile note()
{
    BlockNoteFile file = BlockNoteFile::empty();
    file.title = QStringLiteral("Kept");
    return file;
}

} // namespace

TEST(BlockNoteDocument, UpdateBlocksTable)
{
    const struct
    {
        const char* name;
        const char* json;
        bool taken;
        // The template starts with one paragraph, so 1 after a refused text means the old blocks
        // are still there.
        qsizetype blocks; // after the update
    } cases[] = {
        { "empty array", "[]", true, 0 },
        { "two blocks", R"([{"type":"paragraph"},{"type":"heading","props":{"level":2}}])", true, 2 },
        { "object", R"({"type":"paragraph"})", false, 1 },
        { "not JSON", "[{", false, 1 },
        { "empty text", "", false, 1 },
    };
    for (const auto& c : cases) {
        BlockNoteDocument document(note());
        document.updateBlocks(QString::fromUtf8(c.json));
        EXPECT_EQ(document.hasUnsavedChanges(), c.taken) << c.name;
        EXPECT_EQ(document.file().blocks.size(), c.blocks) << c.name;
        EXPECT_EQ(document.file().title, u"Kept") << c.name;
        EXPECT_EQ(document.file().version, BlockNoteFile::currentVersion) << c.name;
    }
}

TEST(BlockNoteDocument, TakesABlockWholeAndIntegersStayIntegers)
{
    BlockNoteDocument document(note());
    // 9007199254740991 is 2^53 - 1: a double still holds it exactly, so it must come back digit
    // for digit.
    const QByteArray block = R"([{"a":[1,2.5,-3,true,false,null],"b":{"c":{"d":9007199254740991}},"level":2,"s":"x"}])";
    document.updateBlocks(QString::fromUtf8(block));

    const QByteArray written = document.snapshot().value();
    EXPECT_TRUE(written.contains(R"("level": 2,)")) << written.constData();
    EXPECT_TRUE(written.contains("9007199254740991")) << written.constData();
    // A 2 written as a double would show up here; the 2.5 in the input does not match.
    EXPECT_FALSE(written.contains("2.0")) << written.constData();
    const auto reread = BlockNoteFile::fromJSON(written).value();
    EXPECT_EQ(reread.blocks, document.file().blocks);
}

TEST(BlockNoteDocument, ReadTable)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("folder.blocknote"));
    // A folder bearing a note's name must give an error, not an empty note.
    QDir().mkpath(folder);
    const QString good = dir.filePath(QStringLiteral("good.blocknote"));
    const QString bad = dir.filePath(QStringLiteral("bad.blocknote"));
    QFile out(good);
    out.open(QIODevice::WriteOnly);
    out.write(note().toJSON().value());
    out.close();
    QFile badOut(bad);
    badOut.open(QIODevice::WriteOnly);
    // Valid JSON with title and version, so the absent "blocks" key is what makes the read fail.
    badOut.write(R"({"title":"no blocks","version":1})");
    badOut.close();

    auto read = BlockNoteDocument::read(good);
    ASSERT_TRUE(read.hasValue());
    EXPECT_EQ((*read)->file(), note());
    EXPECT_FALSE((*read)->hasUnsavedChanges());

    const auto fromFolder = BlockNoteDocument::read(folder);
    ASSERT_FALSE(fromFolder.hasValue());
    EXPECT_EQ(fromFolder.error().kind, JsonError::Kind::InvalidValue);
    EXPECT_TRUE(fromFolder.error().message.contains(u"isn\u2019t in the correct format"))
        << qPrintable(fromFolder.error().message);

    const auto notANote = BlockNoteDocument::read(bad);
    ASSERT_FALSE(notANote.hasValue());
    EXPECT_EQ(notANote.error().kind, JsonError::Kind::KeyNotFound);
}
