#pragma once

#include <functional>

#include <QSet>
#include <QString>
#include <QTreeView>

class DocumentManager;
class FileTreeModel;
class NoteExportActions;
class QMenu;
class QStandardItem;

// The notes folder tree of the sidebar over FileTreeModel, rebuilt whole on every fileTreeChanged. A single click
// toggles a folder, a double click opens a note. Expansion is remembered by path and restored from the top after
// each rebuild, never inside a collapsed parent. The context menu is built for the clicked row at each request,
// that row selected first. Opening, creating, renaming and deleting go to the callbacks (deleting after the tree's
// confirmation); drops go to the manager through the model; exports and copies to NoteExportActions.
//
// Thread rule: GUI thread only. The manager and the export actions outlive the tree.
class FileTreeOutlineView : public QTreeView
{
    Q_OBJECT

public:
    struct Callbacks
    {
        std::function<void(const QString& path)> onOpenFile;
        std::function<void(const QString& folder)> onNewDocumentInFolder;
        std::function<void(const QString& folder)> onNewSubfolder;
        std::function<void(const QString& path, const QString& name)> onRenameItem;
        std::function<void(const QString& path)> onDeleteItem;
    };

    static constexpr int kRowHeight = 24;

    FileTreeOutlineView(
        DocumentManager& documents, NoteExportActions* exports, Callbacks callbacks, QWidget* parent = nullptr);

    FileTreeModel& fileModel() const { return *m_model; }
    const QSet<QString>& expandedPaths() const { return m_expanded; }

    /// The context menu of the row at `index` (an empty menu for none), as a right click there shows it; the caller
    /// owns it. Selects the row first.
    QMenu* contextMenuFor(const QModelIndex& index);
    /// The delete confirmation for the row at `index`; "Delete" calls onDeleteItem.
    void confirmDelete(const QModelIndex& index);

protected:
    void startDrag(Qt::DropActions supportedActions) override;

private:
    void rebuild();
    void restoreExpanded(const QModelIndex& parent);
    void onClicked(const QModelIndex& index);
    void onDoubleClicked(const QModelIndex& index);
    void showInFileManager(const QString& path);

    DocumentManager& m_documents;
    NoteExportActions* m_exports;
    Callbacks m_callbacks;
    FileTreeModel* m_model;
    QSet<QString> m_expanded;
};
