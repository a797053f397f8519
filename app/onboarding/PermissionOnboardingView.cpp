/*
 * Runs the permission welcome screen. The first show starts a chain of timers: fade in, refresh
 * the statuses, reveal them card by card, then make the first missing step current or complete.
 * The manager holds the live statuses, while m_revealedStatuses holds what the cards show and is
 * copied from it at set moments. Until m_initialCheckDone is set, no card is current, the notice
 * and both buttons stay hidden, and a return to the application is ignored. Later requests and
 * returns repeat the same round: bounded refresh, copy to the cards, choose the current step.
 * Delays go through m_clock.
 */
#include "onboarding/PermissionOnboardingView.h"

#include <algorithm>
#include <memory>
#include <utility>

#include <QApplication>
#include <QFutureWatcher>
#include <QGraphicsOpacityEffect>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "base/Clock.h"
#include "base/Logging.h"
#include "onboarding/OnboardingChoice.h"
#include "onboarding/PermissionCard.h"

namespace
{

using Status = PermissionManager::Status;

// After a refresh, a status the manager could not settle is treated as missing: its card gets its button.
Status shownStatus(Status live)
{
    return live == Status::unknown ? Status::denied : live;
}

} // namespace

PermissionOnboardingView::PermissionOnboardingView(
    PermissionManager& permissions, Clock& clock, std::function<void()> onComplete, QWidget* parent)
    : QWidget(parent)
    , m_permissions(permissions)
    , m_clock(clock)
    , m_onComplete(std::move(onComplete))
{
    // One entry a step, all unknown, so that the cards start with their progress page. The list
    // needs its full size before setRevealedStatus() indexes it.
    m_revealedStatuses.fill(Status::unknown, PermissionStep::all().size());
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Window);
    buildContent();

    // updateGetStarted() updates the notice as well. The two status signals below are still
    // needed, because one status can change while the required permissions as a whole stay
    // missing.
    connect(&m_permissions, &PermissionManager::requiredPermissionsGrantedChanged, this,
        &PermissionOnboardingView::updateGetStarted);
    connect(&m_permissions, &PermissionManager::microphoneStatusChanged, this, &PermissionOnboardingView::updateNotice);
    connect(&m_permissions, &PermissionManager::screenRecordingStatusChanged, this,
        &PermissionOnboardingView::updateNotice);
    // The user may come back from a settings program, so the statuses are read again when the
    // application becomes active.
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive)
            handleAppDidBecomeActive();
    });
}

PermissionOnboardingView::~PermissionOnboardingView() = default;

void PermissionOnboardingView::buildContent()
{
    // The content is a child of its own: the host fades the view itself out with an effect of its own.
    m_content = new QWidget(this);
    m_opacity = new QGraphicsOpacityEffect(m_content);
    // Nothing shows until the fade started by runInitialCheck() raises the opacity.
    m_opacity->setOpacity(0);
    m_content->setGraphicsEffect(m_opacity);

    auto* stack = new QVBoxLayout(m_content);
    stack->setSpacing(0);
    stack->addStretch(1);

    // The calls add to the stack from top to bottom. makeFade() only connects the animation to
    // m_opacity and m_content, which exist by now.
    addWelcome(stack);
    addCards(stack);
    addNotice(stack);
    addButtons(stack);
    makeFade();
}

