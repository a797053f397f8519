/*
 * Lays a dimming panel with a message card and a short-lived toast over a host widget. Both are
 * built hidden at construction as children of that widget; the show methods then change text and
 * visibility and finish in layOut(), which sets geometry and stacking. Since neither sits in a
 * layout of the host, layOut() must also be called when the host changes size.
 */
#include "meeting/MeetingDetailOverlays.h"

#include <QFrame>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

#include "base/Clock.h"
#include "meeting/MeetingDetailStyle.h"
#include "widgets/BusyIndicator.h"

using MeetingDetailStyle::plainLabel;

MeetingDetailOverlays::MeetingDetailOverlays(QWidget& screen, Clock& clock)
    : QObject(&screen)
    , m_screen(screen)
    , m_clock(clock)
{
    buildProcessing();
    buildToast();
}

void MeetingDetailOverlays::buildProcessing()
{
    m_processing = new QWidget(&m_screen);
    m_processing->setObjectName(QStringLiteral("processingOverlay"));
    m_processing->setAttribute(Qt::WA_StyledBackground);
    // Selecting by object name keeps the dimming background from being inherited by the card and
    // its contents.
    m_processing->setStyleSheet(QStringLiteral("#processingOverlay { background: rgba(0, 0, 0, 40%); }"));
    auto* overlayLayout = new QVBoxLayout(m_processing);
    auto* card = new QFrame(m_processing);
    card->setObjectName(QStringLiteral("processingCard"));
    card->setStyleSheet(QStringLiteral("#processingCard { background: rgba(60, 60, 60, 85%); border-radius: 12px; }"));
    auto* cardLayout = new QVBoxLayout(card);
    cardLayout->setContentsMargins(24, 24, 24, 24);
    cardLayout->setSpacing(12);
    auto* busy = new BusyIndicator(card);
    busy->setFixedSize(qRound(BusyIndicator::kSmallSize * 1.2), qRound(BusyIndicator::kSmallSize * 1.2));
    QPalette white = busy->palette();
    // The same palette is given to the label below, which draws its text in WindowText.
    white.setColor(QPalette::Text, Qt::white);
    white.setColor(QPalette::WindowText, Qt::white);
    busy->setPalette(white);
    cardLayout->addWidget(busy, 0, Qt::AlignHCenter);
    m_processingText = plainLabel(QString(), card);
    m_processingText->setPalette(white);
    cardLayout->addWidget(m_processingText, 0, Qt::AlignHCenter);
    // Centre alignment keeps the card at its natural size instead of stretching it over the panel.
    overlayLayout->addWidget(card, 0, Qt::AlignCenter);
    m_processing->hide();
}

void MeetingDetailOverlays::buildToast()
{
    m_toast = plainLabel(QString(), &m_screen);
    m_toast->setObjectName(QStringLiteral("toast"));
    m_toast->setAttribute(Qt::WA_StyledBackground);
    m_toast->setStyleSheet(QStringLiteral(
        "#toast { background: rgba(52, 199, 89, 85%); color: white; padding: 8px 16px; border-radius: 15px; }"));
    m_toast->hide();
    m_toastTimer = new QTimer(this);
    m_toastTimer->setSingleShot(true);
    connect(m_toastTimer, &QTimer::timeout, this, [this] {
        m_toast->hide();
        emit toastHidden();
    });
}

void MeetingDetailOverlays::showProcessing(bool shown, const QString& message)
{
    m_processingText->setText(message);
    m_processing->setVisible(shown);
    layOut();
}

void MeetingDetailOverlays::showToast(const QString& text)
{
    m_toast->setText(text);
    // Only the toast's coming into view starts the delay; a new text while it shows keeps it.
    if (!m_toast->isVisibleTo(&m_screen)) {
        // The condition asks whether the toast itself is hidden within the screen, so a screen
        // that is out of view does not restart a running delay. With a 2500 ms interval, a text
        // that replaces another after 2000 ms stays for 500 ms.
        m_toast->show();
        m_toastTimer->start(m_clock.timerInterval(kToastTime));
    }
    // Needed for a replaced text too, since its width differs from the old one's.
    layOut();
}

void MeetingDetailOverlays::layOut()
{
    m_processing->setGeometry(m_screen.rect());
    m_processing->raise();
    m_toast->adjustSize();
    const QSize size = m_toast->sizeHint();
    // Centred, 16 pixels above the bottom edge: on an 800 by 600 screen a 200 by 40 toast goes to
    // x 300, y 544.
    m_toast->setGeometry(
        (m_screen.width() - size.width()) / 2, m_screen.height() - 16 - size.height(), size.width(), size.height());
    // Raised after the panel, so the toast stays readable while processing is shown.
    m_toast->raise();
}
