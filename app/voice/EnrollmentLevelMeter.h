#pragma once

#include <QColor>
#include <QVariantAnimation>
#include <QWidget>

// The enrolment sheet's level meter: a 6 px rounded track in gray at 0.15 and, over it from the left, a bar as
// wide as the track times the level (never below 0), green up to 0.8 and red above. The bar's width follows a
// new level in 0.05 s, linearly.
//
// Thread rule: GUI thread only.
class EnrollmentLevelMeter : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kHeight = 6;
    static constexpr int kMaximumWidth = 300;
    static constexpr double kCornerRadius = 3.0;
    static constexpr float kRedAbove = 0.8f;
    static constexpr int kAnimationMs = 50;
    static constexpr QRgb kGreen = 0xff34c759;
    static constexpr QRgb kRed = 0xffff3b30;
    static constexpr QRgb kGray = 0xff8e8e93;

    explicit EnrollmentLevelMeter(QWidget* parent = nullptr);

    void setLevel(float level);
    float level() const { return m_level; }
    /// The bar's colour for the current level.
    QColor barColor() const;
    /// The bar's width once its animation has ended; 0 draws no bar.
    double targetBarWidth() const;
    /// The width drawn now.
    double shownBarWidth() const;
    bool isAnimating() const { return m_animation.state() == QAbstractAnimation::Running; }

    QSize sizeHint() const override { return { kMaximumWidth, kHeight }; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    float m_level = 0;
    double m_shownFraction = 0;
    QVariantAnimation m_animation;
};
