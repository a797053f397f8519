/*
 * Shows the in-app log in a window whose filters live in the LogStore and not in the widgets. A
 * change in a control is written to the store, and the store's signals bring it back to the three
 * controls and the footer, so a filter changed elsewhere shows here too. The model feeds the list
 * and, through countSettled, drives the footer and the scrolling. Copy and Save both take their
 * text from the store. Toolbar, list and footer must be built before bindStore(), which fills
 * their widgets.
 */
#include "debuglog/DebugLogWindow.h"

#include <QAction>
#include <QClipboard>
#include <QComboBox>
#include <QDateTime>
#include <QFileDialog>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>

#include "base/FileOps.h"
#include "base/LogStore.h"
#include "debuglog/LogEntryDelegate.h"
#include "debuglog/LogEntryModel.h"
#include "debuglog/LogListView.h"
#include "widgets/PlainText.h"
#include "widgets/ViewStyle.h"

namespace
{

// The size never falls below 6 points: 10 less 2 gives 8, but 7 less 2 gives 6. A font sized in
// pixels reports -1 points and so ends at 6 as well.
QFont captionFont(const QFont& base, qreal smallerBy)
{
    QFont font = base;
    font.setPointSizeF(std::max(6.0, base.pointSizeF() - smallerBy));
    return font;
}

QToolButton* toolButton(const QString& iconName, const QString& text, const QString& toolTip, QWidget* parent)
{
    auto* button = new QToolButton(parent);
    const QIcon icon = QIcon::fromTheme(iconName);
    button->setText(text);
    button->setToolTip(toolTip);
    // A theme without this icon yields a null one, and the button then shows its text, so it is
    // never blank.
    if (!icon.isNull()) {
        button->setIcon(icon);
        button->setToolButtonStyle(Qt::ToolButtonIconOnly);
    } else {
        button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    }
    button->setAutoRaise(true);
    return button;
}

} // namespace

DebugLogWindow::DebugLogWindow(LogStore& store, QWidget* parent)
    : QWidget(parent, Qt::Window)
    , m_store(store)
    , m_model(new LogEntryModel(store, this))
{
    setWindowTitle(tr("Debug Logs"));
    setMinimumSize(kMinimumSize);
    resize(kFirstSize);

    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    stack->addWidget(buildToolbar());
    stack->addWidget(ViewStyle::sunkenDivider(this));

    m_list = new LogListView(this);
    // The delegate measures rows by this view's viewport, so the list has to exist first; the list
    // then takes its font from the delegate.
    m_delegate = new LogEntryDelegate(*m_list, this);
    m_list->setFont(m_delegate->listFont());
    m_list->setItemDelegate(m_delegate);
    m_list->setModel(m_model);
    stack->addWidget(m_list, 1);

    stack->addWidget(ViewStyle::sunkenDivider(this));
    stack->addWidget(buildFooter());

    bindStore();
    // The count is noted before the signal is connected, so onCountSettled() compares with what
    // the list already holds: a window opened on 40 rows does not scroll for them, but it does
    // when the count settles at 41.
    m_lastCount = m_model->rowCount();
    connect(m_model, &LogEntryModel::countSettled, this, &DebugLogWindow::onCountSettled);
    updateFooter();
}

// The widgets, the model and the delegate are children of the window and are deleted by Qt; the
// store is only referred to.
DebugLogWindow::~DebugLogWindow() = default;

