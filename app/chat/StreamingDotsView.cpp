/*
 * Steps a lit dot through a row of three on a timer that runs from the show event to the hide
 * event.
 */
#include "chat/StreamingDotsView.h"

#include <QPainter>

#include "base/Clock.h"
#include "chat/ChatStyle.h"

StreamingDotsView::StreamingDotsView(Clock& clock, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("streamingDots"));
    setFixedSize(sizeHint());
    m_timer.setInterval(clock.timerInterval(kInterval));
    connect(&m_timer, &QTimer::timeout, this, [this] {
        m_activeDot = (m_activeDot + 1) % 3;
        update();
        emit activeDotChanged(m_activeDot);
    });
}

void StreamingDotsView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const QColor colour = ChatStyle::secondary(this);
    // At the fixed size of 23 by 7, top is (7 - 5) / 2 = 1 and the dots start at x = 0, 9 and 18,
    // the last ending at 23.
    const int top = (height() - kDotSize) / 2;
    for (int dot = 0; dot < 3; ++dot) {
        painter.setOpacity(dot == m_activeDot ? 1.0 : 0.3);
        painter.setBrush(colour);
        painter.drawEllipse(QRectF(dot * (kDotSize + kSpacing), top, kDotSize, kDotSize));
    }
}

void StreamingDotsView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    m_timer.start();
}

void StreamingDotsView::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // The lit dot is kept, so a later show resumes there.
    m_timer.stop();
}
