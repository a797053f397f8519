#pragma once

#include <QBasicTimer>
#include <QWidget>

#include "voice/WaveMotionModel.h"

// The waveform beam alone, faded out over the outer 4 % at each side, filling the frame its parent gives it. It
// redraws every 16 ms while shown (the timer stops while hidden), easing towards the latest level, dark or light
// by the palette's window colour.
//
// Thread rule: GUI thread only.
class WaveformBarView : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kFrameMs = 16;

    explicit WaveformBarView(QWidget* parent = nullptr);

    void setAudioLevel(float level) { m_audioLevel = level; }
    void setRecording(bool recording) { m_isRecording = recording; }
    /// The whole bar's opacity (the banner shows it at 0.6).
    void setOpacity(double opacity) { m_opacity = opacity; }
    bool isAnimating() const { return m_timer.isActive(); }

    /// One frame of a W x H bar at `time` onto `painter`: the beam masked by the edge fade.
    static void paintBar(QPainter& painter, QSize size, double time, double amplitude, bool isRecording, bool isDark);

protected:
    void paintEvent(QPaintEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    WaveMotionModel m_motion;
    QBasicTimer m_timer;
    float m_audioLevel = 0;
    bool m_isRecording = false;
    double m_opacity = 1.0;
};
