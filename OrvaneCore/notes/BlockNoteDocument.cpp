/*
 * Holds one note for the editor and announces changes to its content and to its unsaved mark
 * through separate signals. Edits arrive as JSON text, are decoded in full, and only then replace
 * the blocks. Loading from a path turns both kinds of read failure into a single JSON error.
 */
#include "notes/BlockNoteDocument.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

#include "base/FileOps.h"

BlockNoteDocument::BlockNoteDocument(BlockNoteFile file, QObject* parent)
    : QObject(parent)
    , m_file(std::move(file))
{ }

void BlockNoteDocument::setFile(BlockNoteFile file)
{
    m_file = std::move(file);
    emit fileChanged();
}

void BlockNoteDocument::setHasUnsavedChanges(bool changed)
{
    if (m_hasUnsavedChanges == changed)
        return;
    m_hasUnsavedChanges = changed;
    emit hasUnsavedChangesChanged();
}

void BlockNoteDocument::updateBlocks(const QString& blocksJSON)
{
    QJsonParseError error;
    const QJsonDocument parsed = QJsonDocument::fromJson(blocksJSON.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !parsed.isArray())
        return;
    // Decoding finishes before m_file is touched, so a value that fails here leaves the blocks and
    // the mark alone and emits nothing.
    auto value = JSONValue::fromJson(QJsonValue(parsed.array()));
    if (!value)
        return;
    m_file.blocks = value->toArray();
    emit fileChanged();
    // Slots that fileChanged calls directly still see the old mark.
    setHasUnsavedChanges(true);
}

Expected<std::unique_ptr<BlockNoteDocument>, JsonError> BlockNoteDocument::read(const QString& path)
{
    auto read = BlockNoteFile::read(path);
    // No file error means the bytes were read but did not decode, so the decoder's own reason is
    // passed on.
    if (!read && !read.error().file)
        return makeUnexpected(read.error().format);
    if (!read) {
        const QString name = QFileInfo(path).fileName();
        return makeUnexpected(JsonError { JsonError::Kind::InvalidValue,
            read.error().file->kind == FileError::Kind::TooLarge
                ? QStringLiteral("The file \u201c%1\u201d couldn\u2019t be opened because it is larger than %2 MB.")
                      .arg(name)
                      .arg(BlockNoteFile::kMaxFileBytes / (1024 * 1024))
                : QStringLiteral(
                    "The file \u201c%1\u201d couldn\u2019t be opened because it isn\u2019t in the correct format.")
                      .arg(name) });
    }
    return std::make_unique<BlockNoteDocument>(std::move(read->file));
}
