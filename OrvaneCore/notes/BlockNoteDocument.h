#pragma once

#include <QObject>

#include "notes/BlockNoteFile.h"

// The note open in the editor: its content and whether the user changed it since it was read or last saved. The
// navigation state makes one for each note it opens and replaces it, never refills it; the editor changes it.
//
// Thread rule: GUI thread only.
class BlockNoteDocument : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool hasUnsavedChanges READ hasUnsavedChanges WRITE setHasUnsavedChanges NOTIFY hasUnsavedChangesChanged)

public:
    explicit BlockNoteDocument(BlockNoteFile file = BlockNoteFile::empty(), QObject* parent = nullptr);

    const BlockNoteFile& file() const { return m_file; }
    /// Replaces the content; marks nothing (the editor sets hasUnsavedChanges itself).
    void setFile(BlockNoteFile file);
    bool hasUnsavedChanges() const { return m_hasUnsavedChanges; }
    void setHasUnsavedChanges(bool changed);

signals:
    void fileChanged();
    void hasUnsavedChangesChanged();

private:
    BlockNoteFile m_file;
    bool m_hasUnsavedChanges = false;
};
