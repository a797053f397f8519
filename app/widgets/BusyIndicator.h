#pragma once

#include <QBasicTimer>
#include <QWidget>

// A small indeterminate circular spinner: an arc that turns while the indicator is visible, drawn in the
// palette's text colour. It turns only while shown, so hidden indicators cost nothing.
//
// Thread rule: GUI thread only.
class BusyIndicator : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kSmallSize = 16;

    explicit BusyIndicator(QWidget* parent = nullptr);

    QSize sizeHint() const override { return { kSmallSize, kSmallSize }; }
    bool isSpinning() const { return m_timer.isActive(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QBasicTimer m_timer;
    int m_angle = 0;
};