// The app icon, the title and the subtitle above the cards.
void PermissionOnboardingView::addWelcome(QVBoxLayout* stack)
{
    // The icon and the space below it, in one widget: fitContent() leaves both out together.
    m_appIcon = new QWidget(m_content);
    auto* iconBox = new QVBoxLayout(m_appIcon);
    iconBox->setContentsMargins(0, 0, 0, 12);
    auto* icon = new QLabel(m_appIcon);
    // The application's window icon if one is set, otherwise the one from the resources.
    const QIcon appIcon = QApplication::windowIcon().isNull() ? QIcon(QStringLiteral(":/icons/app.orvane.Orvane.svg"))
                                                              : QApplication::windowIcon();
    icon->setPixmap(appIcon.pixmap(96, 96));
    icon->setFixedSize(96, 96);
    // A pixmap smaller than asked for is stretched to fill the label.
    icon->setScaledContents(true);
    iconBox->addWidget(icon, 0, Qt::AlignHCenter);
    stack->addWidget(m_appIcon, 0, Qt::AlignHCenter);
    auto* title = new QLabel(tr("Welcome to Orvane"), m_content);
    title->setTextFormat(Qt::PlainText);
    QFont titleFont = title->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() + 13);
    titleFont.setBold(true);
    title->setFont(titleFont);
    stack->addWidget(title, 0, Qt::AlignHCenter);
    stack->addSpacing(12);
    auto* subtitle = new QLabel(tr("A few permissions are needed before we get started."), m_content);
    subtitle->setTextFormat(Qt::PlainText);
    subtitle->setForegroundRole(QPalette::PlaceholderText);
    stack->addWidget(subtitle, 0, Qt::AlignHCenter);
    stack->addSpacing(40);
}

// One card a permission step, centred and at most kCardsMaxWidth wide.
void PermissionOnboardingView::addCards(QVBoxLayout* stack)
{
    auto* cards = new QWidget(m_content);
    cards->setMaximumWidth(kCardsMaxWidth);
    auto* cardStack = new QVBoxLayout(cards);
    cardStack->setContentsMargins(0, 0, 0, 0);
    cardStack->setSpacing(16);
    const auto& steps = PermissionStep::all();
    for (int i = 0; i < steps.size(); ++i) {
        auto* card = new PermissionCard(steps[i], cards);
        // The duration is read from the clock once, here; later changes of the clock's intervals
        // do not reach the card.
        card->setAnimationDuration(static_cast<int>(m_clock.timerInterval(kCardAnimation).count()));
        // The index is captured by value and is the same in m_cards, m_revealedStatuses and
        // PermissionStep::all(), so the three must keep one order. Skipping needs no index, since
        // only the current card shows its buttons.
        connect(card, &PermissionCard::requested, this, [this, i] { requestPermission(i); });
        if (steps[i].isOptional)
            connect(card, &PermissionCard::skipped, this, &PermissionOnboardingView::skipCurrentStep);
        cardStack->addWidget(card);
        m_cards.append(card);
    }
    auto* cardRow = new QHBoxLayout;
    cardRow->addStretch(1);
    // With 1000 against 1 on each side the cards take nearly all the width: at 500 pixels each
    // side gets about half a pixel. Once the maximum width is reached, the rest goes to the two
    // sides and centres them.
    cardRow->addWidget(cards, 1000);
    cardRow->addStretch(1);
    stack->addLayout(cardRow);
    stack->addSpacing(16);
}

// The notice under the cards (hidden until there is something to say).
void PermissionOnboardingView::addNotice(QVBoxLayout* stack)
{
    m_notice = new QLabel(m_content);
    m_notice->setTextFormat(Qt::PlainText);
    m_notice->setWordWrap(true);
    m_notice->setAlignment(Qt::AlignHCenter);
    m_notice->setMaximumWidth(kCardsMaxWidth);
    m_notice->setObjectName(QStringLiteral("onboardingNotice"));
    m_notice->hide();
    auto* noticeRow = new QHBoxLayout;
    noticeRow->addStretch(1);
    // The same stretches and maximum width as the cards, so the notice lines up with them.
    noticeRow->addWidget(m_notice, 1000);
    noticeRow->addStretch(1);
    stack->addLayout(noticeRow);
    stack->addStretch(1);
    stack->addSpacing(16);
}

