#pragma once

#include <QList>
#include <QStandardItemModel>

#include "notes/FileTreeNode.h"

class DocumentManager;

// The notes tree as an item model: one row per folder or note of DocumentManager::fileTree, rebuilt whole from it.
// Rows drag as text/uri-list. A drop lands on a folder row, or on the folder among whose children it falls; the
// root level and note rows refuse. Each dropped item of the notes is moved into that folder through the manager.
//
// Thread rule: GUI thread only. The manager outlives the model.
class FileTreeModel : public QStandardItemModel
{
    Q_OBJECT

public:
    enum Role { PathRole = Qt::UserRole + 1, IsFolderRole };

    explicit FileTreeModel(DocumentManager& documents, QObject* parent = nullptr);

    /// Replaces every row with `tree`, in its order.
    void setTree(const QList<FileTreeNode>& tree);
    /// The row of the item at `path`, or an invalid index.
    QModelIndex indexForPath(const QString& path) const;

    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    Qt::DropActions supportedDropActions() const override;
    Qt::DropActions supportedDragActions() const override;
    bool canDropMimeData(
        const QMimeData* data, Qt::DropAction action, int row, int column, const QModelIndex& parent) const override;
    bool dropMimeData(
        const QMimeData* data, Qt::DropAction action, int row, int column, const QModelIndex& parent) override;

signals:
    /// Items of one drop could not be moved or copied: each reason, one per line, ready to show.
    void dropFailed(const QString& title, const QString& message);

private:
    DocumentManager& m_documents;
};
