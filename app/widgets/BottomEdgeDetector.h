#pragma once

#include <chrono>

#include <QObject>
#include <QTimer>

class Clock;

// Decides when the floating chat toolbar shows: at once when the pointer comes closer than kTriggerDistance to
// the window's bottom edge, and kHideDelay after it has left that zone (a return before then keeps it shown). The
// chat commands and the toolbar's own hover force it open or shut.
//
// Thread rule: GUI thread only; the hide timer runs there. The clock outlives the detector.
class BottomEdgeDetector : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isNearBottom READ isNearBottom NOTIFY isNearBottomChanged)

public:
    static constexpr double kTriggerDistance = 60;
    static constexpr std::chrono::milliseconds kHideDelay { 400 };

    explicit BottomEdgeDetector(Clock& clock, QObject* parent = nullptr);

    bool isNearBottom() const { return m_isNearBottom; }
    /// Whether a hide is pending.
    bool isHidePending() const { return m_hideTimer.isActive(); }

    /// The pointer moved; `distanceFromBottom` in device-independent pixels.
    void update(double distanceFromBottom);
    /// Cancels a pending hide and shows; notifies even when already shown.
    void forceShow();
    /// Cancels a pending hide and hides; notifies even when already hidden.
    void forceHide();

signals:
    /// Emitted on every write, also of the same value (forceShow, forceHide).
    void isNearBottomChanged(bool isNearBottom);

private:
    void setNearBottom(bool value);

    Clock& m_clock;
    bool m_isNearBottom = false;
    QTimer m_hideTimer;
};
