#pragma once

#include <memory>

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
    /// Takes the editor page's whole block array (JSON text): replaces the blocks, keeps title and version, and
    /// marks the note changed. Text that is no JSON array changes nothing and reports nothing.
    void updateBlocks(const QString& blocksJSON);

    /// The note file type's MIME name (shared-mime-info, "*.blocknote").
    static constexpr const char* kMimeType = "application/x-orvane-blocknote";
    /// Reads a note file into a new, clean document. A path that holds no regular file (a folder, say) is a
    /// corrupt file; bytes that are no note give the decoder's error.
    static Expected<std::unique_ptr<BlockNoteDocument>, JsonError> read(const QString& path);
    /// The bytes written for the document: BlockNoteFile::toJSON() of its file.
    Expected<QByteArray, JsonError> snapshot() const { return m_file.toJSON(); }

    bool hasUnsavedChanges() const { return m_hasUnsavedChanges; }
    void setHasUnsavedChanges(bool changed);

signals:
    void fileChanged();
    void hasUnsavedChangesChanged();

private:
    BlockNoteFile m_file;
    bool m_hasUnsavedChanges = false;
};
