/*
 * Paints an outline-free rounded rectangle across the whole widget and repaints when the radius
 * changes.
 */
#include "chat/ChatBubble.h"

#include <QPainter>

ChatBubble::ChatBubble(Fill fill, qreal radius, QWidget* parent)
    : QWidget(parent)
    , m_fill(std::move(fill))
    , m_radius(radius)
{ }

void ChatBubble::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // The fill must hold a callable: calling an empty std::function throws.
    painter.setBrush(m_fill(this));
    painter.drawRoundedRect(QRectF(rect()), m_radius, m_radius);
}

void ChatBubble::setRadius(qreal radius)
{
    if (m_radius == radius)
        return;
    m_radius = radius;
    update();
}
