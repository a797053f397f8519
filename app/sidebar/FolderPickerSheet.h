#pragma once

#include <QDialog>
#include <QString>

class DocumentManager;
class QListWidget;

// The sheet of "New Document...": the notes root and every folder below it (DocumentManager::allFolders, kept
// current on fileTreeChanged), the root preselected. "Create" (Return) hands back the highlighted folder, the root
// when none is; "Cancel" (Escape) rejects. It creates nothing itself.
//
// Thread rule: GUI thread only. The manager outlives the sheet.
class FolderPickerSheet : public QDialog
{
    Q_OBJECT

public:
    static constexpr int kWidth = 400;
    static constexpr int kListHeight = 200;

    explicit FolderPickerSheet(DocumentManager& documents, QWidget* parent = nullptr);

    QListWidget& list() const { return *m_list; }

signals:
    /// The user chose `folder` (Create or Return); the sheet then closes as accepted.
    void folderChosen(const QString& folder);

private:
    void reload();
    void commitFolderChoice();

    DocumentManager& m_documents;
    QListWidget* m_list;
};
