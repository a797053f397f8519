#include "notes/BlockNoteDocument.h"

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
