/*
 * Turns a voice level into a rounded bar over a faint track. setLevel() stores the new level and
 * restarts the animation, whose ticks move the shown fraction and ask for a repaint; paintEvent()
 * turns that fraction into pixels. The colour follows the stored level at once, while the width is
 * still on its way.
 */
#include "voice/EnrollmentLevelMeter.h"

#include <algorithm>

#include <QPainter>
#include <QPainterPath>

EnrollmentLevelMeter::EnrollmentLevelMeter(QWidget* parent)
    : QWidget(parent)
{
    setFixedHeight(kHeight);
    setMaximumWidth(kMaximumWidth);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_animation.setDuration(kAnimationMs);
    m_animation.setEasingCurve(QEasingCurve::Linear);
    connect(&m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_shownFraction = value.toDouble();
        update();
    });
}

void EnrollmentLevelMeter::setLevel(float level)
{
    // An unchanged level returns early, so it does not restart an animation that is still running
    // towards it.
    if (level == m_level)
        return;
    m_level = level;
    m_animation.stop();
    // Starts from the fraction on screen, so a level that arrives in mid-animation redirects the
    // bar instead of making it jump.
    m_animation.setStartValue(m_shownFraction);
    m_animation.setEndValue(std::max(0.0, double(level)));
    m_animation.start();
    update();
}

QColor EnrollmentLevelMeter::barColor() const
{
    return QColor::fromRgb(m_level <= kRedAbove ? kGreen : kRed);
}

double EnrollmentLevelMeter::targetBarWidth() const
{
    return width() * std::max(0.0, double(m_level));
}

double EnrollmentLevelMeter::shownBarWidth() const
{
    return width() * m_shownFraction;
}

void EnrollmentLevelMeter::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    QColor track = QColor::fromRgb(kGray);
    track.setAlphaF(0.15f);
    painter.setBrush(track);
    painter.drawRoundedRect(QRectF(rect()), kCornerRadius, kCornerRadius);
    // A level above 1 still ends at the track's end.
    const double bar = std::min(shownBarWidth(), double(width()));
    if (bar <= 0)
        return;
    painter.setBrush(barColor());
    // A narrow bar gets a smaller horizontal radius: at 4 px wide it is 2, half the width, so the
    // rounded ends just meet.
    painter.drawRoundedRect(QRectF(0, 0, bar, height()), std::min(kCornerRadius, bar / 2), kCornerRadius);
}
