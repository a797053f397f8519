/*
 * Shows the notes tree and turns clicks, drags and menu choices into requests to others. Opening,
 * creating, renaming and deleting go out through the host's callbacks, exports through the export
 * actions, and moves through the model to the document manager. The view does not edit rows
 * itself: when the manager reports a changed tree, rebuild refills the whole model and reopens the
 * remembered folders. Since that makes old indexes useless, the expanded set and most of the menu
 * actions work with paths.
 */
#include "sidebar/FileTreeOutlineView.h"

#include <QContextMenuEvent>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QDrag>
#include <QFileInfo>
#include <QHeaderView>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>

#include "notes/DocumentManager.h"
#include "sidebar/FileTreeModel.h"
#include "sidebar/NoteExportActions.h"
#include "widgets/PlainText.h"

FileTreeOutlineView::FileTreeOutlineView(
    DocumentManager& documents, NoteExportActions* exports, Callbacks callbacks, QWidget* parent)
    : QTreeView(parent)
    , m_documents(documents)
    , m_exports(exports)
    , m_callbacks(std::move(callbacks))
    , m_model(new FileTreeModel(documents, this))
{
    setObjectName(QStringLiteral("fileTree"));
    setModel(m_model);
    setHeaderHidden(true);
    setFrameShape(QFrame::NoFrame);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // A click already toggles a folder, so the built-in toggle on double click would work against
    // it.
    setExpandsOnDoubleClick(false);
    // Lets the view measure one row and use its height for all, which holds because the style
    // sheet below gives each row the same height.
    setUniformRowHeights(true);
    setTextElideMode(Qt::ElideRight);
    setIconSize(QSize(16, 16));
    setStyleSheet(QStringLiteral("QTreeView::item { height: %1px; }").arg(kRowHeight));
    setDragEnabled(true);
    setAcceptDrops(true);
    setDropIndicatorShown(true);
    setDragDropMode(QAbstractItemView::DragDrop);
    setDefaultDropAction(Qt::MoveAction);
    // With this policy a right click arrives as customContextMenuRequested, handled below.
    setContextMenuPolicy(Qt::CustomContextMenu);

    // These two connections keep the set in step with the user's opening and closing of folders.
    connect(this, &QTreeView::expanded, this,
        [this](const QModelIndex& index) { m_expanded.insert(index.data(FileTreeModel::PathRole).toString()); });
    connect(this, &QTreeView::collapsed, this,
        [this](const QModelIndex& index) { m_expanded.remove(index.data(FileTreeModel::PathRole).toString()); });
    connect(this, &QTreeView::clicked, this, &FileTreeOutlineView::onClicked);
    connect(this, &QTreeView::doubleClicked, this, &FileTreeOutlineView::onDoubleClicked);
    // The position is in viewport coordinates, as indexAt expects, and is therefore mapped to the
    // screen through the viewport. popup() returns at once, so the menu deletes itself when it
    // closes; an empty one is never shown and has to be deleted here.
    connect(this, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        QMenu* menu = contextMenuFor(indexAt(pos));
        menu->setAttribute(Qt::WA_DeleteOnClose);
        if (menu->isEmpty())
            menu->deleteLater();
        else
            menu->popup(viewport()->mapToGlobal(pos));
    });
    connect(&m_documents, &DocumentManager::fileTreeChanged, this, &FileTreeOutlineView::rebuild);
    // Fills the tree the first time; later calls come from the signal connected above.
    rebuild();
}

// Replaces all rows and reopens the folders that were open. Paths missing from the new tree stay
// in the set, so a folder that comes back under the same path opens again.
void FileTreeOutlineView::rebuild()
{
    // Expanding below sends `expanded`, which only re-inserts what the set holds already.
    const QSet<QString> remembered = m_expanded;
    m_model->setTree(m_documents.fileTree());
    m_expanded = remembered;
    restoreExpanded({});
}

// Walks down from the given parent, the invalid index standing for the root level, and enters only
// folders that are in the set. With "/n/a" and "/n/a/b" remembered, "a" is opened first and then
// "b" inside it.
void FileTreeOutlineView::restoreExpanded(const QModelIndex& parent)
{
    if (m_expanded.isEmpty())
        return;
    for (int row = 0; row < m_model->rowCount(parent); ++row) {
        const QModelIndex index = m_model->index(row, 0, parent);
        if (!index.data(FileTreeModel::IsFolderRole).toBool()
            || !m_expanded.contains(index.data(FileTreeModel::PathRole).toString()))
            continue; // a collapsed folder keeps its whole subtree collapsed
        expand(index);
        restoreExpanded(index);
    }
}

void FileTreeOutlineView::onClicked(const QModelIndex& index)
{
    if (!index.isValid() || !index.data(FileTreeModel::IsFolderRole).toBool())
        return;
    setExpanded(index, !isExpanded(index));
}

void FileTreeOutlineView::onDoubleClicked(const QModelIndex& index)
{
    if (!index.isValid() || index.data(FileTreeModel::IsFolderRole).toBool())
        return;
    // The first click of the pair does nothing on a note, so opening happens here only. An unset
    // callback is skipped, since calling an empty std::function throws.
    if (m_callbacks.onOpenFile)
        m_callbacks.onOpenFile(index.data(FileTreeModel::PathRole).toString());
}

void FileTreeOutlineView::startDrag(Qt::DropActions supportedActions)
{
    // The moves are the manager's, and the tree is rebuilt from it: the base class's removal of the dragged rows
    // after a move would take rows off the rebuilt model.
    const QModelIndexList indexes = selectedIndexes();
    if (indexes.isEmpty())
        return;
    auto* drag = new QDrag(this);
    drag->setMimeData(m_model->mimeData(indexes));
    // Offers only a move whenever a move is supported. exec() returns after the drop, by which
    // time the model may have been rebuilt, so the indexes are not used again.
    drag->exec(supportedActions & Qt::MoveAction ? Qt::MoveAction : supportedActions, Qt::MoveAction);
}

