#pragma once

#include <functional>

#include <QPointer>
#include <QString>
#include <QWidget>

#include "Expected.h"

class AppUpdater;
class DataFolder;
class MiddleElidedLabel;
class QFileDialog;
class QLabel;
class QPushButton;

// The settings window's General page: the updater's Software Update section, the Voice Command section with the
// global shortcut's recorder control, and the Orvane Folder section with the data root, read when the page is built.
//
// "Change..." opens a folder dialog (window-modal, not blocking the event loop) starting at the folder shown. A
// chosen folder is taken only when it can hold the data: its "Notes" and "Meetings" folders are created and a
// probe file is written in each first, so that a folder that cannot take a note or a meeting is refused with
// "Cannot use this folder: <reason>" under the path and the old data root stays. Nothing is moved or copied.
//
// Thread rule: GUI thread only. The services outlive the page.
class GeneralSettingsTab : public QWidget
{
    Q_OBJECT

public:
    /// The recorder control of the push-to-talk shortcut, made by the voice command facility; none leaves its
    /// row empty.
    using ShortcutRecorderFactory = std::function<QWidget*(QWidget* parent)>;
    /// Opens a folder in the desktop's file manager; the result is not looked at.
    using FolderOpener = std::function<void(const QString& folder)>;

    struct Services
    {
        AppUpdater& updater;
        DataFolder& dataFolder;
        ShortcutRecorderFactory makeShortcutRecorder = {};
        FolderOpener openFolder = {}; ///< none: QDesktopServices
    };

    explicit GeneralSettingsTab(Services services, QWidget* parent = nullptr);
    ~GeneralSettingsTab() override;

    /// The folder shown.
    QString orvaneFolder() const { return m_folder; }
    /// "Change...": the folder dialog, titled "Choose Orvane Folder", at the folder shown.
    void chooseFolder();
    /// A folder chosen in the dialog: made ready and taken as the data root, or refused with its reason shown.
    void useChosenFolder(const QString& folder);
    /// "Open in File Manager".
    void openFolderInFileManager();

    /// Creates "Notes" and "Meetings" in `folder` and writes and removes a probe file in each; the reason, ready
    /// to show, when one of them fails.
    static Expected<void, QString> prepareDataFolder(const QString& folder);

    // The parts, for tests.
    MiddleElidedLabel* pathLabel() const { return m_path; }
    QLabel* folderError() const { return m_folderError; }
    QPushButton* changeButton() const { return m_change; }
    QPushButton* openButton() const { return m_open; }
    QWidget* shortcutRow() const { return m_shortcutRow; }
    QFileDialog* folderDialog() const;

private:
    Services m_services;
    QString m_folder;
    MiddleElidedLabel* m_path = nullptr;
    QLabel* m_folderError = nullptr;
    QPushButton* m_change = nullptr;
    QPushButton* m_open = nullptr;
    QWidget* m_shortcutRow = nullptr;
    QPointer<QFileDialog> m_dialog;
};
