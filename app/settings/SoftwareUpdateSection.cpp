/*
 * Shows the updater's state as a status line with matching buttons and passes clicks back to the
 * updater. The constructor builds the fixed parts once; after that showState throws away the
 * status line and the buttons on each stateChanged and builds both anew. The buttons change
 * nothing in the section themselves: their actions call the updater, and the display follows when
 * it reports a new state. The section keeps no copy of the state, only pointers to the widgets
 * built for it.
 */
#include "settings/SoftwareUpdateSection.h"

#include <cmath>

#include <QDesktopServices>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "updater/AppUpdater.h"
#include "widgets/BusyIndicator.h"
#include "widgets/SymbolIcon.h"

namespace
{

constexpr int kSymbolSize = 14;

QFont captionFont(const QFont& base)
{
    QFont font = base;
    font.setPointSizeF(base.pointSizeF() * 0.85);
    return font;
}

} // namespace

SoftwareUpdateSection::SoftwareUpdateSection(AppUpdater& updater, QWidget* parent)
    : QWidget(parent)
    , m_updater(updater)
{
    setObjectName(QStringLiteral("softwareUpdateSection"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    auto* title = new QLabel(tr("Software Update"), this);
    QFont headline = font();
    headline.setBold(true);
    title->setFont(headline);
    column->addWidget(title);

    auto* versionRow = new QHBoxLayout;
    versionRow->setSpacing(4);
    const QString version = m_updater.runningVersion();
    m_version = caption(tr("Current version: ") + version, palette().color(QPalette::PlaceholderText), this);
    // One short line: wrapping would break it at the row's narrowest width, not the page's.
    m_version->setWordWrap(false);
    versionRow->addWidget(m_version);
    // In other versions m_devBuild stays null, so devBuildLabel() may return null.
    if (version == AppUpdater::kDevelopmentVersion) {
        m_devBuild = caption(tr("(dev build)"), kOrange, this);
        versionRow->addWidget(m_devBuild);
    }
    versionRow->addStretch(1);
    column->addLayout(versionRow);

    // Both holders must exist before the first showState, which puts the status line into one and
    // the buttons into the other.
    m_statusHolder = new QVBoxLayout;
    m_statusHolder->setContentsMargins(0, 0, 0, 0);
    column->addLayout(m_statusHolder);
    m_buttonRow = new QHBoxLayout;
    m_buttonRow->setSpacing(8);
    // The stretch comes first and stays there; buttons are appended after it and so sit at the
    // trailing edge.
    m_buttonRow->addStretch(1);
    column->addLayout(m_buttonRow);

    connect(&m_updater, &AppUpdater::stateChanged, this, &SoftwareUpdateSection::showState);
    // The signal reports only later changes, so the state the updater is already in is drawn here.
    showState(m_updater.state());
}

bool SoftwareUpdateSection::showsNotes(const QString& notes)
{
    // The comparison is exact: notes that begin with a space or a line break before the marker are
    // shown.
    return !notes.isEmpty() && !notes.startsWith(QStringLiteral("**Full Changelog**"));
}

QLabel* SoftwareUpdateSection::caption(const QString& text, const QColor& color, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    // The updater's messages can be long (a failure names a folder and the way out): they wrap to the page's
    // width, never widen it.
    label->setWordWrap(true);
    // Scales the section's own font, whatever the parent, so captions in the version row and in
    // the status line get the same size: 10 pt becomes 8.5 pt.
    label->setFont(captionFont(font()));
    QPalette colours = label->palette();
    colours.setColor(QPalette::WindowText, color);
    label->setPalette(colours);
    return label;
}

QPushButton* SoftwareUpdateSection::addButton(const QString& text, bool prominent, std::function<void()> action)
{
    auto* button = new QPushButton(text, this);
    button->setDefault(prominent);
    // The actions return at once; the updater's state carries the rest.
    connect(button, &QPushButton::clicked, this, std::move(action));
    // Buttons appear in the order they are added. The same order in m_buttons is what
    // buttonTexts() reports.
    m_buttonRow->addWidget(button);
    m_buttons.append(button);
    return button;
}

void SoftwareUpdateSection::showState(const UpdateState& state)
{
    using Kind = UpdateState::Kind;
    // Deleting the old line also deletes its labels. m_status and m_notes are QPointers and become
    // null with them, so notesLabel() returns null in a state that shows no notes.
    delete m_status;
    qDeleteAll(m_buttons);
    // qDeleteAll deletes the buttons but leaves their pointers in the list; without the clear,
    // buttonTexts() and button() would read deleted objects.
    m_buttons.clear();

    auto* status = new QWidget(this);
    m_status = status;
    if (state.kind == Kind::available)
        showOffer(status, state);
    else if (state.kind == Kind::downloading)
        showProgress(status, state.progress);
    else
        showStatusRow(status, state);
    // For idle the line is an empty widget; hidden, it takes no room in the layout.
    status->setVisible(state.kind != Kind::idle);
    m_statusHolder->addWidget(status);
    addButtonsFor(state);
}

void SoftwareUpdateSection::showOffer(QWidget* status, const UpdateState& state)
{
    auto* stack = new QVBoxLayout(status);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(6);
    auto* line = new QHBoxLayout;
    line->setSpacing(6);
    line->addWidget(new SymbolIcon(QStringLiteral("arrow.down.circle.fill"), kBlue, kSymbolSize, status));
    auto* offered = new QLabel(tr("Version %1 is available").arg(state.version), status);
    offered->setTextFormat(Qt::PlainText);
    QFont medium = font();
    medium.setWeight(QFont::Medium);
    offered->setFont(medium);
    line->addWidget(offered);
    line->addStretch(1);
    stack->addLayout(line);
    if (showsNotes(state.notes)) {
        m_notes = caption(state.notes, palette().color(QPalette::PlaceholderText), status);
        m_notes->setWordWrap(true);
        // Measured with the label's own smaller font, not the section's. At a line spacing of 14
        // px the limit of four lines is 56 px.
        m_notes->setMaximumHeight(m_notes->fontMetrics().lineSpacing() * kMaxNoteLines);
        stack->addWidget(m_notes);
    }
}

void SoftwareUpdateSection::showProgress(QWidget* status, double progress)
{
    const QColor secondary = palette().color(QPalette::PlaceholderText);
    // Keeps a progress outside 0 to 1 from putting the bar out of its range or showing a percent
    // below 0 or above 100.
    const double fraction = std::clamp(progress, 0.0, 1.0);
    auto* stack = new QVBoxLayout(status);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(6);
    auto* line = new QHBoxLayout;
    line->setSpacing(8);
    auto* bar = new QProgressBar(status);
    // The bar counts in thousandths so that it moves more finely than whole percents.
    bar->setRange(0, 1000);
    bar->setTextVisible(false);
    bar->setValue(static_cast<int>(std::lround(fraction * 1000)));
    line->addWidget(bar, 1);
    // Rounded down, while the bar rounds to the nearest step, so that 100% appears only at the
    // end: 0.996 sets the bar to 996 and the text to 99%.
    const int percent = static_cast<int>(std::floor(fraction * 100.0));
    line->addWidget(caption(QStringLiteral("%1%").arg(percent), secondary, status));
    stack->addLayout(line);
    stack->addWidget(caption(tr("Downloading update..."), secondary, status));
}

void SoftwareUpdateSection::showStatusRow(QWidget* status, const UpdateState& state)
{
    using Kind = UpdateState::Kind;
    const QColor secondary = palette().color(QPalette::PlaceholderText);
    const QColor text = palette().color(QPalette::WindowText);
    auto* row = new QHBoxLayout(status);
    row->setContentsMargins(0, 0, 0, 0);
    // The symbol and spinner helpers also set the row's spacing, 6 after a symbol and 8 after a
    // spinner. Each case calls one of them first, since widgets are placed in the order they are
    // added.
    const auto symbol = [&](const QString& name, const QColor& color) {
        row->setSpacing(6);
        row->addWidget(new SymbolIcon(name, color, kSymbolSize, status));
    };
    const auto spinner = [&] {
        row->setSpacing(8);
        auto* indicator = new BusyIndicator(status);
        indicator->setFixedSize(BusyIndicator::kSmallSize, BusyIndicator::kSmallSize);
        row->addWidget(indicator);
    };
    // A message may be long: it wraps, and takes the row's width.
    const auto message = [&](const QString& said, const QColor& color) {
        QLabel* label = caption(said, color, status);
        label->setWordWrap(true);
        row->addWidget(label, 1);
    };

    switch (state.kind) {
    // available and downloading have been handled by showState and don't get here; idle leaves the
    // row empty, and showState hides it.
    case Kind::idle:
    case Kind::available:
    case Kind::downloading:
        break;
    case Kind::checking:
        spinner();
        row->addWidget(caption(tr("Checking for updates..."), secondary, status));
        break;
    case Kind::readyToInstall:
        symbol(QStringLiteral("checkmark.circle.fill"), kGreen);
        message(readyText(state), text);
        break;
    case Kind::installing:
        spinner();
        // The updater's own message, when there is one, replaces the general text. The same test
        // in addButtonsFor decides whether there is a Cancel button.
        row->addWidget(
            caption(state.message.isEmpty() ? tr("Installing update...") : state.message, secondary, status), 1);
        break;
    case Kind::upToDate:
        symbol(QStringLiteral("checkmark.circle.fill"), kGreen);
        row->addWidget(caption(tr("You're up to date."), text, status));
        break;
    case Kind::failed:
        symbol(QStringLiteral("exclamationmark.triangle.fill"), kRed);
        message(state.message, kRed);
        break;
    }
    // A line that wraps takes the whole width; a short one keeps to the leading edge.
    const bool wraps = !state.message.isEmpty()
        && (state.kind == Kind::failed || state.kind == Kind::readyToInstall || state.kind == Kind::installing);
    // Free width is divided among items by their stretch, so a second stretch of 1 would take room
    // from a message that should fill the row.
    if (!wraps)
        row->addStretch(1);
}

QString SoftwareUpdateSection::readyText(const UpdateState& state)
{
    // An installation that is not Orvane's alone gets the download only, and is told why.
    if (!state.message.isEmpty())
        return state.message;
    // A message from the updater has priority over a refusal. Without a message, a refusal is
    // joined to the announcement, and addButtonsFor disables the install button for the same
    // refusal, so the text explains the disabled button.
    return state.refusal.isEmpty() ? tr("Download complete. Ready to install.")
                                   : tr("Download complete. %1").arg(state.refusal);
}

// Adds the buttons for one state to a row that showState has just emptied; called without that
// step, it would add to the old buttons. The prominent button, where there is one, comes last and
// so stands at the outer edge.
void SoftwareUpdateSection::addButtonsFor(const UpdateState& state)
{
    using Kind = UpdateState::Kind;
    switch (state.kind) {
    case Kind::idle:
    case Kind::upToDate:
    case Kind::failed:
        addButton(tr("Check for Updates"), false, [this] { m_updater.checkForUpdates(false); });
        break;
    case Kind::available:
        addButton(tr("Later"), false, [this] { m_updater.dismissUpdate(); });
        addButton(tr("Download Update"), true, [this] { m_updater.downloadUpdate(); });
        break;
    case Kind::downloading:
        addButton(tr("Cancel"), false, [this] { m_updater.cancelDownload(); });
        break;
    case Kind::readyToInstall:
        // An empty message means the updater can be asked to install. With a message, the user is
        // offered the folder of the download instead, and readyText shows that message as the
        // explanation.
        if (state.message.isEmpty()) {
            addButton(tr("Install and Relaunch"), true, [this] {
                // The button is shown even when there is a refusal, but disabled, so this action
                // runs only without one.
                m_updater.installUpdate();
            })->setEnabled(state.refusal.isEmpty());
        } else {
            addButton(tr("Later"), false, [this] { m_updater.dismissUpdate(); });
            addButton(tr("Show in Folder"), true, [this] {
                // The path is read from the updater at the click, because `state` is a reference
                // that need not outlive this call. Only the directory is opened: for /tmp/a/x.zip
                // that is /tmp/a.
                QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(m_updater.state().archivePath).absolutePath()));
            });
        }
        break;
    case Kind::installing:
        // Without a message this state has no button at all, as does checking below.
        if (!state.message.isEmpty())
            addButton(tr("Cancel"), false, [this] { m_updater.cancelInstall(); });
        break;
    case Kind::checking:
        break;
    }
}

QStringList SoftwareUpdateSection::statusTexts() const
{
    QStringList texts;
    if (!m_status)
        return texts;
    for (QLabel* label : m_status->findChildren<QLabel*>()) {
        // Symbols turn up in the search for labels too, so they are left out to report only what
        // can be read as text.
        if (!label->text().isEmpty() && !qobject_cast<SymbolIcon*>(label))
            texts.append(label->text());
    }
    return texts;
}

QStringList SoftwareUpdateSection::buttonTexts() const
{
    QStringList texts;
    for (QPushButton* button : m_buttons)
        texts.append(button->text());
    return texts;
}

// Compares the whole text as displayed, so a caller must pass the translated text. Returns null
// when the current state has no such button. A returned pointer is valid only until the next state
// change, when showState deletes the buttons.
QPushButton* SoftwareUpdateSection::button(const QString& text) const
{
    for (QPushButton* button : m_buttons) {
        if (button->text() == text)
            return button;
    }
    return nullptr;
}
