#pragma once

#include <chrono>
#include <functional>

#include <QList>
#include <QWidget>

#include "audio/PermissionManager.h"
#include "onboarding/PermissionStep.h"

class Clock;
class PermissionCard;
class QLabel;
class QGraphicsOpacityEffect;
class QPushButton;
class QVariantAnimation;
class QVBoxLayout;

// The screen the main window lays over its content while the microphone or screen and audio capture is missing:
// a header, one PermissionCard per PermissionStep and, once both required permissions are granted, "Get Started".
// While one is missing after the first check, a notice says what the sound server lacks (no server at all, no
// input device, no output to capture) and a button goes on without it ("Continue without microphone"): on Linux
// nothing the user does inside Orvane can grant a permission, so the screen must never be a dead end. Once a
// request found no sound settings program to open, the notice names the programs Orvane tries.
// When it first comes on screen it fades in, refreshes the permissions and reveals the statuses card by card;
// then the first step still missing becomes current and offers its request. It calls `onComplete` by itself when
// the first check finds both required permissions granted, and otherwise when "Get Started" is pressed; it never
// hides itself (the host does that).
//
// The cards show the revealed statuses, copied from the manager only at the moments below; the decisions (which
// step is current, whether "Get Started" shows) read the manager's live statuses. A refresh that has not answered
// within kRefreshBound counts as answered, and a status still unknown after a refresh is shown as denied, so a
// hanging probe never leaves the user looking at spinners.
//
// Every wait is a single-shot timer with the view as its context and its interval from the Clock: a destroyed view
// runs none of its flows. The flows are not serialised; each ends with syncRevealedStatuses() and
// advanceToNextPendingStep(), so the last to run decides what is shown.
//
// Thread rule: GUI thread only.
class PermissionOnboardingView : public QWidget
{
    Q_OBJECT

public:
    using Status = PermissionManager::Status;

    static constexpr std::chrono::milliseconds kFadeIn { 350 };
    static constexpr int kRise = 10;
    static constexpr std::chrono::milliseconds kFirstWait { 250 };
    static constexpr std::chrono::milliseconds kGrantedPause { 400 };
    static constexpr std::chrono::milliseconds kOtherPause { 200 };
    static constexpr std::chrono::milliseconds kCompletionDelay { 600 };
    static constexpr std::chrono::milliseconds kRequestWait { 300 };
    static constexpr std::chrono::milliseconds kCardAnimation { 250 };
    /// The longest any flow waits for PermissionManager::refreshAll().
    static constexpr std::chrono::milliseconds kRefreshBound { 5000 };
    static constexpr int kCardsMaxWidth = 500;

    /// `permissions` and `clock` outlive the view.
    PermissionOnboardingView(
        PermissionManager& permissions, Clock& clock, std::function<void()> onComplete, QWidget* parent = nullptr);
    ~PermissionOnboardingView() override;

    int currentStep() const { return m_currentStep; }
    const QList<Status>& revealedStatuses() const { return m_revealedStatuses; }
    bool initialCheckDone() const { return m_initialCheckDone; }
    bool contentVisible() const { return m_contentVisible; }

    /// The first time the view is shown: fade in, wait, refresh, reveal card by card, pick the current step, and
    /// complete 0.6 s later when both required permissions are granted. Later calls do nothing.
    void runInitialCheck();
    /// The first required step not granted becomes current; without one, the last step when accessibility is
    /// missing; otherwise nothing changes.
    void advanceToNextPendingStep();
    /// The main button of step `index`: the manager's request, a pause, a refresh, then sync and advance.
    void requestPermission(int index);
    /// Copies every live status that differs into the revealed ones.
    void syncRevealedStatuses();
    /// "Skip": the next step, unless the current one is the last.
    void skipCurrentStep();
    /// The application became active again: after the initial check, refresh, sync and advance.
    void handleAppDidBecomeActive();

    PermissionCard* card(int index) const { return m_cards.at(index); }
    QPushButton* getStartedButton() const { return m_getStarted; }
    /// Shown instead of "Get Started" while a required permission is missing after the first check.
    QPushButton* continueButton() const { return m_continue; }
    /// What is missing and what would help; hidden while nothing is.
    QLabel* noticeLabel() const { return m_notice; }

    /// The notice for these live statuses of the microphone and of screen and audio capture; empty when both are
    /// granted. `noSettingsProgram` adds the sound settings programs Orvane tries.
    static QString missingText(Status microphone, Status screenRecording, bool noSettingsProgram);

signals:
    void currentStepChanged(int step);
    void revealedStatusesChanged();
    void initialCheckDoneChanged(bool done);

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void buildContent();
    void addWelcome(QVBoxLayout* stack);
    void addCards(QVBoxLayout* stack);
    void addNotice(QVBoxLayout* stack);
    void addButtons(QVBoxLayout* stack);
    void makeFade();
    void after(std::chrono::milliseconds interval, std::function<void()> then);
    void refreshBounded(std::function<void()> then);
    void revealStep(int index);
    void finishInitialCheck();
    void setRevealedStatus(int index, Status status);
    void setCurrentStep(int index);
    Status liveStatus(int index) const;
    Status liveStatus(PermissionManager::Permission permission) const;
    void updateCards();
    void updateGetStarted();
    void updateNotice();
    void placeContent();
    void fitContent();

    PermissionManager& m_permissions;
    Clock& m_clock;
    std::function<void()> m_onComplete;
    int m_currentStep = 0;
    QList<Status> m_revealedStatuses;
    bool m_initialCheckDone = false;
    bool m_contentVisible = false;
    bool m_checkStarted = false;
    bool m_settingsProgramMissing = false; // a request found no sound settings program to open
    qreal m_appearance = 0; // 0 hidden and lowered by kRise, 1 shown in place

    QWidget* m_content = nullptr;
    QWidget* m_appIcon = nullptr; // the program's icon above the title, left out when the content needs its room
    QGraphicsOpacityEffect* m_opacity = nullptr;
    QVariantAnimation* m_fade = nullptr;
    QList<PermissionCard*> m_cards;
    QPushButton* m_getStarted = nullptr;
    QPushButton* m_continue = nullptr;
    QLabel* m_notice = nullptr;
};
