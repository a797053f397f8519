/*
 * Builds one row holding the widgets of every updater state and shows the subset that fits the
 * current one. Control runs in a circle: a button calls the updater, the updater announces its new
 * state, and showState sets texts and visibility from it, so no click handler changes a widget
 * itself. Whether the strip as a whole is there is asked of the updater separately, and a change
 * of that answer runs the height animation, whose end hides the widget or frees its height.
 */
#include "shell/UpdateBanner.h"

#include <cmath>

#include <QDesktopServices>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QToolButton>

#include "updater/AppUpdater.h"
#include "widgets/BusyIndicator.h"
#include "widgets/SymbolIcon.h"

namespace
{

// The bar moves in tenths of a percent, finer than the whole percent in the text: a progress of
// 0.4567 is step 457 here while the label says 45%.
constexpr int kProgressSteps = 1000;

QColor withAlpha(QColor color, double alpha)
{
    color.setAlphaF(static_cast<float>(alpha));
    return color;
}

// Writes a colour in the form style sheets read. The foreground at alpha 0.15 becomes "rgba(30,
// 56, 28, 0.15)".
QString rgba(const QColor& color)
{
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(color.alphaF(), 0, 'f', 2);
}

} // namespace

UpdateBanner::UpdateBanner(AppUpdater& updater, QWidget* parent)
    : QWidget(parent)
    , m_updater(updater)
{
    setObjectName(QStringLiteral("updateBanner"));
    // A plain child widget does not paint its palette's Window colour by itself; without this the
    // strip would show its parent's background.
    setAutoFillBackground(true);
    QPalette colours = palette();
    colours.setColor(QPalette::Window, kBackground);
    colours.setColor(QPalette::WindowText, kForeground);
    colours.setColor(QPalette::ButtonText, kForeground);
    colours.setColor(QPalette::Text, kForeground);
    setPalette(colours);

    QFont caption = font();
    caption.setPointSizeF(caption.pointSizeF() * 0.85);
    QFont medium = caption;
    medium.setWeight(QFont::Medium);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 6, 12, 6);
    row->setSpacing(8);
    addStatus(row, medium);
    // The stretch takes the spare width and so keeps the status on the left and the controls on
    // the right.
    row->addStretch(1);
    addControls(row, caption, medium);
    connectControls();
    setUpEasing();

    connect(&m_updater, &AppUpdater::stateChanged, this, &UpdateBanner::showState);
    // The first state is shown as it is, without easing in.
    setVisible(m_updater.shouldShowBanner());
    // The visibility just set already matches the updater's answer and no animation runs, so this
    // call fills in the widgets and returns before the easing.
    showState(m_updater.state());
}

void UpdateBanner::addStatus(QHBoxLayout* row, const QFont& medium)
{
    m_symbol = new SymbolIcon(QStringLiteral("arrow.down.circle.fill"), kForeground, 14, this);
    m_progress = new QProgressBar(this);
    m_progress->setRange(0, kProgressSteps);
    m_progress->setTextVisible(false);
    m_progress->setFixedSize(kProgressWidth, 6);
    m_progress->setStyleSheet(QStringLiteral("QProgressBar { background: %1; border: none; border-radius: 3px; }"
                                             "QProgressBar::chunk { background: %2; border-radius: 3px; }")
                                  .arg(rgba(withAlpha(kForeground, 0.15)), rgba(kForeground)));
    // Animates the bar's own value property, so a download step glides from the value on display
    // to the new one.
    m_progressAnimation = new QPropertyAnimation(m_progress, "value", this);
    m_progressAnimation->setDuration(kAnimationMs);
    m_progressAnimation->setEasingCurve(QEasingCurve::InOutQuad);
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("updateBannerStatus"));
    m_status->setTextFormat(Qt::PlainText);
    m_status->setFont(medium);
    row->addWidget(m_symbol);
    row->addWidget(m_progress);
    row->addWidget(m_status);
}

