#include "sidebar/FileTreeModel.h"

#include <QColor>
#include <QFileInfo>
#include <QIcon>
#include <QMimeData>
#include <QUrl>

#include "notes/DocumentManager.h"
#include "widgets/PlainText.h"
#include "widgets/SymbolIcon.h"

namespace
{

QStandardItem* makeItem(const FileTreeNode& node, const QIcon& folderIcon, const QIcon& noteIcon)
{
    auto* item = new QStandardItem(node.isFolder ? folderIcon : noteIcon, node.name);
    item->setData(node.path, FileTreeModel::PathRole);
    item->setData(node.isFolder, FileTreeModel::IsFolderRole);
    item->setData(PlainText::toolTip(node.name), Qt::ToolTipRole);
    item->setData(node.isFolder ? QStringLiteral("Folder") : QStringLiteral("Document"), Qt::AccessibleTextRole);
    item->setEditable(false);
    item->setDragEnabled(true);
    item->setDropEnabled(node.isFolder);
    for (const FileTreeNode& child : node.children)
        item->appendRow(makeItem(child, folderIcon, noteIcon));
    return item;
}

} // namespace

FileTreeModel::FileTreeModel(DocumentManager& documents, QObject* parent)
    : QStandardItemModel(parent)
    , m_documents(documents)
{ }

void FileTreeModel::setTree(const QList<FileTreeNode>& tree)
{
    clear();
    const QColor tint(0x8e, 0x8e, 0x93);
    const QIcon folderIcon(SymbolIcon::pixmap(QStringLiteral("folder"), tint, 16, 2.0));
    const QIcon noteIcon(SymbolIcon::pixmap(QStringLiteral("doc.text"), tint, 16, 2.0));
    // The invisible root takes no drops: the root level refuses.
    invisibleRootItem()->setDropEnabled(false);
    for (const FileTreeNode& node : tree)
        appendRow(makeItem(node, folderIcon, noteIcon));
}

QModelIndex FileTreeModel::indexForPath(const QString& path) const
{
    const QModelIndexList found = match(index(0, 0), PathRole, path, 1, Qt::MatchExactly | Qt::MatchRecursive);
    return found.value(0);
}

QStringList FileTreeModel::mimeTypes() const
{
    return { QStringLiteral("text/uri-list") };
}

QMimeData* FileTreeModel::mimeData(const QModelIndexList& indexes) const
{
    QList<QUrl> urls;
    for (const QModelIndex& index : indexes)
        urls << QUrl::fromLocalFile(index.data(PathRole).toString());
    auto* data = new QMimeData;
    data->setUrls(urls);
    return data;
}

Qt::DropActions FileTreeModel::supportedDropActions() const
{
    return Qt::MoveAction | Qt::CopyAction;
}

Qt::DropActions FileTreeModel::supportedDragActions() const
{
    return Qt::MoveAction;
}

bool FileTreeModel::canDropMimeData(const QMimeData* data, Qt::DropAction, int, int, const QModelIndex& parent) const
{
    // `parent` is the folder row dropped on, or the folder among whose children the drop falls; the row is not
    // looked at. Invalid means the root level.
    return data && data->hasUrls() && parent.isValid() && parent.data(IsFolderRole).toBool();
}

bool FileTreeModel::dropMimeData(
    const QMimeData* data, Qt::DropAction action, int row, int column, const QModelIndex& parent)
{
    if (!canDropMimeData(data, action, row, column, parent))
        return false;
    const QString target = parent.data(PathRole).toString();
    // The paths first: every move rebuilds this model, and `parent` with it.
    const QList<QUrl> urls = data->urls();
    // An item of the notes moves; one from elsewhere is copied, so nothing leaves where the user keeps it. A
    // failure is logged by the manager, the other items go on, and every reason is said once the drop is done.
    QStringList failures;
    bool copyFailed = false;
    for (const QUrl& url : urls) {
        if (!url.isLocalFile())
            continue;
        const QString path = url.toLocalFile();
        if (m_documents.isInNotes(QFileInfo(path).absolutePath())) {
            if (auto moved = m_documents.moveItem(path, target); !moved)
                failures.append(moved.error().message);
        } else if (auto copy = m_documents.copyItemIn(path, target); !copy) {
            failures.append(copy.error().message);
            copyFailed = true;
        }
    }
    if (!failures.isEmpty())
        emit dropFailed(copyFailed ? tr("Copy") : tr("Move"), failures.join(u'\n'));
    return true;
}
