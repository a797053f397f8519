#include "notes/BlockNoteDocument.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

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
    auto value = JSONValue::fromJson(QJsonValue(parsed.array()));
    if (!value)
        return;
    m_file.blocks = value->toArray();
    emit fileChanged();
    setHasUnsavedChanges(true);
}

Expected<std::unique_ptr<BlockNoteDocument>, JsonError> BlockNoteDocument::read(const QString& path)
{
    QFile file(path);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly))
        return makeUnexpected(JsonError { JsonError::Kind::InvalidValue,
            QStringLiteral(
                "The file \u201c%1\u201d couldn\u2019t be opened because it isn\u2019t in the correct format.")
                .arg(QFileInfo(path).fileName()) });
    auto decoded = BlockNoteFile::fromJSON(file.readAll());
    if (!decoded)
        return makeUnexpected(decoded.error());
    return std::make_unique<BlockNoteDocument>(std::move(*decoded));
}