// Creates the controls of all states once. They share the row, and since a hidden widget takes no
// room in a layout, showState only has to switch visibility.
void UpdateBanner::addControls(QHBoxLayout* row, const QFont& caption, const QFont& medium)
{
    m_updateNow = makeButton(tr("Update Now"), true);
    m_updateNow->setFont(medium);
    m_dismiss = new QToolButton(this);
    // The button shows only its icon, but the text is still needed: visibleButtons reports buttons
    // by it.
    m_dismiss->setText(tr("Dismiss"));
    m_dismiss->setToolTip(tr("Dismiss"));
    m_dismiss->setAutoRaise(true);
    m_dismiss->setIcon(QIcon(SymbolIcon::pixmap(QStringLiteral("xmark"), withAlpha(kForeground, 0.6), 10)));
    m_dismiss->setToolButtonStyle(Qt::ToolButtonIconOnly);
    m_dismiss->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; }"));
    m_cancel = makeButton(tr("Cancel"), false);
    m_cancel->setFont(caption);
    m_cancel->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; color: %1; }")
                                .arg(rgba(withAlpha(kForeground, 0.7))));
    m_install = makeButton(tr("Install and Relaunch"), true);
    m_install->setFont(medium);
    m_install->setIcon(QIcon(SymbolIcon::pixmap(QStringLiteral("arrow.clockwise"), kForeground, 12)));
    m_showFolder = makeButton(tr("Show in Folder"), true);
    m_showFolder->setFont(medium);
    m_spinner = new BusyIndicator(this);
    m_restarting = new QLabel(tr("Restarting..."), this);
    m_restarting->setTextFormat(Qt::PlainText);
    m_restarting->setFont(caption);
    row->addWidget(m_updateNow);
    row->addWidget(m_dismiss);
    row->addWidget(m_cancel);
    row->addWidget(m_install);
    row->addWidget(m_showFolder);
    // A layout of its own keeps the spinner and its text 4 pixels apart instead of the row's 8.
    auto* installing = new QHBoxLayout;
    installing->setSpacing(4);
    installing->addWidget(m_spinner);
    installing->addWidget(m_restarting);
    row->addLayout(installing);
}

void UpdateBanner::connectControls()
{
    // The buttons return at once; the updater's state carries the rest.
    connect(m_updateNow, &QPushButton::clicked, this, [this] { m_updater.downloadUpdate(); });
    connect(m_dismiss, &QToolButton::clicked, this, [this] { m_updater.dismissUpdate(); });
    // One button serves two states, so the state is read at the moment of the click: a waiting
    // installation is called off, otherwise the download is.
    connect(m_cancel, &QPushButton::clicked, this, [this] {
        if (m_updater.state().kind == UpdateState::Kind::installing)
            m_updater.cancelInstall();
        else
            m_updater.cancelDownload();
    });
    connect(m_install, &QPushButton::clicked, this, [this] { m_updater.installUpdate(); });
    connect(m_showFolder, &QPushButton::clicked, this, [this] {
        // Opens the folder that holds the downloaded archive, not the archive itself. The path is
        // read at the click, from the state of that moment.
        QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(m_updater.state().archivePath).absolutePath()));
    });
}

void UpdateBanner::setUpEasing()
{
    m_heightAnimation = new QPropertyAnimation(this, "maximumHeight", this);
    m_heightAnimation->setDuration(kAnimationMs);
    m_heightAnimation->setEasingCurve(QEasingCurve::InOutQuad);
    // Runs when an ease reaches its end, not when stop() cuts it short. The updater is asked again
    // here because its answer decides whether the strip stays.
    connect(m_heightAnimation, &QPropertyAnimation::finished, this, [this] {
        if (!m_updater.shouldShowBanner())
            hide();
        // The limit is lifted after either direction, so that the strip can grow with its content,
        // for instance when a long message wraps.
        setMaximumHeight(QWIDGETSIZE_MAX);
    });
}

QPushButton* UpdateBanner::makeButton(const QString& text, bool filled)
{
    auto* button = new QPushButton(text, this);
    button->setCursor(Qt::PointingHandCursor);
    if (filled) {
        button->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: %2; border: none; border-radius: "
                                             "4px; padding: 3px 10px; }")
                                  .arg(rgba(kForeground), rgba(withAlpha(kForeground, 0.15))));
    }
    return button;
}

QString UpdateBanner::downloadingText(double progress)
{
    // Clamping comes first: 1.2 gives 100 and -0.1 gives 0. Rounding down keeps 99.9% from reading
    // as a finished download.
    const int percent = static_cast<int>(std::floor(std::clamp(progress, 0.0, 1.0) * 100.0));
    return tr("Downloading update... %1%").arg(percent);
}

QStringList UpdateBanner::visibleButtons() const
{
    QStringList shown;
    for (QAbstractButton* button : { static_cast<QAbstractButton*>(m_updateNow),
             static_cast<QAbstractButton*>(m_dismiss), static_cast<QAbstractButton*>(m_cancel),
             static_cast<QAbstractButton*>(m_install), static_cast<QAbstractButton*>(m_showFolder) }) {
        // isHidden looks at the button's own flag, so the answer holds even while the window
        // around the banner is not on screen; isVisible would then be false for every button.
        if (!button->isHidden())
            shown.append(button->text());
    }
    return shown;
}