// "Get Started" and "Continue without microphone", both hidden until a check decides.
void PermissionOnboardingView::addButtons(QVBoxLayout* stack)
{
    m_getStarted = new QPushButton(tr("Get Started"), m_content);
    m_getStarted->setAutoDefault(false);
    m_getStarted->setMinimumSize(160, 36);
    QPalette prominent = m_getStarted->palette();
    prominent.setColor(QPalette::Button, prominent.color(QPalette::Highlight));
    prominent.setColor(QPalette::ButtonText, prominent.color(QPalette::HighlightedText));
    m_getStarted->setPalette(prominent);
    m_getStarted->hide();
    connect(m_getStarted, &QPushButton::clicked, this, [this] {
        if (m_onComplete)
            m_onComplete();
    });
    stack->addWidget(m_getStarted, 0, Qt::AlignHCenter);

    m_continue = new QPushButton(tr("Continue without microphone"), m_content);
    m_continue->setAutoDefault(false);
    m_continue->setMinimumSize(160, 36);
    m_continue->hide();
    connect(m_continue, &QPushButton::clicked, this, [this] {
        // With both missing the microphone is named, as in the label that updateNotice() sets.
        qCInfo(lcPermissions, "Onboarding: going on without %s",
            m_permissions.microphoneStatus() == Status::granted ? "meeting audio" : "the microphone");
        // The choice is stored before m_onComplete() runs, so code called from there can already
        // read it.
        OnboardingChoice::rememberContinued(m_permissions.microphoneStatus(), m_permissions.screenRecordingStatus());
        if (m_onComplete)
            m_onComplete();
    });
    stack->addWidget(m_continue, 0, Qt::AlignHCenter);
    stack->addSpacing(32);
}

void PermissionOnboardingView::makeFade()
{
    m_fade = new QVariantAnimation(this);
    m_fade->setEasingCurve(QEasingCurve::OutCubic);
    m_fade->setStartValue(0.0);
    m_fade->setEndValue(1.0);
    // One value drives both the opacity and the offset in placeContent(), so the content fades and
    // rises in step.
    connect(m_fade, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_appearance = value.toReal();
        m_opacity->setOpacity(m_appearance);
        placeContent();
    });
    // Fully shown, the content paints without the effect's offscreen pass.
    connect(m_fade, &QAbstractAnimation::finished, this, [this] {
        m_opacity->setEnabled(false);
        placeContent();
    });
}

// A widget gets this event at each show; runInitialCheck() does its work only the first time.
void PermissionOnboardingView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    runInitialCheck();
}

void PermissionOnboardingView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    fitContent();
    placeContent();
}

// m_content is in no layout, so it is placed by hand. It starts kRise below its place and moves
// up: at m_appearance 0.75 a quarter of kRise is left, at 1 nothing.
void PermissionOnboardingView::placeContent()
{
    m_content->setGeometry(rect().translated(0, qRound(kRise * (1 - m_appearance))));
}

void PermissionOnboardingView::fitContent()
{
    // The layout would squeeze the cards' wrapped texts under their lines (a long notice on a short window): the
    // icon makes room first.
    QLayout* layout = m_content->layout();
    // A hidden icon is not counted by the layout, so its height is added. The sum is then the same
    // whether the icon shows or not, and the icon does not flip on and off: with 500 for the rest
    // and 96 + 12 for the icon it is 608 both times, so a height of 600 hides it. isVisibleTo()
    // also answers before the window is on screen.
    const int iconHeight = m_appIcon->isVisibleTo(m_content) ? 0 : m_appIcon->sizeHint().height();
    // The larger of the two: the height for the width counts some wrapped texts at more width than they get.
    const int needed = std::max(layout->totalHeightForWidth(width()), layout->totalSizeHint().height()) + iconHeight;
    m_appIcon->setVisible(needed <= height());
}

// The view is the timer's context object, so a call still waiting when the view is destroyed is
// dropped. The callbacks that capture the view rely on this.
void PermissionOnboardingView::after(std::chrono::milliseconds interval, std::function<void()> then)
{
    QTimer::singleShot(m_clock.timerInterval(interval), this, std::move(then));
}

