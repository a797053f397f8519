#pragma once

#include <chrono>

#include <QTimer>
#include <QWidget>

class Clock;

// Three dots lit in turn while a reply is generated: the lit one at full opacity, the others at 0.3, stepping
// left to right every kInterval (the clock may shorten it). It ticks only while shown and starts at dot 0.
//
// Thread rule: GUI thread only. The clock outlives the view.
class StreamingDotsView : public QWidget
{
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kInterval { 400 };
    static constexpr int kDotSize = 5;
    static constexpr int kSpacing = 4;

    explicit StreamingDotsView(Clock& clock, QWidget* parent = nullptr);

    int activeDot() const { return m_activeDot; }
    bool isTicking() const { return m_timer.isActive(); }
    QSize sizeHint() const override { return { 3 * kDotSize + 2 * kSpacing, kDotSize + 2 }; }

signals:
    void activeDotChanged(int dot);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    int m_activeDot = 0;
    QTimer m_timer;
};
