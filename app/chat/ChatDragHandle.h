#pragma once

#include <QWidget>

// The grip above the expanded chat panel: a 36 x 4 pill with a vertical resize cursor. A drag that has moved
// kDragThreshold asks for the panel's height at the press plus the pointer's travel up, never below kMinHeight.
//
// Thread rule: GUI thread only.
class ChatDragHandle : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kDragThreshold = 10;
    static constexpr int kMinHeight = 200;
    static constexpr QSize kPill { 36, 4 };

    /// `currentHeight` reads the panel's height when a press starts.
    ChatDragHandle(std::function<int()> currentHeight, QWidget* parent = nullptr);

    QSize sizeHint() const override { return { kPill.width() + 24, kPill.height() + 12 }; }

signals:
    void heightRequested(int height);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    std::function<int()> m_currentHeight;
    bool m_pressed = false;
    bool m_dragging = false;
    qreal m_pressY = 0;
    int m_heightAtPress = 0;
};
