#pragma once

#include <QBasicTimer>
#include <QList>
#include <QRectF>
#include <QWidget>

#include "voice/WaveMotionModel.h"

// The waveform beam in a capsule: black (dark) or near-white (light) behind it, the beam masked clear-black-
// black-clear at 0 / 0.08 / 0.92 / 1 across, a speaker grille over it, an outline, and two drop shadows below.
// The widget is the pill plus a margin for the shadows; it redraws every 16 ms while shown.
//
// Thread rule: GUI thread only.
class WaveformPillView : public QWidget
{
    Q_OBJECT
public:
    static constexpr double kPillWidth = 170;
    static constexpr double kPillHeight = 32;
    static constexpr double kWaveformHeight = 24;
    static constexpr double kStrokeWidth = 1.2;
    static constexpr int kShadowMargin = 24;
    static constexpr int kFrameMs = 16;

    explicit WaveformPillView(QWidget* parent = nullptr);

    void setAudioLevel(float level) { m_audioLevel = level; }
    void setRecording(bool recording) { m_isRecording = recording; }
    /// Dark or light colours; by the palette's window colour unless set.
    void setDark(bool dark) { m_dark = dark ? 1 : 0; }
    bool isDark() const;
    /// Where the pill is drawn inside the widget.
    QRectF pillRect() const;

    /// The grille's slots across a W x H canvas (none when a side is 1 or less).
    static QList<QRectF> grilleSlots(QSizeF size);
    /// One frame of the pill into `pill` (shadows below it included).
    static void paintPill(
        QPainter& painter, const QRectF& pill, double time, double amplitude, bool isRecording, bool isDark);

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
    int m_dark = -1;
};
