/*
 * Draws a dot that swells and fades in an endless loop. The animation's value runs from 0 to 2 and
 * is folded into a phase between 0 and 1; a change of value asks for a repaint, and painting
 * derives the dot's size and opacity from the phase alone. Showing the widget starts the loop and
 * hiding it stops it, so a hidden dot costs no ticks.
 */
#include "chat/ThinkingPulseView.h"

#include <QEasingCurve>
#include <QPainter>

#include "chat/ChatStyle.h"

ThinkingPulseView::ThinkingPulseView(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("thinkingPulse"));
    setFixedSize(sizeHint());
    // One loop is there and back; each half is eased on its own, so the motion reverses smoothly.
    m_animation.setStartValue(0.0);
    m_animation.setEndValue(2.0);
    m_animation.setDuration(static_cast<int>(2 * kHalfPeriod.count()));
    m_animation.setLoopCount(-1);
    connect(&m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        const qreal t = value.toReal();
        const QEasingCurve curve(QEasingCurve::InOutQuad);
        // The second half mirrors the first: t = 0.5 and t = 1.5 both give progress 0.5, hence
        // phase 0.5.
        m_phase = curve.valueForProgress(t <= 1 ? t : 2 - t);
        update();
    });
}

void ThinkingPulseView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    QColor colour = ChatStyle::secondary(this);
    colour.setAlphaF(0.6);
    painter.setBrush(colour);
    // The largest dot is 8 * 1.3 = 10.4 across, which fits the fixed 12 by 12 widget; a larger
    // kDotSize needs a larger sizeHint().
    const qreal scale = 0.8 + 0.5 * m_phase;
    // This multiplies with the colour's alpha of 0.6, so the dot on screen goes from 0.6 down to
    // 0.24.
    painter.setOpacity(1.0 - 0.6 * m_phase);
    const qreal size = kDotSize * scale;
    painter.drawEllipse(QRectF((width() - size) / 2, (height() - size) / 2, size, size));
}

void ThinkingPulseView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    m_animation.start();
}

void ThinkingPulseView::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    m_animation.stop();
}