// Builds the menu for one row and hands it to the caller, which shows or deletes it. An invalid
// index, as from a click below the last row, gives an empty menu.
QMenu* FileTreeOutlineView::contextMenuFor(const QModelIndex& index)
{
    auto* menu = new QMenu(this);
    if (!index.isValid())
        return menu;
    // Selects the row first, so that the user sees which item the menu acts on.
    setCurrentIndex(index);
    selectionModel()->select(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    const QString path = index.data(FileTreeModel::PathRole).toString();
    const QString name = index.data(Qt::DisplayRole).toString();
    const bool isFolder = index.data(FileTreeModel::IsFolderRole).toBool();
    // Calls a callback only if the host has set it. The lambda captures nothing, so each action
    // can keep its own copy.
    auto call = [](const auto& callback, const auto&... args) {
        if (callback)
            callback(args...);
    };
    if (isFolder) {
        // The actions run after this method has returned, so they capture the path by value.
        menu->addAction(tr("New Document Here"), this, [=, this] { call(m_callbacks.onNewDocumentInFolder, path); });
        menu->addAction(tr("New Subfolder..."), this, [=, this] { call(m_callbacks.onNewSubfolder, path); });
    } else {
        menu->addAction(tr("Open"), this, [=, this] { call(m_callbacks.onOpenFile, path); });
        menu->addSeparator();
        QMenu* exportMenu = menu->addMenu(tr("Export As..."));
        QMenu* copyMenu = menu->addMenu(tr("Copy As"));
        const struct
        {
            const char* exportLabel;
            const char* copyLabel;
            ExportFormat format;
        } formats[] = {
            { "Markdown (.md)", "Markdown", ExportFormat::markdown },
            { "HTML (.html)", "HTML", ExportFormat::html },
            { "HTML Full (.html)", "HTML Full", ExportFormat::fullHTML },
        };
        for (const auto& entry : formats) {
            // A copy for the two lambdas, which outlive the table they are filled from.
            const ExportFormat format = entry.format;
            exportMenu->addAction(tr(entry.exportLabel), this, [=, this] {
                if (m_exports)
                    m_exports->exportToFile(path, format);
            });
            copyMenu->addAction(tr(entry.copyLabel), this, [=, this] {
                if (m_exports)
                    m_exports->copyToClipboard(path, format);
            });
        }
    }
    menu->addSeparator();
    menu->addAction(tr("Rename..."), this, [=, this] { call(m_callbacks.onRenameItem, path, name); });
    menu->addAction(tr("Show in File Manager"), this, [=, this] { showInFileManager(path); });
    menu->addSeparator();
    // The tree can be rebuilt while the menu is open. A persistent index then turns invalid, and
    // confirmDelete returns without asking about a row that is gone.
    const QPersistentModelIndex persistent(index);
    menu->addAction(tr("Delete"), this, [=, this] { confirmDelete(persistent); });
    return menu;
}

// Asks before deleting and leaves the deletion to the host's callback. The method returns while
// the question is still open.
void FileTreeOutlineView::confirmDelete(const QModelIndex& index)
{
    if (!index.isValid())
        return;
    const QString path = index.data(FileTreeModel::PathRole).toString();
    const QString name = index.data(Qt::DisplayRole).toString();
    const bool isFolder = index.data(FileTreeModel::IsFolderRole).toBool();
    // The item goes to the Trash, from where the user can restore it: the text says so.
    const QString title = isFolder ? tr("Delete Folder?") : tr("Delete Note?");
    QMessageBox* box = PlainText::messageBox(this, QMessageBox::Warning, title, title,
        tr("Are you sure you want to delete \"%1\"? It will be moved to the Trash.").arg(name));
    box->setObjectName(QStringLiteral("deleteItem"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton* remove = box->addButton(tr("Delete"), QMessageBox::DestructiveRole);
    box->addButton(tr("Cancel"), QMessageBox::RejectRole);
    // Enter confirms the deletion.
    box->setDefaultButton(remove);
    // Captures the path rather than the index, because the model may be rebuilt before the user
    // answers.
    connect(remove, &QPushButton::clicked, this, [this, path] {
        if (m_callbacks.onDeleteItem)
            m_callbacks.onDeleteItem(path);
    });
    // open() shows the box modal to its window without a nested event loop, so the answer comes
    // through the connection above.
    box->open();
}

void FileTreeOutlineView::showInFileManager(const QString& path)
{
    // The file manager's own reveal when one answers on the session bus, else the folder that holds the item.
    const QUrl parentFolder = QUrl::fromLocalFile(QFileInfo(path).absolutePath());
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"),
        QStringLiteral("/org/freedesktop/FileManager1"), QStringLiteral("org.freedesktop.FileManager1"),
        QStringLiteral("ShowItems"));
    // The interface takes a list of URIs, not plain paths, followed by a startup id.
    call << QStringList { QUrl::fromLocalFile(path).toString() } << QString();
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Without a session bus there is nobody to ask, so the folder is opened directly.
    if (!bus.isConnected()) {
        QDesktopServices::openUrl(parentFolder);
        return;
    }
    // The call is asynchronous, so a slow or missing file manager does not freeze the window.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [parentFolder](QDBusPendingCallWatcher* finished) {
        finished->deleteLater();
        // An error reply also covers the case that no service owns the name; the containing folder
        // is opened instead, without the item being picked out.
        if (finished->isError())
            QDesktopServices::openUrl(parentFolder);
    });
}
