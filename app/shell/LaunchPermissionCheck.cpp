/*
 * Holds a cover over the host until the permissions are known, then decides whether to ask for
 * them. start() runs a refresh against a timer; whichever ends first calls finish(), which reads
 * the permission state, may make the onboarding and hides the cover. The onboarding reports back
 * through completeOnboarding(), which fades it away. Nothing here watches the host's size or
 * children, so the owner must call layOut() and raise() when they change.
 */
#include "shell/LaunchPermissionCheck.h"

#include <memory>

#include <QFutureWatcher>
#include <QGraphicsOpacityEffect>
#include <QPropertyAnimation>
#include <QTimer>

#include "audio/PermissionManager.h"
#include "base/Clock.h"
#include "base/Logging.h"
#include "onboarding/OnboardingChoice.h"

LaunchPermissionCheck::LaunchPermissionCheck(
    PermissionManager& permissions, Clock& clock, Onboarding onboarding, QWidget& host)
    : QObject(&host)
    , m_permissions(permissions)
    , m_clock(clock)
    , m_makeOnboarding(std::move(onboarding))
    , m_host(host)
    , m_cover(new QWidget(&host))
{
    // The cover is in the window colour and stays until the check is done.
    m_cover->setObjectName(QStringLiteral("launchCover"));
    // A plain child widget paints no background of its own; without this the content would show
    // through.
    m_cover->setAutoFillBackground(true);
    m_cover->setBackgroundRole(QPalette::Window);
    m_cover->raise();
}

void LaunchPermissionCheck::start()
{
    // The first of the refresh and the bound finishes this round; the other then does nothing.
    auto settled = std::make_shared<bool>(false);
    auto finish = [this, settled] {
        if (!std::exchange(*settled, true))
            this->finish();
    };
    auto* watcher = new QFutureWatcher<void>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [watcher, finish] {
        watcher->deleteLater();
        finish();
    });
    QTimer::singleShot(m_clock.timerInterval(kPermissionCheckBound), this, finish);
    // Set after the connection, so the signal of a refresh that ends at once is not missed.
    watcher->setFuture(m_permissions.refreshAll());
}

void LaunchPermissionCheck::finish()
{
    const bool wentOnBefore
        = OnboardingChoice::continuedWithout(m_permissions.microphoneStatus(), m_permissions.screenRecordingStatus());
    const bool missing = !m_permissions.requiredPermissionsGranted();
    if (missing && wentOnBefore)
        qCInfo(lcApp, "Permission onboarding not shown: the user went on without what is missing before");
    if (missing && !m_showsOnboarding && !wentOnBefore) {
        // Set even when there is no factory, and it keeps a further round from making a second
        // onboarding while one is up.
        m_showsOnboarding = true;
        if (m_makeOnboarding) {
            m_onboarding = m_makeOnboarding([this] { completeOnboarding(); }, &m_host);
            m_onboarding->show();
        }
        emit showsOnboardingChanged(true);
    }
    m_cover->hide();
    layOut();
    if (m_onboarding)
        m_onboarding->raise();
    // Emitted once in the object's life, however often start() runs.
    if (!std::exchange(m_done, true))
        emit finished();
}

void LaunchPermissionCheck::completeOnboarding()
{
    if (!m_showsOnboarding)
        return;
    m_showsOnboarding = false;
    emit showsOnboardingChanged(false);
    QWidget* overlay = m_onboarding;
    if (!overlay)
        return;
    // Let go before the fade, so layOut(), raise() and a later round no longer touch the leaving
    // overlay.
    m_onboarding = nullptr;
    auto* effect = new QGraphicsOpacityEffect(overlay);
    overlay->setGraphicsEffect(effect);
    auto* fade = new QPropertyAnimation(effect, "opacity", overlay);
    fade->setDuration(static_cast<int>(kOnboardingFade.count()));
    fade->setEasingCurve(QEasingCurve::InOutQuad);
    fade->setStartValue(1.0);
    fade->setEndValue(0.0);
    connect(fade, &QAbstractAnimation::finished, overlay, &QObject::deleteLater);
    fade->start(QAbstractAnimation::DeleteWhenStopped);
}

void LaunchPermissionCheck::layOut()
{
    m_cover->setGeometry(m_host.rect());
    if (m_onboarding)
        m_onboarding->setGeometry(m_host.rect());
}

void LaunchPermissionCheck::raise()
{
    m_cover->raise();
    // Raised last, so the onboarding ends up above the cover.
    if (m_onboarding)
        m_onboarding->raise();
}
