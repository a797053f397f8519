#pragma once

#include <algorithm>
#include <memory>

#include <QGuiApplication>
#include <QPushButton>
#include <QSettings>

#include <gtest/gtest.h>

#include "ManualClock.h"
#include "Wait.h"
#include "audio/PermissionManager.h"
#include "common/ContentViewFixture.h"
#include "onboarding/OnboardingChoice.h"
#include "onboarding/PermissionCard.h"
#include "onboarding/PermissionOnboardingView.h"

// The onboarding's clock: every wait twenty times shorter, except the bound on a refresh, which keeps its 5 s (so
// that probes on a loaded machine answer first) unless a test shortens it to show what the bound does.
class OnboardingClock final : public Clock
{
public:
    QDateTime now() const override { return m_base.now(); }
    double monotonicSeconds() const override { return m_base.monotonicSeconds(); }
    std::chrono::milliseconds timerInterval(std::chrono::milliseconds specified) const override
    {
        if (specified == PermissionOnboardingView::kRefreshBound)
            return m_shortBound ? std::chrono::milliseconds(50) : specified;
        return std::max(std::chrono::milliseconds(1), specified / 20);
    }
    void shortenBound() { m_shortBound = true; }

private:
    ManualClock m_base;
    bool m_shortBound = false;
};

// A clock under which the permission manager's own bound on a probe lies far beyond any test: a probe that does
// not answer leaves its refresh unanswered.
class StalledClock final : public Clock
{
public:
    QDateTime now() const override { return QDateTime::currentDateTimeUtc(); }
    double monotonicSeconds() const override { return 0; }
    std::chrono::milliseconds timerInterval(std::chrono::milliseconds specified) const override
    {
        return specified * 1000;
    }
};

// PATH as it was before the test changed it, put back when this goes.
struct RestoredPath
{
    ~RestoredPath() { qputenv("PATH", path); }
    const QByteArray path = qgetenv("PATH");
};

// The onboarding over a permission manager on scripted probes; the sound settings opener only counts.
class OnboardingTest : public testing::Test
{
protected:
    using Status = PermissionManager::Status;

    void SetUp() override
    {
        QSettings().remove(OnboardingChoice::kSettingsKey);
        m_permissions
            = std::make_unique<PermissionManager>(m_probes.probes(), Clock::system(), [this] { ++m_settingsOpened; });
        m_probes.open();
    }
    void TearDown() override
    {
        m_view.reset();
        m_probes.open();
        // The manager's pending probes end before it goes.
        m_permissions.reset();
    }

    /// A manager whose refreshes wait for the probes for good.
    void stallTheManager()
    {
        m_permissions
            = std::make_unique<PermissionManager>(m_probes.probes(), m_stalledClock, [this] { ++m_settingsOpened; });
    }

    void script(Status microphone, Status screen, Status accessibility)
    {
        m_probes.microphone = microphone;
        m_probes.screen = screen;
        m_probes.accessibility = accessibility;
    }

    PermissionOnboardingView& makeView()
    {
        m_view = std::make_unique<PermissionOnboardingView>(*m_permissions, m_clock, [this] { ++m_completed; });
        m_view->resize(900, 700);
        m_view->show();
        return *m_view;
    }

    bool waitForInitialCheck()
    {
        return testsupport::waitUntil([this] { return m_view->initialCheckDone(); });
    }

    static void becomeActive() { emit qGuiApp->applicationStateChanged(Qt::ApplicationActive); }

    ScriptedProbes m_probes;
    OnboardingClock m_clock;
    StalledClock m_stalledClock;
    std::unique_ptr<PermissionManager> m_permissions;
    std::unique_ptr<PermissionOnboardingView> m_view;
    int m_completed = 0;
    int m_settingsOpened = 0;
};
