/*
 * Checks the note format in both directions: bytes to BlockNoteFile through fromJSON() and read(),
 * and back through toJSON() and blocksJSONString(). Most tests build JSON with noteWithBlocks() or
 * nested(), decode it, and compare values or the kind of error. Written output has to be readable
 * again, so the nesting limit is checked on both sides. The last test works on real directory
 * entries and separates failures to get at the file from failures to decode its content.
 */
#include "notes/BlockNoteFile.h"

#include <sys/stat.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace
{

// Wraps a string in the given number of arrays, so nested(2) is [["core"]]. It is built from the
// inside out, without any parser, to get values that fromJSON() would refuse.
JSONValue nested(int levels)
{
    JSONValue value = JSONValue::string(QStringLiteral("core"));
    for (int i = 0; i < levels; ++i)
        value = JSONValue::array({ value });
    return value;
}

// The blocks are pasted in as raw text, so a caller can pass any JSON value and control its exact
// depth and key order.
QByteArray noteWithBlocks(const QByteArray& blocks)
{
    return R"({"version": 1, "title": "T", "blocks": )" + blocks + "}";
}

TEST(BlockNoteFile, EmptyTemplateFileIsSortedAndIndented)
{
    const auto bytes = BlockNoteFile::empty().toJSON();
    ASSERT_TRUE(bytes);
    // Compared byte by byte: keys in sorted order, four spaces per level, an empty array with its
    // closing bracket on a line of its own, and a newline at the end. Any change in the writer's
    // layout fails here.
    EXPECT_EQ(*bytes,
        "{\n"
        "    \"blocks\": [\n"
        "        {\n"
        "            \"content\": [\n"
        "            ],\n"
        "            \"type\": \"paragraph\"\n"
        "        }\n"
        "    ],\n"
        "    \"title\": \"Untitled\",\n"
        "    \"version\": 1\n"
        "}\n");
    EXPECT_EQ(BlockNoteFile::fromJSON(*bytes).value(), BlockNoteFile::empty());
    EXPECT_EQ(BlockNoteFile::empty().version, BlockNoteFile::currentVersion);
}

TEST(BlockNoteFile, RoundTripKeepsEveryValue)
{
    const QByteArray file = R"({
        "version": 7, "title": "Caf\u00e9 \u2615 \u4f1a\u8b70", "unknown": {"x": 1},
        "blocks": [
            {"type": "heading", "props": {"level": 1, "isToggleable": false, "ratio": 0.25, "big": 12345678901},
             "content": [{"type": "text", "text": "Gr\u00fc\u00dfe \ud83d\ude00", "styles": {"bold": true}}],
             "children": [], "id": null},
            "a bare string", 0, 1, true, -2.5e-3, [[[]]]
        ]})";
    const auto note = BlockNoteFile::fromJSON(file);
    ASSERT_TRUE(note) << qPrintable(note.error().message);
    EXPECT_EQ(note->version, 7);
    EXPECT_EQ(note->title, QStringLiteral("Caf\u00e9 \u2615 \u4f1a\u8b70"));
    // The heading, the string, 0, 1, true, -2.5e-3 and the nested arrays: blocks need not be
    // objects.
    ASSERT_EQ(note->blocks.size(), 7u);
    const JSONValue& heading = note->blocks[0];
    const JSONValue* props = heading.find(u"props");
    ASSERT_TRUE(props);
    EXPECT_EQ(props->find(u"level")->type(), JSONValue::Type::Number);
    EXPECT_EQ(props->find(u"level")->toNumber(), 1.0);
    EXPECT_EQ(props->find(u"isToggleable")->type(), JSONValue::Type::Bool);
    EXPECT_TRUE(heading.find(u"id")->isNull());
    EXPECT_EQ(
        heading.find(u"content")->toArray()[0].find(u"text")->toString(), QStringLiteral("Gr\u00fc\u00dfe \U0001F600"));
    // 0 and 1 are numbers, true is a boolean.
    EXPECT_EQ(note->blocks[2], JSONValue::number(0));
    EXPECT_EQ(note->blocks[3], JSONValue::number(1));
    EXPECT_EQ(note->blocks[4], JSONValue::boolean(true));
    // A boolean must not compare equal to the number 1, or true could turn into 1 unnoticed.
    EXPECT_NE(note->blocks[4], JSONValue::number(1));

    const auto written = note->toJSON();
    ASSERT_TRUE(written);
    EXPECT_TRUE(written->contains("\"level\": 1,")) << written->constData();
    EXPECT_TRUE(written->contains("\"big\": 12345678901,"));
    // No comma follows the 7, because "version" sorts last among the three keys.
    EXPECT_TRUE(written->contains("\"version\": 7\n"));
    EXPECT_FALSE(written->contains("unknown")); // extra keys are not written back
    EXPECT_LT(written->indexOf("\"blocks\""), written->indexOf("\"title\""));
    EXPECT_LT(written->indexOf("\"children\""), written->indexOf("\"content\""));
    EXPECT_EQ(BlockNoteFile::fromJSON(*written).value(), *note);
}

