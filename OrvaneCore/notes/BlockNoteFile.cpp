/*
 * Converts a note between its JSON bytes and a value holding version, title and blocks. Reading
 * goes from a size-capped file read through parsing and field checks to decoding block by block;
 * writing encodes the blocks first and then wraps them in the document object. Both directions
 * stop at the first error, so no caller receives a half-built note.
 */
#include "notes/BlockNoteFile.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "base/JsonRecords.h"

namespace
{

// The document object and its "blocks" array stand around every block.
constexpr int kBlockDepth = 2;

// Encodes in order and gives up at the first block that fails, returning its error instead of a
// partial array.
Expected<QJsonArray, JsonError> encodeBlocks(const JSONValue::Array& blocks)
{
    QJsonArray array;
    for (const JSONValue& block : blocks) {
        auto json = block.toJson(kBlockDepth);
        if (!json)
            return makeUnexpected(json.error());
        array.append(*json);
    }
    return array;
}

} // namespace

BlockNoteFile BlockNoteFile::empty()
{
    const JSONValue paragraph = JSONValue::object({
        { QStringLiteral("type"), JSONValue::string(QStringLiteral("paragraph")) },
        { QStringLiteral("content"), JSONValue::array({}) },
    });
    return { currentVersion, QStringLiteral("Untitled"), { paragraph } };
}

Expected<QByteArray, JsonError> BlockNoteFile::toJSON() const
{
    auto encoded = encodeBlocks(blocks);
    if (!encoded)
        return makeUnexpected(encoded.error());
    const QJsonObject document {
        { QStringLiteral("version"), version },
        { QStringLiteral("title"), title },
        { QStringLiteral("blocks"), *encoded },
    };
    // QJsonObject keeps its keys sorted, so the indented output has sorted keys at every level.
    return QJsonDocument(document).toJson(QJsonDocument::Indented);
}

Expected<BlockNoteFile, JsonError> BlockNoteFile::fromJSON(const QByteArray& bytes)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    // Excessive nesting is a parse error too, so it is picked out before the general test below
    // would report it as Syntax.
    if (parseError.error == QJsonParseError::DeepNesting)
        return makeUnexpected(JsonError { JsonError::Kind::TooDeep, parseError.errorString() });
    if (parseError.error != QJsonParseError::NoError)
        return makeUnexpected(JsonError { JsonError::Kind::Syntax, parseError.errorString() });
    if (!document.isObject())
        return makeUnexpected(JsonError { JsonError::Kind::TypeMismatch, QStringLiteral("Expected a note object.") });
    const QJsonObject object = document.object();

    const auto version = JsonRecords::member(object, QStringLiteral("version"));
    if (!version)
        return makeUnexpected(version.error());
    // An integer only: a fraction, a string or a number beyond 64 bits is not a version.
    const qint64 versionNumber = version->toInteger(0);
    // toInteger() returns its argument when the value is no whole 64-bit number, so two different
    // defaults expose that: 1.5 gives 0 and then 1 and is refused, while a real 0 gives 0 both
    // times and passes.
    if (!version->isDouble() || version->toInteger(1) != versionNumber)
        return makeUnexpected(JsonError::typeMismatch(QStringLiteral("version"), QStringLiteral("an integer")));
    auto title = JsonRecords::string(object, QStringLiteral("title"));
    if (!title)
        return makeUnexpected(title.error());
    const auto blockArray = JsonRecords::array(object, QStringLiteral("blocks"));
    if (!blockArray)
        return makeUnexpected(blockArray.error());

    BlockNoteFile note { versionNumber, std::move(title).value(), {} };
    note.blocks.reserve(size_t(blockArray->size()));
    for (const QJsonValue& value : *blockArray) {
        auto block = JSONValue::fromJson(value, kBlockDepth);
        if (!block)
            return makeUnexpected(block.error());
        note.blocks.push_back(std::move(block).value());
    }
    return note;
}

std::optional<QString> BlockNoteFile::blocksJSONString() const
{
    // The same depth allowance as in toJSON() applies, so blocks nested too deeply to save also
    // give nothing here.
    auto encoded = encodeBlocks(blocks);
    if (!encoded)
        return std::nullopt;
    return QString::fromUtf8(QJsonDocument(*encoded).toJson(QJsonDocument::Compact));
}

Expected<QByteArray, FileError> BlockNoteFile::readBytes(const QString& path)
{
    return FileOps::readRegularFile(path, kMaxFileBytes);
}

Expected<BlockNoteRead, BlockNoteReadError> BlockNoteFile::read(const QString& path)
{
    auto bytes = readBytes(path);
    if (!bytes)
        return makeUnexpected(BlockNoteReadError { bytes.error(), {} });
    auto decoded = fromJSON(*bytes);
    // The empty file error tells callers to look at the decoder's reason instead.
    if (!decoded)
        return makeUnexpected(BlockNoteReadError { std::nullopt, decoded.error() });
    // The bytes are moved out only now, after fromJSON() has read them.
    return BlockNoteRead { std::move(decoded).value(), std::move(bytes).value() };
}
