/*
 * Builds the General page and handles the choice of the data folder. The dialog hands its
 * selection to useChosenFolder(), which has prepareDataFolder() try the folder out before the data
 * root is changed. On success the shown path is read back from the data folder service; on failure
 * only the error label changes. m_folder is the page's copy of the root, used for the label, as
 * the dialog's starting point and for the file manager.
 */
#include "settings/GeneralSettingsTab.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryFile>
#include <QUrl>
#include <QVBoxLayout>

#include "base/DataFolder.h"
#include "base/FileOps.h"
#include "settings/MiddleElidedLabel.h"
#include "settings/SettingsForm.h"
#include "settings/SoftwareUpdateSection.h"
#include "widgets/SymbolIcon.h"

// m_folder is read through m_services because the parameter has already been moved from; this
// relies on m_services being declared before m_folder.
GeneralSettingsTab::GeneralSettingsTab(Services services, QWidget* parent)
    : QWidget(parent)
    , m_services(std::move(services))
    , m_folder(m_services.dataFolder.root())
{
    QVBoxLayout* page = SettingsForm::pageLayout(this);
    page->addWidget(new SoftwareUpdateSection(m_services.updater, this));

    QVBoxLayout* voice = SettingsForm::addSection(page, this);
    voice->addWidget(SettingsForm::headline(tr("Voice Command"), this));
    voice->addWidget(SettingsForm::caption(tr("Press and hold this keyboard shortcut to activate voice command "
                                              "mode. The shortcut works globally, even when the app is in the "
                                              "background."),
        this));
    m_shortcutRow = new QWidget(this);
    auto* shortcut = new QHBoxLayout(m_shortcutRow);
    shortcut->setContentsMargins(0, 0, 0, 0);
    auto* shortcutTitle = new QLabel(tr("Shortcut:"), m_shortcutRow);
    shortcutTitle->setTextFormat(Qt::PlainText);
    shortcut->addWidget(shortcutTitle);
    // Both the factory and the widget it returns may be null; the row then keeps just its title.
    if (m_services.makeShortcutRecorder) {
        if (QWidget* recorder = m_services.makeShortcutRecorder(m_shortcutRow))
            shortcut->addWidget(recorder);
    }
    shortcut->addStretch(1);
    voice->addWidget(m_shortcutRow);

    QVBoxLayout* folder = SettingsForm::addSection(page, this, 8);
    folder->addWidget(SettingsForm::headline(tr("Orvane Folder"), this));
    folder->addWidget(SettingsForm::caption(tr("Meetings and Notes are stored inside this folder."), this));
    auto* row = new QHBoxLayout;
    row->addWidget(new SymbolIcon(QStringLiteral("folder.fill"), SettingsForm::secondaryColor(this), 16, this));
    m_path = new MiddleElidedLabel(this);
    m_path->setFont(SettingsForm::captionFont(m_path->font()));
    QPalette secondary = m_path->palette();
    secondary.setColor(QPalette::WindowText, SettingsForm::secondaryColor(this));
    m_path->setPalette(secondary);
    // Native separators are for display only; m_folder keeps the form with "/" that Qt's file
    // functions take. On Windows "C:/Data" is shown as "C:\Data".
    m_path->setFullText(QDir::toNativeSeparators(m_folder));
    // The stretch gives the path the width the buttons leave over, and the label elides what does
    // not fit.
    row->addWidget(m_path, 1);
    m_change = new QPushButton(tr("Change..."), this);
    connect(m_change, &QPushButton::clicked, this, &GeneralSettingsTab::chooseFolder);
    row->addWidget(m_change);
    m_open = new QPushButton(tr("Open in File Manager"), this);
    connect(m_open, &QPushButton::clicked, this, &GeneralSettingsTab::openFolderInFileManager);
    row->addWidget(m_open);
    folder->addLayout(row);
    m_folderError = SettingsForm::captionIn({}, SettingsForm::kRed, this);
    m_folderError->setWordWrap(true);
    m_folderError->hide();
    folder->addWidget(m_folderError);

    page->addStretch(1);
}

GeneralSettingsTab::~GeneralSettingsTab() = default;

QFileDialog* GeneralSettingsTab::folderDialog() const
{
    return m_dialog;
}

void GeneralSettingsTab::chooseFolder()
{
    // While a dialog is open, a further click does nothing. m_dialog is a QPointer, so it becomes
    // null by itself once the closed dialog is deleted, and the next click opens a new one.
    if (m_dialog)
        return;
    // open() rather than exec(): the dialog is window-modal and the event loop keeps running.
    m_dialog = new QFileDialog(this, tr("Choose Orvane Folder"), m_folder);
    m_dialog->setAttribute(Qt::WA_DeleteOnClose);
    m_dialog->setFileMode(QFileDialog::Directory);
    m_dialog->setOption(QFileDialog::ShowDirsOnly);
    m_dialog->setAcceptMode(QFileDialog::AcceptOpen);
    connect(m_dialog, &QFileDialog::fileSelected, this, [this](const QString& folder) {
        // An empty path must not go on: QDir would take it as the current working directory.
        if (!folder.isEmpty())
            useChosenFolder(folder);
    });
    m_dialog->open();
}

void GeneralSettingsTab::useChosenFolder(const QString& folder)
{
    const QString absolute = QDir(folder).absolutePath();
    // The check comes before setRoot(), so a refused folder leaves the data root, m_folder and the
    // shown path as they were.
    if (const auto ready = prepareDataFolder(absolute); !ready) {
        m_folderError->setText(tr("Cannot use this folder: %1").arg(ready.error()));
        m_folderError->show();
        return;
    }
    // Clears the message of an earlier refusal, which would otherwise stay under the newly
    // accepted path.
    m_folderError->hide();
    m_services.dataFolder.setRoot(absolute);
    m_folder = m_services.dataFolder.root();
    m_path->setFullText(QDir::toNativeSeparators(m_folder));
}

// An opener passed in the services takes precedence. Otherwise fromLocalFile() builds the URL, so
// that a "#" in a folder name is not read as the start of a fragment.
void GeneralSettingsTab::openFolderInFileManager()
{
    if (m_services.openFolder)
        m_services.openFolder(m_folder);
    else
        QDesktopServices::openUrl(QUrl::fromLocalFile(m_folder));
}

// Stops at the first failure, and folders created up to then stay: if "Meetings" fails, "Notes"
// already exists in the refused folder.
Expected<void, QString> GeneralSettingsTab::prepareDataFolder(const QString& folder)
{
    for (const QString& name : { QStringLiteral("Notes"), QStringLiteral("Meetings") }) {
        const QString path = QDir(folder).filePath(name);
        if (const auto made = FileOps::ensureFolder(path); !made)
            return makeUnexpected(made.error().message);
        // open() replaces the X's with a unique ending and creates the file, so existing files are
        // not touched. The probe is removed by its destructor at the end of each pass.
        QTemporaryFile probe(QDir(path).filePath(QStringLiteral(".orvane-probe-XXXXXX")));
        if (!probe.open())
            return makeUnexpected(
                tr("%1 cannot be written (%2)").arg(QDir::toNativeSeparators(path), probe.errorString()));
    }
    return {};
}
