/*
 * Lists the folders a new document can go into and reports the one chosen. The constructor builds
 * the dialog, fills the list through reload() and selects a row; each later fileTreeChanged runs
 * reload() again. Every item carries its folder's path, which both the restoring of the selection
 * and commitFolderChoice() read back, so the shown name identifies nothing.
 */
#include "sidebar/FolderPickerSheet.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "notes/DocumentManager.h"
#include "widgets/SymbolIcon.h"

namespace
{

constexpr int kPathRole = Qt::UserRole;

} // namespace

FolderPickerSheet::FolderPickerSheet(DocumentManager& documents, QWidget* parent)
    : QDialog(parent)
    , m_documents(documents)
    , m_list(new QListWidget(this))
{
    setObjectName(QStringLiteral("folderPicker"));
    setWindowTitle(tr("New Document"));
    setFixedWidth(kWidth);
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(16);
    auto* title = new QLabel(this);
    title->setTextFormat(Qt::PlainText);
    title->setText(tr("Choose a folder for the new document"));
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    layout->addWidget(title);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setFixedHeight(kListHeight);
    layout->addWidget(m_list);
    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(tr("Cancel"), QDialogButtonBox::RejectRole);
    QPushButton* create = buttons->addButton(tr("Create"), QDialogButtonBox::AcceptRole);
    create->setDefault(true);
    layout->addWidget(buttons);
    // QDialog answers Escape with reject() and Return with the default button.
    connect(buttons, &QDialogButtonBox::accepted, this, &FolderPickerSheet::commitFolderChoice);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(&m_documents, &DocumentManager::fileTreeChanged, this, &FolderPickerSheet::reload);
    reload();
    // Row 0 is selected whatever it holds, so the root is preselected as long as allFolders()
    // lists it first.
    m_list->setCurrentRow(0);
}

void FolderPickerSheet::reload()
{
    // Read before clear(), which deletes the items. A folder that is gone afterwards matches no
    // row and is not selected again.
    const QString selected = m_list->currentItem() ? m_list->currentItem()->data(kPathRole).toString() : QString();
    m_list->clear();
    const QColor color = palette().color(QPalette::WindowText);
    const QIcon rootIcon(SymbolIcon::pixmap(QStringLiteral("folder.badge.gearshape"), color, 16, 2.0));
    const QIcon folderIcon(SymbolIcon::pixmap(QStringLiteral("folder"), color, 16, 2.0));
    for (const auto& [name, path] : m_documents.allFolders()) {
        const bool isRoot = path == m_documents.rootFolder();
        auto* item = new QListWidgetItem(isRoot ? rootIcon : folderIcon, name, m_list);
        item->setData(kPathRole, path);
        item->setData(Qt::UserRole + 1, isRoot);
        if (path == selected)
            m_list->setCurrentItem(item);
    }
}

void FolderPickerSheet::commitFolderChoice()
{
    const QList<QListWidgetItem*> selected = m_list->selectedItems();
    const QString folder = selected.isEmpty() ? m_documents.rootFolder() : selected.first()->data(kPathRole).toString();
    // The path was copied out first, and the sheet closes before the signal goes out, so a
    // receiver that opens a message does so over the parent. Deletion on close is deferred by Qt,
    // which keeps the emit valid.
    accept();
    emit folderChosen(folder);
}
