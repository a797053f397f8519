#pragma once

#include <chrono>

#include <QVariantAnimation>
#include <QWidget>

// One dot that swells and fades while the assistant thinks: from scale 0.8 and opacity 1.0 to scale 1.3 and
// opacity 0.4 over kHalfPeriod (ease in and out), back over the next, for as long as it is shown.
//
// Thread rule: GUI thread only.
class ThinkingPulseView : public QWidget
{
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kHalfPeriod { 800 };
    static constexpr int kDotSize = 8;

    explicit ThinkingPulseView(QWidget* parent = nullptr);

    bool isPulsing() const { return m_animation.state() == QAbstractAnimation::Running; }
    /// 0 at the small, opaque end, 1 at the large, faint one.
    qreal phase() const { return m_phase; }
    QSize sizeHint() const override { return { 12, 12 }; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QVariantAnimation m_animation;
    qreal m_phase = 0;
};
