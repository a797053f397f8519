#pragma once

#include <functional>

#include <QColor>
#include <QWidget>

// A rounded rectangle behind its children: the chat's bubbles, bands and fields. The colour is asked for at each
// paint, so a palette change shows at once.
//
// Thread rule: GUI thread only.
class ChatBubble : public QWidget
{
    Q_OBJECT

public:
    using Fill = std::function<QColor(const QWidget*)>;

    ChatBubble(Fill fill, qreal radius, QWidget* parent = nullptr);

    QColor fillColour() const { return m_fill(this); }
    qreal radius() const { return m_radius; }
    void setRadius(qreal radius);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Fill m_fill;
    qreal m_radius;
};