QWidget* DebugLogWindow::buildToolbar()
{
    auto* bar = new QWidget(this);
    bar->setAutoFillBackground(true);
    bar->setBackgroundRole(QPalette::Window);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(12, 8, 12, 8);
    row->setSpacing(8);

    m_filter = new QLineEdit(bar);
    m_filter->setPlaceholderText(tr("Filter logs..."));
    m_filter->setClearButtonEnabled(true);
    m_filter->setMaximumWidth(250);
    m_filter->setFont(captionFont(font(), 1));
    const QIcon find = QIcon::fromTheme(QStringLiteral("edit-find-symbolic"));
    if (!find.isNull())
        m_filter->addAction(find, QLineEdit::LeadingPosition);
    row->addWidget(m_filter, 1);

    m_level = new QComboBox(bar);
    m_level->setToolTip(tr("Level"));
    m_level->setFixedWidth(120);
    // Row 0 means no filter, so each level sits one row below its index in allLevels().
    // bindStore() relies on this offset in both directions.
    m_level->addItem(tr("All Levels"));
    for (LogStore::Level level : LogStore::allLevels())
        m_level->addItem(QIcon::fromTheme(LogStore::iconName(level)), LogStore::rawValue(level));
    row->addWidget(m_level);

    m_category = new QComboBox(bar);
    m_category->setToolTip(tr("Category"));
    m_category->setFixedWidth(140);
    // The same offset by one holds for the categories.
    m_category->addItem(tr("All Categories"));
    for (LogStore::Category category : LogStore::allCategories())
        m_category->addItem(LogStore::rawValue(category));
    row->addWidget(m_category);
    row->addStretch(1);

    // The button's checked state is the only place where auto-scroll is kept, so each new window
    // starts with it on.
    m_autoScroll
        = toolButton(QStringLiteral("go-bottom-symbolic"), tr("Auto-scroll"), tr("Auto-scroll to bottom"), bar);
    m_autoScroll->setCheckable(true);
    m_autoScroll->setChecked(true);
    m_autoScroll->setAutoRaise(false);
    row->addWidget(m_autoScroll);
    m_copy
        = toolButton(QStringLiteral("edit-copy-symbolic"), tr("Copy"), tr("Copy all visible logs to clipboard"), bar);
    connect(m_copy, &QToolButton::clicked, this, &DebugLogWindow::copyVisible);
    row->addWidget(m_copy);
    m_save = toolButton(QStringLiteral("document-save-symbolic"), tr("Save"), tr("Save logs to file"), bar);
    connect(m_save, &QToolButton::clicked, this, &DebugLogWindow::save);
    row->addWidget(m_save);
    m_clear = toolButton(QStringLiteral("user-trash-symbolic"), tr("Clear"), tr("Clear all logs"), bar);
    connect(m_clear, &QToolButton::clicked, this, [this] { m_store.clear(); });
    row->addWidget(m_clear);
    return bar;
}

QWidget* DebugLogWindow::buildFooter()
{
    auto* footer = new QWidget(this);
    footer->setAutoFillBackground(true);
    footer->setBackgroundRole(QPalette::Window);
    auto* row = new QHBoxLayout(footer);
    row->setContentsMargins(12, 6, 12, 6);
    m_count = new QLabel(footer);
    m_count->setTextFormat(Qt::PlainText);
    m_count->setFont(captionFont(font(), 2));
    m_count->setForegroundRole(QPalette::PlaceholderText);
    row->addWidget(m_count);
    row->addStretch(1);
    m_clearFilters = new QPushButton(tr("Clear Filters"), footer);
    m_clearFilters->setFlat(true);
    m_clearFilters->setCursor(Qt::PointingHandCursor);
    m_clearFilters->setFont(captionFont(font(), 2));
    m_clearFilters->setForegroundRole(QPalette::Link);
    connect(m_clearFilters, &QPushButton::clicked, this, &DebugLogWindow::clearFilters);
    row->addWidget(m_clearFilters);
    return footer;
}

