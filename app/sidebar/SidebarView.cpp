/*
 * Lays out the sidebar, from the home row through the notes tree to the meetings list, and
 * connects its parts to the services and the main window's actions. Note and folder changes go
 * straight to the DocumentManager, while opening things and changing meetings go through
 * m_actions, where each function may be empty. Prompts open without blocking and do their work in
 * a lambda when accepted; a failed note operation ends in showFailure(). The make functions also
 * set the members that keepOneSelection() and onMeetingsChanged() use, so those two run after the
 * layout is built.
 */
#include "sidebar/SidebarView.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include "meetings/MeetingStore.h"
#include "notes/DocumentManager.h"
#include "search/SearchText.h"
#include "sidebar/FileTreeModel.h"
#include "sidebar/FileTreeOutlineView.h"
#include "sidebar/FolderPickerSheet.h"
#include "sidebar/MeetingsListView.h"
#include "widgets/PlainText.h"
#include "widgets/SymbolIcon.h"
#include "widgets/ViewStyle.h"

namespace
{

QLabel* headerLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    QFont bold = label->font();
    bold.setBold(true);
    label->setFont(bold);
    // The colour is named by palette role, so it comes from the palette and not from a fixed
    // value.
    label->setStyleSheet(QStringLiteral("color: palette(placeholder-text)"));
    return label;
}

// The icon is a pixmap tinted with the parent's text colour at this moment; a later palette change
// does not recolour it.
QToolButton* symbolButton(const QString& symbol, const QString& tip, QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setToolTip(tip);
    button->setAutoRaise(true);
    button->setFixedWidth(24);
    button->setIcon(QIcon(SymbolIcon::pixmap(symbol, parent->palette().color(QPalette::WindowText), 16, 2.0)));
    return button;
}

// The stretch between the two pushes the label to the left edge and the button to the right. The
// row takes over both widgets as their parent through its layout.
QWidget* headerRow(QLabel* label, QToolButton* button, QWidget* parent)
{
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(12, 8, 12, 8);
    layout->addWidget(label);
    layout->addStretch(1);
    layout->addWidget(button);
    return row;
}

// A window-modal prompt with one field; `accepted` gets the text of the accepting button.
QInputDialog* namePrompt(QWidget* parent, const QString& title, const QString& message, const QString& placeholder,
    const QString& text, const QString& acceptLabel)
{
    auto* dialog = new QInputDialog(parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(title);
    // The message can contain a folder's name, so it is set through PlainText rather than by
    // setLabelText().
    PlainText::setLabelText(dialog, message);
    dialog->setTextValue(text);
    dialog->setOkButtonText(acceptLabel);
    dialog->setCancelButtonText(QObject::tr("Cancel"));
    // QInputDialog has no setter for a placeholder, so it is set on the line edit inside, if one
    // is found.
    if (auto* field = dialog->findChild<QLineEdit*>())
        field->setPlaceholderText(placeholder);
    return dialog;
}

} // namespace

// Builds the column from top to bottom. The tree and the meetings list share the spare height 3 to
// 2: with 500 px to spare the tree gets about 300 and the list 200, subject to their size limits.
// While the list is hidden, its share goes to the tree.
SidebarView::SidebarView(Services services, SidebarActions actions, QWidget* parent)
    : QWidget(parent)
    , m_services(services)
    , m_actions(std::move(actions))
{
    setObjectName(QStringLiteral("sidebar"));
    setMinimumWidth(kMinimumWidth);
    setMaximumWidth(kMaximumWidth);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    layout->addWidget(makeHomeRow());
    layout->addWidget(ViewStyle::sunkenDivider(this));
    layout->addWidget(makeNotesHeader());
    layout->addWidget(ViewStyle::sunkenDivider(this));
    layout->addWidget(makeFileTree(), 3);
    layout->addWidget(ViewStyle::sunkenDivider(this));
    layout->addWidget(makeMeetingsHeader());
    m_noMeetings = new QLabel(this);
    m_noMeetings->setObjectName(QStringLiteral("noMeetings"));
    m_noMeetings->setTextFormat(Qt::PlainText);
    m_noMeetings->setText(tr("No meetings yet"));
    m_noMeetings->setContentsMargins(16, 8, 16, 8);
    m_noMeetings->setStyleSheet(QStringLiteral("color: palette(placeholder-text)"));
    layout->addWidget(m_noMeetings);
    layout->addWidget(makeMeetingsList(), 2);
    layout->addStretch(0);
    // Needs both m_tree and m_meetingsList, which the make calls above have set.
    keepOneSelection();
    connect(&m_services.meetings, &MeetingStore::meetingsChanged, this, &SidebarView::onMeetingsChanged);
    // The signal reports later changes only, so the meetings already in the store are shown by
    // this first call.
    onMeetingsChanged();
}

