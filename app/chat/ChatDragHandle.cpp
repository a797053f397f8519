/*
 * Turns a vertical drag with the left button into height requests. A press records the pointer's
 * position and the current height, moves compute each request from those two values, and the
 * release ends the drag; the resizing itself is left to whoever receives heightRequested().
 */
#include "chat/ChatDragHandle.h"

#include <QMouseEvent>
#include <QPainter>

ChatDragHandle::ChatDragHandle(std::function<int()> currentHeight, QWidget* parent)
    : QWidget(parent)
    , m_currentHeight(std::move(currentHeight))
{
    setObjectName(QStringLiteral("chatDragHandle"));
    setCursor(Qt::SizeVerCursor);
    setFixedSize(sizeHint());
}

void ChatDragHandle::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(palette().color(QPalette::Mid));
    const QRectF pill(
        (width() - kPill.width()) / 2.0, (height() - kPill.height()) / 2.0, kPill.width(), kPill.height());
    painter.drawRoundedRect(pill, 2, 2);
}

void ChatDragHandle::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    m_pressed = true;
    m_dragging = false;
    // Global: the handle moves with the top of the panel while the drag goes on.
    m_pressY = event->globalPosition().y();
    m_heightAtPress = m_currentHeight ? m_currentHeight() : kMinHeight;
    event->accept();
}

void ChatDragHandle::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_pressed)
        return;
    // Screen y grows downwards, so moving up is positive: pressed at 800 with height 400, a
    // pointer at 750 asks for 450.
    const qreal travelUp = m_pressY - event->globalPosition().y();
    // The threshold only holds back the start; once dragging, smaller travel counts too, so the
    // panel can return to its first height.
    if (!m_dragging && qAbs(travelUp) < kDragThreshold)
        return;
    m_dragging = true;
    emit heightRequested(qMax(kMinHeight, m_heightAtPress + qRound(travelUp)));
    event->accept();
}

void ChatDragHandle::mouseReleaseEvent(QMouseEvent* event)
{
    m_pressed = false;
    m_dragging = false;
    event->accept();
}