void DebugLogWindow::bindStore()
{
    // The controls follow the store (the filters outlive the window) and write it on each change.
    const auto showFilters = [this] {
        // Setting a control would otherwise run its change handler and write to the store while
        // the other controls still show old values.
        const QSignalBlocker blockText(m_filter);
        const QSignalBlocker blockLevel(m_level);
        const QSignalBlocker blockCategory(m_category);
        // setText() moves the cursor to the end. Typing comes back here through the store, so
        // without this test an edit in the middle of the text would lose its place.
        if (m_filter->text() != m_store.searchText())
            m_filter->setText(m_store.searchText());
        const auto level = m_store.filterLevel();
        // No filter selects row 0; the level at index 2 of allLevels() selects row 3.
        m_level->setCurrentIndex(level ? LogStore::allLevels().indexOf(*level) + 1 : 0);
        const auto category = m_store.filterCategory();
        m_category->setCurrentIndex(category ? LogStore::allCategories().indexOf(*category) + 1 : 0);
        updateFooter();
    };
    // Filters left in the store by an earlier window are shown before the controls are connected.
    showFilters();
    connect(&m_store, &LogStore::searchTextChanged, this, showFilters);
    connect(&m_store, &LogStore::filterLevelChanged, this, showFilters);
    connect(&m_store, &LogStore::filterCategoryChanged, this, showFilters);
    connect(m_filter, &QLineEdit::textChanged, this, [this](const QString& text) { m_store.setSearchText(text); });
    // The reverse of showFilters: row 3 becomes the level at index 2, while row 0, or -1 for no
    // selection, becomes no filter.
    connect(m_level, &QComboBox::currentIndexChanged, this, [this](int index) {
        m_store.setFilterLevel(
            index > 0 ? std::optional(LogStore::allLevels().at(index - 1)) : std::optional<LogStore::Level>());
    });
    connect(m_category, &QComboBox::currentIndexChanged, this, [this](int index) {
        m_store.setFilterCategory(
            index > 0 ? std::optional(LogStore::allCategories().at(index - 1)) : std::optional<LogStore::Category>());
    });
}

void DebugLogWindow::bringForward()
{
    // For a window that is already open show() changes nothing, so it is also lifted above the
    // others and asked to take the focus.
    show();
    raise();
    activateWindow();
}

bool DebugLogWindow::autoScroll() const
{
    return m_autoScroll->isChecked();
}

void DebugLogWindow::setAutoScroll(bool on)
{
    m_autoScroll->setChecked(on);
}

void DebugLogWindow::clearFilters()
{
    // No control is touched here: the store's signals run showFilters(), which resets the controls
    // and the footer.
    m_store.setFilterLevel(std::nullopt);
    m_store.setFilterCategory(std::nullopt);
    m_store.setSearchText(QString());
}

void DebugLogWindow::copyVisible()
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(m_store.exportText());
}

QString DebugLogWindow::suggestedFileName()
{
    // The time has whole seconds, so two calls within the same second suggest the same name.
    return QStringLiteral("orvane-debug-") + QDateTime::currentDateTimeUtc().toString(Qt::ISODate)
        + QStringLiteral(".log");
}

void DebugLogWindow::save()
{
    auto* dialog = new QFileDialog(this, tr("Save logs to file"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setNameFilter(tr("Text files (*.log *.txt)"));
    dialog->selectFile(suggestedFileName());
    // Only a chosen file leads to saveTo(); a cancelled dialog writes nothing and deletes itself.
    connect(dialog, &QFileDialog::fileSelected, this, &DebugLogWindow::saveTo);
    dialog->open();
}

void DebugLogWindow::saveTo(const QString& path)
{
    if (path.isEmpty())
        return;
    // The text is taken now, after the dialog closed, so it holds what was logged meanwhile.
    const auto written = FileOps::writeAtomically(path, m_store.exportText().toUtf8());
    if (written)
        return;
    const QString text = tr("Could not save logs: %1").arg(written.error().message);
    // The export was taken before this entry is logged, so the failure can appear only in a later
    // save or copy.
    m_store.log(text, LogStore::Category::App, LogStore::Level::Error);
    QMessageBox* box = PlainText::messageBox(this, QMessageBox::Warning, tr("Debug Logs"), text, {}, QMessageBox::Ok);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

void DebugLogWindow::onCountSettled(int visible)
{
    // The footer comes before the early return because the total can change alone: an entry hidden
    // by a filter turns "5 of 20" into "5 of 21".
    updateFooter();
    if (visible == m_lastCount)
        return;
    // The count is kept even with auto-scroll off, so switching it on later does not make up for
    // changes that came before.
    m_lastCount = visible;
    if (autoScroll() && visible > 0)
        m_list->scrollToBottom();
}

void DebugLogWindow::updateFooter()
{
    m_count->setText(tr("%1 of %2 entries").arg(m_model->rowCount()).arg(m_model->totalCount()));
    // One active filter of the three is enough to show the button.
    m_clearFilters->setVisible(m_store.filterLevel() || m_store.filterCategory() || !m_store.searchText().isEmpty());
}