QWidget* SidebarView::makeHomeRow()
{
    // The whole row is the button.
    auto* home = new QPushButton(this);
    home->setObjectName(QStringLiteral("homeRow"));
    home->setFlat(true);
    home->setText(tr("Home"));
    home->setIcon(QIcon(SymbolIcon::pixmap(QStringLiteral("house"), palette().color(QPalette::WindowText), 16, 2.0)));
    home->setStyleSheet(QStringLiteral("QPushButton { text-align: left; padding: 8px 12px; font-weight: bold; }"));
    connect(home, &QPushButton::clicked, this, [this] {
        if (m_actions.selectHome)
            m_actions.selectHome();
    });
    return home;
}

QWidget* SidebarView::makeNotesHeader()
{
    QToolButton* plus = symbolButton(QStringLiteral("plus"), tr("New Document or Folder"), this);
    plus->setObjectName(QStringLiteral("notesMenuButton"));
    // The button has no action of its own; a press opens the menu at once.
    plus->setPopupMode(QToolButton::InstantPopup);
    m_notesMenu = new QMenu(plus);
    m_notesMenu->addAction(tr("New Document..."), this, &SidebarView::beginNewDocument);
    // Called through a lambda with no argument, which leaves the parent folder empty and makes the
    // prompt name no folder.
    m_notesMenu->addAction(tr("New Folder..."), this, [this] { beginNewFolder(); });
    m_notesMenu->addSeparator();
    // The root is asked for at each click and not captured here, because chooseNotesFolder() can
    // change it while the menu lives on.
    m_notesMenu->addAction(tr("Open in File Manager"), this,
        [this] { QDesktopServices::openUrl(QUrl::fromLocalFile(m_services.documents.rootFolder())); });
    m_notesMenu->addAction(tr("Choose Folder..."), this, &SidebarView::chooseNotesFolder);
    plus->setMenu(m_notesMenu);
    return headerRow(headerLabel(tr("Notes"), this), plus, this);
}

// Creates the tree and gives its callbacks their work: opening a note goes to the main window,
// while creating, renaming and deleting stay in this class. Must run before keepOneSelection(),
// which uses m_tree.
QWidget* SidebarView::makeFileTree()
{
    m_tree = new FileTreeOutlineView(m_services.documents, m_services.exports,
        FileTreeOutlineView::Callbacks {
            .onOpenFile =
                [this](const QString& path) {
                    if (m_actions.selectDocument)
                        m_actions.selectDocument(path);
                },
            .onNewDocumentInFolder = [this](const QString& folder) { createDocument(folder); },
            .onNewSubfolder = [this](const QString& folder) { beginNewFolder(folder); },
            .onRenameItem = [this](const QString& path, const QString& name) { beginRename(path, name); },
            .onDeleteItem =
                [this](const QString& path) {
                    // Deletes without asking, since the tree calls this only after its own
                    // confirmation.
                    auto deleted = m_services.documents.deleteItem(path);
                    if (!deleted)
                        showFailure(tr("Delete"), deleted.error().message);
                },
        },
        this);
    // A failed drop has no callback to report through, because the model talks to the manager
    // itself; its signal leads to the same message box as the other failures.
    connect(&m_tree->fileModel(), &FileTreeModel::dropFailed, this, &SidebarView::showFailure);
    return m_tree;
}

QWidget* SidebarView::makeMeetingsHeader()
{
    QToolButton* folder = symbolButton(QStringLiteral("folder"), tr("Open in File Manager"), this);
    folder->setObjectName(QStringLiteral("meetingsFolderButton"));
    connect(folder, &QToolButton::clicked, this,
        [this] { QDesktopServices::openUrl(QUrl::fromLocalFile(m_services.meetings.rootFolder())); });
    return headerRow(headerLabel(tr("Meetings"), this), folder, this);
}

// Creates the list and passes its three callbacks on to m_actions. Deleting and renaming return
// the action's outcome unchanged, because the list itself shows a refusal; showing it here as well
// would give two messages.
QWidget* SidebarView::makeMeetingsList()
{
    m_meetingsList = new MeetingsListView(m_services.meetings, m_services.clock,
        MeetingsListView::Callbacks {
            .onSelect =
                [this](const SavedMeeting& meeting) {
                    if (m_actions.selectMeeting)
                        m_actions.selectMeeting(meeting);
                },
            .onDelete = [this](const SavedMeeting& meeting) -> Expected<void, MeetingStoreError> {
                if (m_actions.deleteMeeting)
                    return m_actions.deleteMeeting(meeting);
                // With no action set this counts as success, so the list shows no refusal although
                // nothing was deleted.
                return {};
            },
            .onRename
            = [this](const SavedMeeting& meeting, const QString& name) -> Expected<SavedMeeting, MeetingStoreError> {
                if (m_actions.renameMeeting)
                    return m_actions.renameMeeting(meeting, name);
                // Likewise a success: the meeting goes back with its old name.
                return meeting;
            },
        },
        this);
    return m_meetingsList;
}