// Calls `then` exactly once while the view lives, either after the refresh or after kRefreshBound.
// The statuses may therefore still be the old ones when it runs.
void PermissionOnboardingView::refreshBounded(std::function<void()> then)
{
    // The first of the refresh and the bound goes on; the other then does nothing.
    auto settled = std::make_shared<bool>(false);
    auto finish = [settled, then = std::move(then)] {
        if (!std::exchange(*settled, true))
            then();
    };
    auto* watcher = new QFutureWatcher<void>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [watcher, finish] {
        watcher->deleteLater();
        finish();
    });
    const auto bound = m_clock.timerInterval(kRefreshBound);
    QTimer::singleShot(bound, this, [settled, finish, bound] {
        // The timer is not cancelled when the refresh wins; this test keeps it from logging a
        // warning that is not true.
        if (*settled)
            return;
        qCWarning(lcPermissions, "The permission refresh did not answer within %lld ms: going on without it",
            static_cast<long long>(bound.count()));
        finish();
    });
    // The future is set after connecting, so that one that finishes at once is still noticed.
    watcher->setFuture(m_permissions.refreshAll());
}

void PermissionOnboardingView::runInitialCheck()
{
    // The flag is set in the same step as it is tested, so a second show does not start a second
    // chain.
    if (std::exchange(m_checkStarted, true))
        return;
    m_contentVisible = true;
    m_opacity->setEnabled(true);
    m_fade->setDuration(static_cast<int>(m_clock.timerInterval(kFadeIn).count()));
    m_fade->start();
    // From here the chain drives itself: revealStep() schedules the next index until the cards are
    // done.
    after(kFirstWait, [this] { refreshBounded([this] { revealStep(0); }); });
}

// Each call reveals one card and schedules the next. With n cards the indexes 0 to n - 1 reveal
// and index n ends the check, so the pause also follows the last card. The live status is read at
// the reveal, not when the chain starts.
void PermissionOnboardingView::revealStep(int index)
{
    if (index == m_cards.size()) {
        finishInitialCheck();
        return;
    }
    const Status status = shownStatus(liveStatus(index));
    setRevealedStatus(index, status);
    after(status == Status::granted ? kGrantedPause : kOtherPause, [this, index] { revealStep(index + 1); });
}

void PermissionOnboardingView::finishInitialCheck()
{
    // The flag comes first, because updateCards(), updateNotice() and updateGetStarted() read it
    // and would otherwise keep everything hidden.
    m_initialCheckDone = true;
    emit initialCheckDoneChanged(true);
    // Needed although setCurrentStep() updates the cards too: that method returns early when the
    // step to choose is already m_currentStep.
    updateCards();
    updateGetStarted();
    advanceToNextPendingStep();
    if (m_permissions.requiredPermissionsGranted()) {
        after(kCompletionDelay, [this] {
            if (m_onComplete)
                m_onComplete();
        });
    }
}

// The first required step that is not granted wins, in the order of the steps. Only when all
// required ones are granted does a missing accessibility permission count, and the code takes its
// step to be the last one. With everything granted the current step stays as it is.
void PermissionOnboardingView::advanceToNextPendingStep()
{
    const auto& steps = PermissionStep::all();
    for (int i = 0; i < steps.size(); ++i) {
        if (!steps[i].isOptional && liveStatus(i) != Status::granted) {
            setCurrentStep(i);
            return;
        }
    }
    if (m_permissions.accessibilityStatus() != Status::granted)
        setCurrentStep(steps.size() - 1);
}