// Sets every widget from the given state alone, so nothing carries over from the state before,
// then eases the strip in or out if the updater's wish about it has changed.
void UpdateBanner::showState(const UpdateState& state)
{
    using Kind = UpdateState::Kind;
    const Kind kind = state.kind;
    m_symbol->setVisible(kind == Kind::available || kind == Kind::readyToInstall);
    if (kind == Kind::available)
        m_symbol->setSymbol(QStringLiteral("arrow.down.circle.fill"), kForeground);
    else if (kind == Kind::readyToInstall)
        m_symbol->setSymbol(QStringLiteral("checkmark.circle.fill"), kForeground);
    m_progress->setVisible(kind == Kind::downloading);
    m_status->setVisible(kind == Kind::available || kind == Kind::downloading || kind == Kind::readyToInstall);
    switch (kind) {
    case Kind::available:
        m_status->setText(tr("Version %1 is available").arg(state.version));
        break;
    case Kind::downloading: {
        m_status->setText(downloadingText(state.progress));
        const int target = static_cast<int>(std::lround(std::clamp(state.progress, 0.0, 1.0) * kProgressSteps));
        // A new step may arrive while the last one still eases. The animation restarts from the
        // value the bar has reached, so it does not jump back.
        m_progressAnimation->stop();
        // Off screen there is nobody to see the movement, so the value is set at once.
        if (isVisible()) {
            m_progressAnimation->setStartValue(m_progress->value());
            m_progressAnimation->setEndValue(target);
            m_progressAnimation->start();
        } else {
            m_progress->setValue(target);
        }
        break;
    }
    case Kind::readyToInstall:
        // An installation that is not Orvane's alone gets the download only, and is told why; an install a
        // recording put off says why until it is offered again.
        if (!state.message.isEmpty())
            m_status->setText(state.message);
        else if (!state.refusal.isEmpty())
            m_status->setText(tr("Update downloaded. %1").arg(state.refusal));
        else
            m_status->setText(tr("Update downloaded. Ready to install."));
        break;
    default:
        m_status->clear();
        break;
    }
    // A message in the ready state swaps the install button for the folder and dismiss buttons.
    const bool downloadOnly = kind == Kind::readyToInstall && !state.message.isEmpty();
    // A message during installation means it is waiting: the text replaces "Restarting..." and
    // Cancel is offered.
    const bool waiting = kind == Kind::installing && !state.message.isEmpty();
    m_status->setWordWrap(downloadOnly);
    // The long message gets a stretch of 4 against the spacer's 1, so most of the spare width goes
    // to the text and it wraps over fewer lines. Other texts go back to their natural width.
    if (auto* row = qobject_cast<QHBoxLayout*>(layout()))
        row->setStretchFactor(m_status, downloadOnly ? 4 : 0);
    m_updateNow->setVisible(kind == Kind::available);
    m_dismiss->setVisible(kind == Kind::available || downloadOnly);
    m_cancel->setVisible(kind == Kind::downloading || waiting);
    m_install->setVisible(kind == Kind::readyToInstall && !downloadOnly);
    // A refusal without a message leaves the button in sight but disabled, next to the status text
    // that gives the reason.
    m_install->setEnabled(state.refusal.isEmpty());
    m_showFolder->setVisible(downloadOnly);
    m_spinner->setVisible(kind == Kind::installing);
    m_restarting->setVisible(kind == Kind::installing);
    m_restarting->setText(waiting ? state.message : tr("Restarting..."));

    // Coming and going ease over the same 0.2 s as the changes within.
    const bool wanted = m_updater.shouldShowBanner();
    // Nothing to ease when the strip is already as wanted and at rest. While an ease is running,
    // the wish may have turned around, so the code goes on and starts it anew.
    if (wanted == !isHidden() && m_heightAnimation->state() != QAbstractAnimation::Running)
        return;
    m_heightAnimation->stop();
    // Taken after the visibility changes above, so that the target height fits the widgets of the
    // new state.
    const int full = sizeHint().height();
    if (wanted) {
        // The height is limited to 0 before show(), or the strip would appear at full height
        // first.
        setMaximumHeight(0);
        show();
        m_heightAnimation->setStartValue(0);
        m_heightAnimation->setEndValue(full);
    } else {
        // Closing starts from the present height, which may be partway through an opening ease.
        m_heightAnimation->setStartValue(height());
        m_heightAnimation->setEndValue(0);
    }
    m_heightAnimation->start();
}