// The two handlers do not chase each other. Selecting a note clears the meetings list, whose own
// selectionChanged then finds no selection and stops. The connections belong to the present
// selection models, so giving either view another model later would need them made again.
void SidebarView::keepOneSelection()
{
    // A row selected in one list clears the other's.
    connect(m_tree->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        if (m_tree->selectionModel()->hasSelection())
            m_meetingsList->clearSelection();
    });
    connect(m_meetingsList->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        if (m_meetingsList->selectionModel()->hasSelection())
            m_tree->clearSelection();
    });
}

// Only the width is the sidebar's own choice; the height is whatever the layout asks for.
QSize SidebarView::sizeHint() const
{
    return { kIdealWidth, QWidget::sizeHint().height() };
}

QString SidebarView::trimmedName(const QString& text)
{
    return SearchText::trimmedOfSpaces(text);
}

// Refills the list from the store and shows either the list or the "No meetings yet" label, never
// both. Since the list is rebuilt, a selected meeting loses its highlight on every change in the
// store.
void SidebarView::onMeetingsChanged()
{
    const QList<SavedMeeting>& meetings = m_services.meetings.meetings();
    m_meetingsList->setMeetings(meetings);
    m_noMeetings->setVisible(meetings.isEmpty());
    m_meetingsList->setVisible(!meetings.isEmpty());
}

// Asks for a name and creates the folder inside `parent`; an empty `parent` is handed to the
// manager as it is. For "/notes/Work" the prompt names only the last part, "Work".
void SidebarView::beginNewFolder(const QString& parent)
{
    const QString message = parent.isEmpty()
        ? tr("Enter a name for the new folder.")
        : tr("Create a new folder inside \"%1\".").arg(QFileInfo(parent).fileName());
    QInputDialog* dialog = namePrompt(this, tr("New Folder"), message, tr("Folder name"), {}, tr("Create"));
    dialog->setObjectName(QStringLiteral("newFolderPrompt"));
    // `parent` is captured by value, because this function has returned long before the prompt is
    // answered.
    connect(dialog, &QInputDialog::textValueSelected, this, [this, parent](const QString& text) {
        const QString name = trimmedName(text);
        // A blank name ends the prompt with no folder and no message.
        if (name.isEmpty())
            return;
        auto created = m_services.documents.createFolder(name, parent);
        if (!created)
            showFailure(tr("New Folder"), created.error().message);
    });
    dialog->open();
}

// The prompt starts with the present name filled in. The item is renamed by the path captured when
// the prompt opened, so if it is moved or removed meanwhile, the manager is still asked about the
// old path.
void SidebarView::beginRename(const QString& path, const QString& name)
{
    QInputDialog* dialog = namePrompt(this, tr("Rename"), {}, tr("New name"), name, tr("Rename"));
    dialog->setObjectName(QStringLiteral("renamePrompt"));
    connect(dialog, &QInputDialog::textValueSelected, this, [this, path](const QString& text) {
        const QString name = trimmedName(text);
        if (name.isEmpty() || path.isEmpty())
            return;
        auto renamed = m_services.documents.renameItem(path, name);
        if (!renamed)
            showFailure(tr("Rename"), renamed.error().message);
    });
    dialog->open();
}

// Shared by the tree's context menu and the folder sheet. The document is opened only once it
// exists, and by the path the manager returned, not by one put together from the folder and
// "Untitled".
void SidebarView::createDocument(const QString& folder)
{
    auto created = m_services.documents.createNewDocument(QStringLiteral("Untitled"), folder);
    if (!created) {
        showFailure(tr("New Document"), created.error().message);
        return;
    }
    if (m_actions.selectDocument)
        m_actions.selectDocument(*created);
}

void SidebarView::beginNewDocument()
{
    // The sheet only reports a folder, and createDocument() runs after it has closed, so a failure
    // message appears over the sidebar. Cancelling emits nothing, and the sheet deletes itself
    // either way.
    auto* sheet = new FolderPickerSheet(m_services.documents, this);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    connect(sheet, &FolderPickerSheet::folderChosen, this, [this](const QString& folder) { createDocument(folder); });
    sheet->open();
}

void SidebarView::chooseNotesFolder()
{
    auto* dialog = new QFileDialog(this, tr("Choose a folder for your Orvane documents"));
    dialog->setObjectName(QStringLiteral("chooseNotesFolder"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Directory mode makes the dialog return an existing folder; ShowDirsOnly by itself would only
    // affect what is listed.
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    dialog->setDirectory(m_services.documents.rootFolder());
    // Runs only when the dialog is accepted, so cancelling leaves the root as it was.
    connect(dialog, &QFileDialog::fileSelected, this, [this](const QString& folder) {
        if (!folder.isEmpty())
            m_services.documents.setRootFolder(folder);
    });
    dialog->open();
}

// The common end of failed note operations and drops. It does not block, so the caller carries on
// at once and must not count on the message having been read.
void SidebarView::showFailure(const QString& title, const QString& message)
{
    QMessageBox* box = PlainText::messageBox(this, QMessageBox::Warning, title, message, {}, QMessageBox::Ok);
    box->setObjectName(QStringLiteral("failure"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}
