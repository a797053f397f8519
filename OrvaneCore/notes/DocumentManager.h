#pragma once

#include <QFileSystemWatcher>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>

#include <memory>

#include "Expected.h"
#include "base/SharedInstance.h"
#include "notes/FileTreeNode.h"

class DataFolder;

// The notes tree below the data root's "Notes" folder: folders and ".blocknote" files. Every file operation
// rebuilds the whole tree from disk; a watcher on the root folder rebuilds it when other programs change the root's
// entries. When the data root changes the tree re-roots at the new "Notes" folder.
//
// Thread rule: the instance and its tree belong to the GUI thread.
class DocumentManager : public QObject, public SharedInstance<DocumentManager>
{
    Q_OBJECT
    Q_PROPERTY(QString rootFolder READ rootFolder NOTIFY rootFolderChanged)

public:
    /// Why a file operation of the notes tree did not take place.
    struct Error
    {
        QString message;
    };

    /// Roots the tree at the data root's "Notes" folder (created when missing), starts watching it and follows the
    /// data root when it changes. `dataFolder` outlives the manager.
    explicit DocumentManager(DataFolder& dataFolder, QObject* parent = nullptr);
    ~DocumentManager() override;

    QString rootFolder() const { return m_rootFolder; }
    /// The nodes directly inside the root folder: folders first, then notes, each in natural order.
    const QList<FileTreeNode>& fileTree() const { return m_fileTree; }

    /// Rebuilds the tree from disk.
    void refresh();
    /// Re-roots the tree and its watcher at `folder`; creates nothing.
    void setRootFolder(const QString& folder);
    /// Re-roots at the data root's "Notes" folder, creating it when missing.
    void reloadFromOrvaneFolder();

    /// Writes a new empty note titled `title` in `folder` (the root when empty), named "<title>", "<title> 1", ...
    /// whichever names no entry of the folder yet, a link leading nowhere included.
    Expected<QString, Error> createNewDocument(const QString& title, const QString& folder = {});
    /// Creates a folder; an existing folder of that name is returned as it is.
    Expected<QString, Error> createFolder(const QString& name, const QString& parent = {});
    /// ("Notes (root)", root) and then every folder below it as ("A/B", path), depth first in natural order.
    QList<QPair<QString, QString>> allFolders() const;
    /// Renames in place, keeping a note's extension; never replaces an existing item.
    Expected<QString, Error> renameItem(const QString& path, const QString& newName);
    /// Moves into another folder of the tree, taking "<name> N" when the name is taken; never replaces.
    Expected<QString, Error> moveItem(const QString& path, const QString& targetFolder);
    /// Copies a note file or a folder from outside the notes into a folder of the tree, named as moveItem() would;
    /// the original stays. Of a folder only its real subfolders and note files are copied; a link is never
    /// followed, and a link or another kind of file given itself is refused.
    Expected<QString, Error> copyItemIn(const QString& path, const QString& targetFolder);
    /// Whether `path` is in the notes (the root or below it, seen through links).
    bool isInNotes(const QString& path) const { return isInsideRoot(path); }
    /// The note with the latest modification time anywhere in the tree, or empty.
    QString mostRecentDocument() const;
    /// Moves a note or folder of the tree to the Trash; when that fails the item stays where it is. Refuses the
    /// root itself and anything outside it, also by ".." or through a link that leads out; a link in the tree
    /// goes itself, never what it leads to.
    Expected<void, Error> deleteItem(const QString& path);

    /// Whether `name` can be a single file or folder name: not empty, ".", "..", nor holding "/" or controls.
    static std::optional<QString> nameProblem(const QString& name);

signals:
    void rootFolderChanged();
    void fileTreeChanged();
    /// A rename or move of this manager's took the note or folder at `from` to `to` (both absolute, cleaned), so
    /// whoever holds a note at or below `from` can follow it.
    void itemMoved(const QString& from, const QString& to);
    /// A delete of this manager's is about to take the note or folder at `path` (absolute, cleaned) to the Trash,
    /// so whoever holds a note at or below it can write it first.
    void itemAboutToBeRemoved(const QString& path);
    /// A delete of this manager's took the note or folder at `path` (absolute, cleaned) away.
    void itemRemoved(const QString& path);

private:
    void startWatching();
    void stopWatching();
    void setFileTree(QList<FileTreeNode> tree);
    bool isInsideRoot(const QString& path) const;

    DataFolder& m_dataFolder;
    QString m_rootFolder;
    QList<FileTreeNode> m_fileTree;
    std::unique_ptr<QFileSystemWatcher> m_watcher;
};