// Asks for the permission of one step, then waits, refreshes and brings the cards, the current
// step and the notice up to date. The three kinds differ only in how they ask; goOn holds the
// common rest.
void PermissionOnboardingView::requestPermission(int index)
{
    const auto permission = PermissionStep::all().at(index).permission;
    auto goOn = [this, permission] {
        // The permission is captured by value down through the nested callbacks, which run long
        // after this method has returned.
        after(kRequestWait, [this, permission] {
            refreshBounded([this, permission] {
                // The manager opened the sound settings for a permission still missing, if it found a program.
                if (permission != PermissionManager::Permission::accessibility
                    && liveStatus(permission) != Status::granted && !PermissionManager::hasSoundSettingsProgram())
                    m_settingsProgramMissing = true;
                // The cards come first, so that the step made current next already shows its new
                // status.
                syncRevealedStatuses();
                advanceToNextPendingStep();
                // A change of m_settingsProgramMissing emits no signal, so the notice is updated
                // by hand.
                updateNotice();
            });
        });
    };
    switch (permission) {
    case PermissionManager::Permission::microphone: {
        auto* watcher = new QFutureWatcher<void>(this);
        // The microphone request answers through a future, so the wait in goOn starts only when it
        // has finished. The other two requests go on directly.
        connect(watcher, &QFutureWatcherBase::finished, this, [watcher, goOn] {
            watcher->deleteLater();
            goOn();
        });
        watcher->setFuture(m_permissions.requestMicrophoneAccess());
        return;
    }
    case PermissionManager::Permission::screenRecording:
        m_permissions.requestScreenRecordingAccess();
        // Nothing prompts here: the button opens the sound settings, as its label says.
        m_permissions.openSystemSettings(PermissionManager::Permission::screenRecording);
        goOn();
        return;
    case PermissionManager::Permission::accessibility:
        m_permissions.requestAccessibilityAccess();
        goOn();
        return;
    }
}

// Shows the live statuses on all cards at once, unlike revealStep(), which takes them one by one.
void PermissionOnboardingView::syncRevealedStatuses()
{
    for (int i = 0; i < m_cards.size(); ++i)
        setRevealedStatus(i, shownStatus(liveStatus(i)));
}

void PermissionOnboardingView::skipCurrentStep()
{
    if (m_currentStep < m_cards.size() - 1)
        setCurrentStep(m_currentStep + 1);
}

void PermissionOnboardingView::handleAppDidBecomeActive()
{
    // During the initial check a sync would reveal all cards at once, ahead of revealStep().
    if (!m_initialCheckDone)
        return;
    refreshBounded([this] {
        syncRevealedStatuses();
        advanceToNextPendingStep();
    });
}

// The signal goes out after the cards are updated, and only for a real change, so a listener finds
// the new state on screen.
void PermissionOnboardingView::setRevealedStatus(int index, Status status)
{
    if (m_revealedStatuses[index] == status)
        return;
    m_revealedStatuses[index] = status;
    updateCards();
    emit revealedStatusesChanged();
}

void PermissionOnboardingView::setCurrentStep(int index)
{
    if (m_currentStep == index)
        return;
    // The member is set before updateCards(), which compares it with each index to choose the
    // current card.
    m_currentStep = index;
    updateCards();
    emit currentStepChanged(index);
}

PermissionManager::Status PermissionOnboardingView::liveStatus(int index) const
{
    return liveStatus(PermissionStep::all().at(index).permission);
}

PermissionManager::Status PermissionOnboardingView::liveStatus(PermissionManager::Permission permission) const
{
    switch (permission) {
    case PermissionManager::Permission::microphone:
        return m_permissions.microphoneStatus();
    case PermissionManager::Permission::screenRecording:
        return m_permissions.screenRecordingStatus();
    case PermissionManager::Permission::accessibility:
        return m_permissions.accessibilityStatus();
    }
    // Reached only for a value that is none of the enumerators.
    return Status::unknown;
}

// Before the initial check is done no card is passed as current, so a card revealed as missing
// shows no buttons yet.
void PermissionOnboardingView::updateCards()
{
    for (int i = 0; i < m_cards.size(); ++i) {
        m_cards[i]->setStatus(m_revealedStatuses[i]);
        m_cards[i]->setCurrent(m_initialCheckDone && m_currentStep == i);
    }
}