TEST(BlockNoteFile, ObjectsCompareAsMaps)
{
    const auto a = BlockNoteFile::fromJSON(noteWithBlocks(R"([{"a": 1, "b": [true, null]}])"));
    // Same content as the first note with the keys swapped and 1 spelled 1.0; neither may count as
    // a difference. In the third note the array elements are swapped, and array order does count.
    const auto b = BlockNoteFile::fromJSON(noteWithBlocks(R"([{"b": [true, null], "a": 1.0}])"));
    const auto c = BlockNoteFile::fromJSON(noteWithBlocks(R"([{"b": [null, true], "a": 1}])"));
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(*a, *b);
    EXPECT_NE(*a, *c);
    // With a repeated key the last value wins: k is first 1, then null, and the object equals one
    // holding just null.
    EXPECT_EQ(JSONValue::object(
                  { { QStringLiteral("k"), JSONValue::number(1) }, { QStringLiteral("k"), JSONValue::null() } }),
        JSONValue::object({ { QStringLiteral("k"), JSONValue::null() } }));
}

// Syntax stands for text that does not parse, KeyNotFound for an absent key, TypeMismatch for a
// key with an unusable value. The last covers numbers too: 1.5 is not whole and 1e30 is far beyond
// any integer type, so neither may be rounded or cut to fit.
TEST(BlockNoteFile, DecodeFailures)
{
    const struct
    {
        const char* what;
        QByteArray file;
        JsonError::Kind kind;
    } cases[] = {
        { "not JSON", "{\"version\": 1,", JsonError::Kind::Syntax },
        { "an array", "[]", JsonError::Kind::TypeMismatch },
        { "no version", R"({"title": "T", "blocks": []})", JsonError::Kind::KeyNotFound },
        { "version as string", R"({"version": "1", "title": "T", "blocks": []})", JsonError::Kind::TypeMismatch },
        { "fractional version", R"({"version": 1.5, "title": "T", "blocks": []})", JsonError::Kind::TypeMismatch },
        { "huge version", R"({"version": 1e30, "title": "T", "blocks": []})", JsonError::Kind::TypeMismatch },
        { "null title", R"({"version": 1, "title": null, "blocks": []})", JsonError::Kind::TypeMismatch },
        { "no blocks", R"({"version": 1, "title": "T"})", JsonError::Kind::KeyNotFound },
        { "blocks as object", R"({"version": 1, "title": "T", "blocks": {}})", JsonError::Kind::TypeMismatch },
    };
    for (const auto& c : cases) {
        const auto note = BlockNoteFile::fromJSON(c.file);
        ASSERT_FALSE(note) << c.what;
        EXPECT_EQ(note.error().kind, c.kind) << c.what;
        EXPECT_FALSE(note.error().message.isEmpty()) << c.what;
    }
}

