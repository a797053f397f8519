#pragma once

#include <QBasicTimer>
#include <QImage>
#include <QList>
#include <QRectF>
#include <QWidget>

#include "voice/WaveMotionModel.h"

// The waveform beam in a capsule: black (dark) or near-white (light) behind it, the beam masked clear-black-
// black-clear at 0 / 0.08 / 0.92 / 1 across, a speaker grille over it, an outline, and two drop shadows below.
// The widget is the pill plus a margin for the shadows; it redraws the beam's band every 33 ms while shown (the rest
// does not move), from layers drawn once (see Frames). The beam drifts at most about a pixel in that time; each
// frame the X server is sent the band and answers, which costs far more than the drawing.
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
    static constexpr int kFrameMs = 33;

    explicit WaveformPillView(QWidget* parent = nullptr);

    void setAudioLevel(float level) { m_audioLevel = level; }
    void setRecording(bool recording) { m_isRecording = recording; }
    /// Dark or light colours; by the palette's window colour unless set.
    void setDark(bool dark)
    {
        m_dark = dark ? 1 : 0;
        update();
    }
    bool isDark() const;
    /// Where the pill is drawn inside the widget.
    QRectF pillRect() const;

    /// The grille's slots across a W x H canvas (none when a side is 1 or less).
    static QList<QRectF> grilleSlots(QSizeF size);
    /// One frame of the pill into `pill` (shadows below it included).
    static void paintPill(
        QPainter& painter, const QRectF& pill, double time, double amplitude, bool isRecording, bool isDark);
    /// Where the beam lies in a pill drawn into `pill`: the only part that changes from one frame to the next.
    static QRectF beamRect(const QRectF& pill);

    /// Frames of the pill as paintPill draws them (the beam put on whole device pixels), from layers kept from one
    /// frame to the next: what lies below the beam (the shadows and the capsule), what lies above it (the grille and
    /// the outline) and the beam's mask (the fade at its ends cut to the capsule) are drawn once for a pill rectangle,
    /// pixel ratio and colour scheme, so that a frame draws only the beam and three images. Antialiased paths are
    /// costly to fill sixty times a second; images are not.
    class Frames
    {
    public:
        void paint(QPainter& painter, const QRectF& pill, double time, double amplitude, bool isRecording, bool isDark);

    private:
        void prepare(const QRectF& pill, qreal ratio, bool isDark);

        QRectF m_pill;
        qreal m_ratio = 0;
        bool m_dark = false;
        QPointF m_layerOrigin;
        QPointF m_beamOrigin;
        QImage m_below;
        QImage m_above;
        QImage m_beamMask;
        QImage m_beam;
    };

protected:
    void paintEvent(QPaintEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    WaveMotionModel m_motion;
    Frames m_frames;
    QBasicTimer m_timer;
    float m_audioLevel = 0;
    bool m_isRecording = false;
    int m_dark = -1;
};