// Works from its arguments alone. An empty result means that nothing required is missing, and
// updateNotice() then hides the label. The paragraph on the settings program is added only to a
// text about something missing.
QString PermissionOnboardingView::missingText(Status microphone, Status screenRecording, bool noSettingsProgram)
{
    const bool hasMicrophone = microphone == Status::granted;
    const bool hasCapture = screenRecording == Status::granted;
    if (hasMicrophone && hasCapture)
        return {};
    QString text;
    // Both probes fail first of all when no sound server answers; a server that answers gives the capture and
    // lacks only an input device, or the reverse.
    if (!hasMicrophone && !hasCapture)
        text = tr("No sound server is running. Orvane records through PulseAudio or PipeWire: start one, then "
                  "return to Orvane.");
    else if (!hasMicrophone)
        text = tr("The sound server has no input device. Connect or turn on a microphone, then return to Orvane.");
    else
        text = tr("The sound server has no output whose sound Orvane could capture from meeting apps.");
    text += u' ';
    text += tr("Notes, search and chat work without it.");
    if (noSettingsProgram) {
        text += QStringLiteral("\n\n")
            + tr("No sound settings program was found. Orvane opens the first of: %1. Install one (pavucontrol "
                 "works on every desktop).")
                  .arg(PermissionManager::soundSettingsCommands().join(QStringLiteral(", ")));
    }
    return text;
}

// Sets the text under the cards and the label of the continue button from the live statuses. A
// notice that comes, goes or changes length alters the height needed, so the icon's room is judged
// again.
void PermissionOnboardingView::updateNotice()
{
    const QString text = m_initialCheckDone
        ? missingText(m_permissions.microphoneStatus(), m_permissions.screenRecordingStatus(), m_settingsProgramMissing)
        : QString();
    m_notice->setText(text);
    m_notice->setVisible(!text.isEmpty());
    fitContent();
    m_continue->setText(m_permissions.microphoneStatus() == Status::granted ? tr("Continue without meeting audio")
                                                                            : tr("Continue without microphone"));
}

void PermissionOnboardingView::updateGetStarted()
{
    updateNotice();
    const bool shown = m_initialCheckDone && m_permissions.requiredPermissionsGranted();
    // Once the check is done exactly one of the two buttons is meant for the user: this one while
    // something required is missing, "Get Started" otherwise.
    m_continue->setVisible(m_initialCheckDone && !shown);
    // updateNotice() measured before the button changed, so the content is fitted again.
    fitContent();
    // Without this test each signal that changes nothing would start the fade again. isVisibleTo()
    // asks whether the button would show with the view, so it also holds while the view itself is
    // hidden.
    if (shown == m_getStarted->isVisibleTo(this))
        return;
    m_getStarted->setVisible(shown);
    if (!shown)
        return;
    // It enters fading in, eased out.
    auto* effect = new QGraphicsOpacityEffect(m_getStarted);
    // Installing an effect deletes the one from an earlier appearance, and an animation still
    // running as its child goes with it.
    m_getStarted->setGraphicsEffect(effect);
    auto* fade = new QVariantAnimation(effect);
    fade->setDuration(static_cast<int>(m_clock.timerInterval(kCardAnimation).count()));
    fade->setEasingCurve(QEasingCurve::OutCubic);
    fade->setStartValue(0.0);
    fade->setEndValue(1.0);
    connect(fade, &QVariantAnimation::valueChanged, effect,
        [effect](const QVariant& value) { effect->setOpacity(value.toReal()); });
    // Disabled, not removed: removing would delete the effect, and the animation with it, while it signals.
    connect(fade, &QAbstractAnimation::finished, effect, [effect] { effect->setEnabled(false); });
    fade->start(QAbstractAnimation::DeleteWhenStopped);
}