TEST(BlockNoteFile, DeepNestingIsRefusedNotOverflowed)
{
    // Gives bare brackets: 2 levels make [[]]. The outermost pair serves as the blocks array
    // itself.
    const auto nestedBlocks
        = [](int levels) -> QByteArray { return QByteArray(levels, '[') + QByteArray(levels, ']'); };
    EXPECT_TRUE(BlockNoteFile::fromJSON(noteWithBlocks(nestedBlocks(200))));
    // The limit lies somewhere above the 200 accepted before and below 300. The largest count
    // would exhaust the stack of a parser that recursed without a limit, so the refusal has to
    // come during parsing.
    for (int levels : { 300, 5000, 200000 }) {
        const auto note = BlockNoteFile::fromJSON(noteWithBlocks(nestedBlocks(levels)));
        ASSERT_FALSE(note) << levels;
        EXPECT_EQ(note.error().kind, JsonError::Kind::TooDeep) << levels;
    }
    // A document built in code that could not be read back is not written either.
    BlockNoteFile deep { 1, QStringLiteral("deep"), { nested(300) } };
    const auto written = deep.toJSON();
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().kind, JsonError::Kind::TooDeep);
    // The compact form keeps the same limit as toJSON().
    EXPECT_FALSE(deep.blocksJSONString());
    deep.blocks = { nested(200) };
    ASSERT_TRUE(deep.toJSON());
    EXPECT_EQ(BlockNoteFile::fromJSON(*deep.toJSON()).value(), deep);
}

TEST(BlockNoteFile, BlocksJSONStringIsCompact)
{
    BlockNoteFile note { 1, QStringLiteral("T"), {} };
    EXPECT_EQ(note.blocksJSONString(), QStringLiteral("[]"));
    note.blocks = BlockNoteFile::empty().blocks;
    note.blocks.push_back(JSONValue::string(QStringLiteral("\u00e9\n")));
    const auto text = note.blocksJSONString();
    ASSERT_TRUE(text);
    // None of the values contains a space, so a space could come only from formatting.
    EXPECT_FALSE(text->contains(u' '));
    const QJsonDocument parsed = QJsonDocument::fromJson(text->toUtf8());
    ASSERT_TRUE(parsed.isArray());
    // The newline has to be escaped in the compact text; a raw one inside a string would make the
    // parse above fail.
    EXPECT_EQ(parsed.array()[1].toString(), QStringLiteral("\u00e9\n"));
    EXPECT_EQ(parsed.array()[0].toObject()[u"type"].toString(), u"paragraph");
}

} // namespace

namespace
{

// The one reader of note files: what each kind of entry gives.
TEST(BlockNoteFile, ReadGivesTheNoteAndItsBytesOrWhyNot)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The QFile is closed when the lambda returns, so the bytes are on disk before read() opens
    // the path.
    const auto write = [&](const QString& name, const QByteArray& bytes) {
        QFile file(dir.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return file.fileName();
    };
    const QByteArray good = noteWithBlocks("[]");
    const auto read = BlockNoteFile::read(write(QStringLiteral("a.blocknote"), good));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->file.title, u"T");
    EXPECT_EQ(read->bytes, good);

    const auto garbage = BlockNoteFile::read(write(QStringLiteral("b.blocknote"), "not json"));
    ASSERT_FALSE(garbage);
    // The file itself was readable, so the file part of the error stays empty; it is set when the
    // file could not be read at all.
    EXPECT_FALSE(garbage.error().file.has_value());

    const auto missing = BlockNoteFile::read(dir.filePath(QStringLiteral("none.blocknote")));
    ASSERT_FALSE(missing);
    ASSERT_TRUE(missing.error().file.has_value());
    EXPECT_EQ(missing.error().file->kind, FileError::Kind::NotFound);

    // A pipe is never read: the caller would wait for a writer for good.
    const QString fifo = dir.filePath(QStringLiteral("pipe.blocknote"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const auto pipe = BlockNoteFile::read(fifo);
    ASSERT_FALSE(pipe);
    ASSERT_TRUE(pipe.error().file.has_value());
    EXPECT_EQ(pipe.error().file->kind, FileError::Kind::NotRegular);
    // readBytes() refuses the pipe by the same rule, but returns the FileError directly instead of
    // wrapped in the read error.
    EXPECT_EQ(BlockNoteFile::readBytes(fifo).error().kind, FileError::Kind::NotRegular);

    QFile big(dir.filePath(QStringLiteral("big.blocknote")));
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    // One byte over the limit is the smallest size that must be refused. resize() sets the length
    // without the test having to write that much data.
    ASSERT_TRUE(big.resize(BlockNoteFile::kMaxFileBytes + 1));
    big.close();
    const auto tooLarge = BlockNoteFile::read(big.fileName());
    ASSERT_FALSE(tooLarge);
    ASSERT_TRUE(tooLarge.error().file.has_value());
    EXPECT_EQ(tooLarge.error().file->kind, FileError::Kind::TooLarge);
}

} // namespace
