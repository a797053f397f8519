#pragma once

#include <chrono>
#include <functional>

#include <QObject>
#include <QPointer>
#include <QWidget>

class Clock;
class PermissionManager;

// The launch check over the window's content: a cover in the window colour until the permission refresh answers
// (at most kPermissionCheckBound), then the permission onboarding when a required permission is missing and the
// user did not go on without it before. Completing the onboarding fades it out.
//
// Thread rule: GUI thread only. The manager and the clock outlive the check.
class LaunchPermissionCheck : public QObject
{
    Q_OBJECT

public:
    /// The longest the check waits for the permission refresh before it goes on without it.
    static constexpr std::chrono::milliseconds kPermissionCheckBound { 5000 };
    static constexpr std::chrono::milliseconds kOnboardingFade { 300 };

    /// The onboarding over the content; it calls `onComplete` when the user is done. Empty: none shows.
    using Onboarding = std::function<QWidget*(std::function<void()> onComplete, QWidget* parent)>;

    /// The cover and the onboarding are children of `host`, over everything made before them.
    LaunchPermissionCheck(PermissionManager& permissions, Clock& clock, Onboarding onboarding, QWidget& host);

    /// Covers the content until the permission refresh answers, then shows it or the onboarding.
    void start();
    bool isDone() const { return m_done; }
    bool showsOnboarding() const { return m_showsOnboarding; }
    QWidget* cover() const { return m_cover; }
    QWidget* onboarding() const { return m_onboarding; }

    /// Spreads the cover and the onboarding over the host.
    void layOut();
    /// Raises the cover and the onboarding over the host's other children.
    void raise();

signals:
    /// The check finished (the cover is gone).
    void finished();
    void showsOnboardingChanged(bool shown);

private:
    void finish();
    void completeOnboarding();

    PermissionManager& m_permissions;
    Clock& m_clock;
    Onboarding m_makeOnboarding;
    QWidget& m_host;
    QWidget* m_cover;
    QPointer<QWidget> m_onboarding;
    bool m_showsOnboarding = false;
    bool m_done = false;
};
